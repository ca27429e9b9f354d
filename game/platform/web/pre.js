// Runs inside vesk.js before the game: the world kept in the browser, and the
// page told about it.
//
// /data (and so data/worlds/test_world/chunks) is an IndexedDB file system,
// filled from the browser's database before main runs. The game's durable
// sync asks for a copy to the database (Module.vesk.requestSync,
// durable_sync_web.cpp); copies run one at a time, and one asked for while
// another runs follows it. A line the game prints is shown (Module.print)
// only once every copy asked for before it is done: "Collected Tree from ..."
// comes after its chunk's durable save, so the log never announces a tree
// whose chunk could still be lost. The end of the game waits the same way.
// Leaving the page copies once more.
//
// Module.FS is the game's file system, for scripts and tests.

Module["preRun"] = [].concat(Module["preRun"] || [], function mountSavedWorld() {
  Module["FS"] = FS;
  FS.mkdir("/data");
  FS.mount(IDBFS, {}, "/data");
  addRunDependency("vesk-saved-world");
  FS.syncfs(true, function (error) {
    if (error) err("Could not read the saved world from IndexedDB: " + error);
    removeRunDependency("vesk-saved-world");
  });
});

Module["vesk"] = (function () {
  var asked = 0;      // copies asked for so far
  var done = 0;       // the copies before this one have all finished
  var running = false;
  var waiting = [];   // [copies to wait for, what to do]
  var reported = false;

  function release() {
    var still = [];
    waiting.forEach(function (w) { if (w[0] <= done) w[1](); else still.push(w); });
    waiting = still;
  }

  function copy() {
    if (running || done >= asked) return;
    running = true;
    var upTo = asked;
    FS.syncfs(false, function (error) {
      running = false;
      if (error && !reported) {
        reported = true;  // once: a full or refused database stays so
        err("Could not save the world to IndexedDB: " + error);
      }
      done = upTo;
      release();
      copy();
    });
  }

  // Runs then() once every copy asked for until now has finished.
  function afterSaves(then) {
    if (done >= asked) then();
    else waiting.push([asked, then]);
  }

  var pagePrint = Module["print"] || function (line) { console.log(line); };
  Module["print"] = function (line) { afterSaves(function () { pagePrint(line); }); };

  if (typeof window === "object") {
    window.addEventListener("pagehide", function () { asked++; copy(); });
  }

  return {
    state: "running",
    requestSync: function () { asked++; copy(); },
    afterSaves: afterSaves,
    // The game's end (Escape): shown once its last save is in the database.
    gameEnded: function (status) {
      afterSaves(function () {
        Module["vesk"].state = "ended";
        Module["vesk"].exitStatus = status;
        if (Module["onGameEnded"]) Module["onGameEnded"](status);
      });
    },
  };
})();
