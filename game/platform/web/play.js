// The game's page, before vesk.js: the emscripten module it runs with (the
// canvas, where the game's output goes, the end), the keys and the focus. A
// file of its own, not inline, so the page works under a policy that allows
// only its own scripts.
"use strict";
var canvas = document.getElementById("canvas");
var log = document.getElementById("log");

function appendLine(element, line) {
  element.textContent += line + "\n";
  element.scrollTop = element.scrollHeight;
}

// The game reads its keys wherever the focus is, so they never scroll the
// page.
var gameKeys = new Set(["KeyW", "KeyA", "KeyS", "KeyD", "Digit1", "Digit2", "Digit3",
                        "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Escape"]);
window.addEventListener("keydown", function (event) {
  if (gameKeys.has(event.code)) event.preventDefault();
}, true);
canvas.addEventListener("click", function () { canvas.focus(); });
canvas.addEventListener("contextmenu", function (event) { event.preventDefault(); });

var Module = {
  canvas: canvas,
  // The game's standard output, a line each; pre.js shows each line once
  // the saves before it are in the browser's storage.
  print: function (line) { appendLine(log, line); },
  printErr: function (line) { appendLine(document.getElementById("errors"), line); },
  onGameEnded: function () { document.getElementById("ended").hidden = false; },
};
window.Module = Module;
canvas.focus();
