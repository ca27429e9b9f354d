// The game in a real browser: Debian's Chromium, headless, WebGL on its
// SwiftShader, driven by puppeteer-core (never a browser download). Serves
// build/web on a loopback port of its own and plays, with a fresh browser
// profile: the first frame is the desktop game's (web_play_plan's picture)
// apart from the frame counter's digits; the page's canvas has the focus and
// the game's keys do not scroll the page; D moves the player; walking to the
// nearest tree and collecting it prints its line and writes its chunk file;
// after a reload the tree is still gone and every chunk file is worldtool
// generate's, apart from the collected tile; Escape ends the game and the page
// says so. Then worldtool serve: the same files at /play/, and the map page's
// "Play" link opens the game.
//
//   node play_test.mjs WEB_DIR PLAN_DIR WORLDTOOL
//
// PLAN_DIR is what web_play_plan wrote.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WAIT, countFrames, framesPass as passOn, launchBrowser, startServer, tapMovement as tapOn } from './browser_support.mjs';

const [webDir, planDir, worldtool] = process.argv.slice(2);
if (!worldtool) throw new Error('usage: node play_test.mjs WEB_DIR PLAN_DIR WORLDTOOL');
const plan = JSON.parse(readFileSync(join(planDir, 'plan.json'), 'utf8'));
const CHUNKS = '/data/worlds/test_world/chunks';

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
  return ok;
}

const profile = mkdtempSync(join(tmpdir(), 'vesk-web-profile-'));
const server = await startServer(webDir);
const url = `http://127.0.0.1:${server.address().port}/`;
const browser = await launchBrowser(profile);

try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  await page.setViewport({ width: 1400, height: 1000, deviceScaleFactor: 1 });
  await countFrames(page);
  const framesPass = (n) => passOn(page, n);
  const tapMovement = (code) => tapOn(page, code);

  // PNG bytes decoded by the page itself into window[name], RGBA.
  async function decodeInPage(png, name) {
    return page.evaluate(async (b64, name) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width; c.height = img.height;
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      window[name] = ctx.getImageData(0, 0, img.width, img.height);
      return { width: img.width, height: img.height };
    }, Buffer.from(png).toString('base64'), name);
  }

  // The canvas's pixels, RGBA, in window.vesk_last_pixels.
  async function canvasPixels() {
    return decodeInPage(await (await page.$('canvas')).screenshot({ type: 'png' }), 'vesk_last_pixels');
  }

  // Whether the world on the screen moved by (dx, dy) between two pictures:
  // the lit pixels of both agree under that shift, below the status lines and
  // away from the player's cell (the camera follows the player, so a step
  // right moves the world 64 pixels left).
  async function worldMovedBy(before, after, dx, dy) {
    return page.evaluate((a, b, dx, dy) => {
      const A = window[a].data, B = window[b].data, W = window[a].width, H = window[a].height;
      const player = (x, y) => x >= 608 && x < 672 && y >= 328 && y < 392;
      let same = 0, differ = 0;
      for (let y = 80; y < H; y += 2) for (let x = 0; x < W; x += 2) {
        const sx = x - dx, sy = y - dy;
        if (sx < 0 || sy < 80 || sx >= W || sy >= H || player(x, y) || player(sx, sy)) continue;
        const i = (y * W + x) * 4, j = (sy * W + sx) * 4;
        if (B[i] + B[i + 1] + B[i + 2] === 0 || A[j] + A[j + 1] + A[j + 2] === 0) continue;
        if (Math.abs(A[j] - B[i]) + Math.abs(A[j + 1] - B[i + 1]) + Math.abs(A[j + 2] - B[i + 2]) <= 6) same++;
        else differ++;
      }
      return same > 500 && differ <= same / 100;
    }, before, after, dx, dy);
  }
  // Whether the status lines (the tile, chunk and place) changed.
  async function statusChanged(before, after) {
    return page.evaluate((a, b) => {
      const A = window[a].data, B = window[b].data;
      for (let i = 25 * 1280 * 4; i < 70 * 1280 * 4; i++) if (A[i] !== B[i]) return true;
      return false;
    }, before, after);
  }
  async function keepPixels(name) {
    await canvasPixels();
    await page.evaluate((n) => { window[n] = window.vesk_last_pixels; }, name);
  }

  const SHIFTS = { KeyW: [0, 64], KeyS: [0, -64], KeyA: [64, 0], KeyD: [-64, 0] };
  // One step, checked on the screen: the status lines change and the world
  // moves one tile the other way. A press the game never saw is sent again.
  async function step(code) {
    await keepPixels('vesk_before');
    for (let attempt = 0; attempt < 5; attempt++) {
      await tapMovement(code);
      await keepPixels('vesk_after');
      if (!await statusChanged('vesk_before', 'vesk_after')) continue;
      if (await worldMovedBy('vesk_before', 'vesk_after', ...SHIFTS[code])) return true;
      console.log(`     ${code}: the status lines changed, but the world did not move by one tile`);
      return false;
    }
    console.log(`     ${code}: no step in 5 tries`);
    return false;
  }

  const chunkFiles = () => page.evaluate((dir) => Module.FS.readdir(dir).filter((n) => n.endsWith('.chunk')).sort(), CHUNKS);
  const chunkFile = (name) => page.evaluate((p) => Array.from(Module.FS.readFile(p)), `${CHUNKS}/${name}`);
  const logLines = () => page.$eval('#log', (e) => e.textContent.split('\n').filter((l) => l !== ''));

  // ---- the first frame ------------------------------------------------------------
  await page.goto(url, WAIT);
  await page.waitForFunction(() => window.Module && Module.FS && window.vesk_frames >= 3, WAIT);
  await framesPass(2);
  await canvasPixels();
  await decodeInPage(readFileSync(join(planDir, 'desktop-first-frame.png')), 'vesk_desktop_frame');
  const first = await page.evaluate(() => {
    const img = window.vesk_desktop_frame;
    const E = img.data, A = window.vesk_last_pixels.data;
    let differ = 0;
    for (let y = 0; y < img.height; y++) for (let x = 0; x < img.width; x++) {
      if (x < 130 && y < 24) continue;  // the frame counter
      const i = (y * img.width + x) * 4;
      if (Math.abs(E[i] - A[i]) > 2 || Math.abs(E[i + 1] - A[i + 1]) > 2 || Math.abs(E[i + 2] - A[i + 2]) > 2) differ++;
    }
    return { differ, width: img.width, height: img.height, actual: window.vesk_last_pixels.width };
  });
  check(first.width === 1280 && first.height === 720 && first.actual === 1280 && first.differ === 0,
        `the first frame is the desktop game's, apart from the frame counter (${first.differ} pixels differ)`);
  check((await logLines()).join('|') === 'Data dir: data/worlds/test_world does not exist',
        'the log shows the game\'s first line');

  // ---- the page ----------------------------------------------------------------------
  check(await page.evaluate(() => document.activeElement === document.getElementById('canvas')),
        'the canvas has the keyboard focus');
  const look = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    return { w: c.width, h: c.height, rendering: getComputedStyle(c).imageRendering };
  });
  check(look.w === 1280 && look.h === 720 && look.rendering === 'pixelated', 'a 1280 x 720 canvas drawn with sharp pixels');
  await page.setViewport({ width: 640, height: 300, deviceScaleFactor: 1 });
  const small = await page.evaluate(() => {
    const r = document.getElementById('canvas').getBoundingClientRect();
    return { w: r.width, h: r.height, scrollable: document.documentElement.scrollHeight > innerHeight };
  });
  check(small.w <= 640 && Math.abs(small.w / small.h - 16 / 9) < 0.01, 'in a smaller window the canvas scales down whole');
  await page.evaluate(() => document.activeElement.blur());
  await page.click('canvas');  // which scrolls the canvas into view
  check(await page.evaluate(() => document.activeElement === document.getElementById('canvas')),
        'a click gives the canvas the focus again');
  const scrolled = await page.evaluate(() => window.scrollY);
  // No tree is next to the start (the nearest is further down the route).
  for (const key of ['ArrowDown', 'ArrowUp', 'ArrowDown']) await page.keyboard.press(key);
  check(small.scrollable && await page.evaluate(() => window.scrollY) === scrolled, 'the game\'s keys do not scroll the page');
  await page.setViewport({ width: 1400, height: 1000, deviceScaleFactor: 1 });
  await framesPass(3);
  await new Promise((r) => setTimeout(r, 300));

  // ---- D moves the player ------------------------------------------------------
  check(await step('KeyD'), 'D moves the player one tile to the right');
  check(await step('KeyA'), 'A moves the player back');

  // ---- a tree collected ------------------------------------------------------------
  let walked = true;
  for (const code of plan.steps) walked = walked && await step(code);
  check(walked, `the route to the tree, ${plan.steps.length} steps, each shown on the screen`);
  // A slow IndexedDB: each copy to it starts 400 ms late, so a line shown
  // before its save's copy has finished would be seen here.
  await page.evaluate(() => {
    const syncfs = Module.FS.syncfs;
    Module.FS.syncfs = (populate, done) => setTimeout(() => syncfs(populate, done), 400);
  });
  await page.keyboard.down(plan.arrow);
  await framesPass(3);
  await page.keyboard.up(plan.arrow);
  await page.waitForFunction((line) => document.getElementById('log').textContent.includes(line), WAIT, plan.line);
  check((await logLines()).filter((l) => l === plan.line).length === 1, `the log shows "${plan.line}" once`);
  // The line is shown once the save is in IndexedDB itself, not only in FS.
  const stored = await page.evaluate((path) => new Promise((resolve, reject) => {
    const open = indexedDB.open('/data');  // IDBFS names its database after the mount point
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const get = open.result.transaction('FILE_DATA').objectStore('FILE_DATA').get(path);
      // MEMFS may hand IDBFS its bytes as an Int8Array.
      const bytes = (c) => Array.from(new Uint8Array(c.buffer, c.byteOffset, c.byteLength));
      get.onsuccess = () => resolve(get.result ? bytes(get.result.contents) : null);
      get.onerror = () => reject(get.error);
    };
  }), `${CHUNKS}/${plan.chunk}`);
  const collected = [...readFileSync(join(planDir, 'collected.chunk'))];
  check(JSON.stringify(await chunkFile(plan.chunk)) === JSON.stringify(collected),
        `${plan.chunk} in FS holds the chunk with the tree gone`);
  check(JSON.stringify(stored) === JSON.stringify(collected),
        `when the line shows, IndexedDB already holds that ${plan.chunk}`);
  const before = await chunkFiles();

  // ---- reload: the tree stays gone, every file is generate's but that tile ------------------
  await page.reload(WAIT);
  await page.waitForFunction(() => window.Module && Module.FS && window.vesk_frames >= 3, WAIT);
  check(JSON.stringify(await chunkFile(plan.chunk)) === JSON.stringify(collected),
        `after a reload ${plan.chunk} still holds the chunk with the tree gone`);
  const after = await chunkFiles();
  check(before.every((n) => after.includes(n)), `after a reload every chunk file is there (${after.length})`);
  const generated = mkdtempSync(join(tmpdir(), 'vesk-web-generated-'));
  try {
    const keys = after.map((n) => n.replace('.chunk', '').split('_').map(Number));
    const xs = keys.map((k) => k[0]), ys = keys.map((k) => k[1]);
    execFileSync(worldtool, ['generate', '--quiet', '--world', generated, '--chunks',
      `${Math.min(...xs)}:${Math.max(...xs)},${Math.min(...ys)}:${Math.max(...ys)}`]);
    const differing = [];
    for (const name of after) {
      const mine = Buffer.from(await chunkFile(name));
      const theirs = readFileSync(join(generated, 'chunks', name));
      if (name === plan.chunk ? !Buffer.from(collected).equals(mine) || theirs.equals(mine) : !theirs.equals(mine)) differing.push(name);
    }
    const others = readdirSync(join(generated, 'chunks')).length;
    check(differing.length === 0 && others >= after.length,
          `every chunk file is worldtool generate's, apart from the collected tile${differing.length ? ': ' + differing.join(' ') : ''}`);
  } finally {
    rmSync(generated, { recursive: true, force: true });
  }

  // ---- Escape ends the game ------------------------------------------------------
  await page.click('canvas');
  await page.keyboard.down('Escape');
  await framesPass(2);
  await page.keyboard.up('Escape');
  await page.waitForFunction(() => Module.vesk.state === 'ended', WAIT);
  const ended = await page.evaluate(() => ({ status: Module.vesk.exitStatus, shown: !document.getElementById('ended').hidden }));
  const frames = await page.evaluate(() => window.vesk_frames);
  await new Promise((r) => setTimeout(r, 300));
  check(ended.status === 0 && ended.shown, 'Escape ends the game with 0, and the page says so');
  check(await page.evaluate(() => window.vesk_frames) === frames, 'no frame runs after the end');

  // ---- worldtool serve has the game at /play/, and the map links to it ------------------
  const serve = spawn(worldtool, ['serve', '--port', '0'], { cwd: profile, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const base = await new Promise((resolve, reject) => {
      let out = '';
      serve.stdout.on('data', (d) => {
        out += d;
        const m = out.match(/at (http:\/\/\S+\/)\n/);
        if (m) resolve(m[1]);
      });
      serve.on('exit', (code) => reject(new Error(`worldtool serve ended with ${code}`)));
    });
    const same = [];
    for (const [name, type] of [['index.html', 'text/html'], ['play.js', 'text/javascript'], ['play.css', 'text/css'],
                                ['vesk.js', 'text/javascript'],
                                ['vesk.wasm', 'application/wasm'], ['vesk.data', 'application/octet-stream']]) {
      const res = await fetch(`${base}play/${name === 'index.html' ? '' : name}`);
      const body = Buffer.from(await res.arrayBuffer());
      same.push(res.status === 200 && res.headers.get('content-type').startsWith(type) &&
                body.equals(readFileSync(join(webDir, name))));
    }
    check(same.every(Boolean), 'worldtool serve serves the web build at /play/');
    const map = await browser.newPage();
    await map.goto(base, WAIT);
    check(await map.$eval('a#play', (a) => a.textContent === 'Play' && new URL(a.href).pathname === '/play/'),
          'the map page has a "Play" link to /play/');
    await map.click('a#play');
    await map.waitForFunction(() => window.Module && Module.FS &&
                              Module.FS.analyzePath('/data/worlds/test_world/chunks/0_0.chunk').exists, WAIT);
    check(true, 'the link opens the game, which saves its first chunk');
  } finally {
    serve.kill();
  }
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
if (failures) {
  console.log(`${failures} checks failed`);
  process.exit(1);
}
console.log('all checks passed');
