// The seed explorer in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core (never a browser download). Starts `worldtool serve` on a
// free port with a world folder of its own and checks, in order: the page
// loads; a screenshot region is pixel for pixel `worldtool map`; dragging and
// the keyboard pan and zoom, and the address follows; a click shows a known
// tile's details; a shared link reopens the same view and the back button
// goes back; a chunk file written into the world folder shows up.
//
//   node browser_test.mjs WORLDTOOL [SCREENSHOT.png]
//
// With SCREENSHOT the page is saved there at the end (the README's picture).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, readFileSync, writeFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [worldtool, screenshotPath] = process.argv.slice(2);
if (!worldtool) throw new Error('usage: node browser_test.mjs WORLDTOOL [SCREENSHOT.png]');
const CHROMIUM = process.env.VESK_CHROMIUM ?? '/usr/bin/chromium';
const SEED = '10172020';
const WAIT = { timeout: 60000 };

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

const work = mkdtempSync(join(tmpdir(), 'vesk-explorer-browser-'));
const world = join(work, 'world');
mkdirSync(join(world, 'chunks'), { recursive: true });

function startServer() {
  const server = spawn(worldtool, ['serve', '--port', '0', '--seed', SEED, '--world', world],
                       { cwd: work, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/at (http:\/\/\S+\/)\n/);
      if (m) resolve({ server, url: m[1] });
    });
    server.on('exit', (code) => reject(new Error(`worldtool serve ended with ${code}`)));
  });
}

// Every tile image of the map loaded and no animation under way.
async function settled(page) {
  await page.waitForFunction(() => {
    const map = window.explorerMap;
    if (!map || map._animatingZoom || map._panAnim?._inProgress) return false;
    const tiles = [...document.querySelectorAll('img.leaflet-tile')];
    return tiles.length > 0 && tiles.every((t) => t.complete && t.naturalWidth > 0 &&
                                                   t.classList.contains('leaflet-tile-loaded'));
  }, WAIT);
}

// RGBA pixels of PNG bytes, decoded by the page itself.
async function decodeInPage(page, png) {
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return { width: img.width, height: img.height, data: Array.from(ctx.getImageData(0, 0, img.width, img.height).data) };
  }, Buffer.from(png).toString('base64'));
}

function probe(x, y) {
  const out = execFileSync(worldtool, ['probe', 'tile', SEED, String(x), String(y)], { encoding: 'utf8' });
  return Object.fromEntries(out.trim().split(' ').map((w) => w.split('=')));
}

const { server, url } = await startServer();
const browser = await puppeteer.launch({
  executablePath: CHROMIUM,
  headless: true,
  userDataDir: join(work, 'profile'),
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--disable-extensions',
         '--disable-background-networking', '--disable-component-update', '--disable-sync',
         '--force-color-profile=srgb', '--window-size=1024,768'],
  defaultViewport: { width: 1024, height: 768, deviceScaleFactor: 1 },
});
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('requestfailed', (r) => errors.push('request failed: ' + r.url()));

  // ---- loads, at the view of its address --------------------------------
  await page.goto(`${url}#seed=${SEED}&x=40&y=20&z=2`, WAIT);
  await page.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
  await settled(page);
  const view = await page.evaluate(() => ({ z: explorerMap.getZoom(), c: explorerMap.getCenter() }));
  check(view.z === 2 && Math.floor(view.c.lng) === 40 && Math.floor(-view.c.lat) === 20, 'the page opens at its address');

  // ---- a screenshot region against worldtool map -----------------------------
  // At zoom 2 grid (x, y) is at container pixel 512 + (x - 40.5) * 4. The
  // region: grid 0..127 by 0..63 (chunks 0..3 by 0..1), 512 x 256 pixels.
  const origin = await page.evaluate(() => explorerMap.latLngToContainerPoint([0, 0]));
  const shot = await page.screenshot({ clip: { x: origin.x, y: origin.y, width: 512, height: 256 }, type: 'png' });
  execFileSync(worldtool, ['map', '--seed', SEED, '--chunks', '0:3,0:1', '--scale', '4', '--quiet', '--out', join(work, 'expected.png')]);
  const actual = await decodeInPage(page, shot);
  const expected = await decodeInPage(page, readFileSync(join(work, 'expected.png')));
  let differ = 0;
  for (let i = 0; i < expected.data.length; i++) differ += actual.data[i] !== expected.data[i];
  check(actual.width === 512 && expected.width === 512 && differ === 0,
        `the screen shows worldtool map's pixels (${differ} bytes differ)`);

  // ---- pan by dragging, zoom with the keyboard; the address follows -------------
  await page.mouse.move(700, 400);
  await page.mouse.down();
  await page.mouse.move(600, 400, { steps: 5 });
  await page.mouse.move(444, 400, { steps: 5 });
  await new Promise((r) => setTimeout(r, 150));  // at rest: no inertia after the release
  await page.mouse.up();
  await settled(page);
  await page.waitForFunction(() => location.hash.includes('&z=2') && !location.hash.includes('x=40&'), WAIT);
  // Leaflet takes the first few pixels as the start of the drag.
  const dragged = await page.evaluate(() => ({ hash: location.hash, x: Math.floor(explorerMap.getCenter().lng) }));
  check(dragged.x >= 96 && dragged.x <= 104 && dragged.hash === `#seed=${SEED}&x=${dragged.x}&y=20&z=2`,
        `dragging 256 pixels pans about 64 tiles, and the address says so (${dragged.hash})`);
  await page.focus('#map');
  await page.keyboard.press('Equal');  // "+"
  await page.waitForFunction(() => explorerMap.getZoom() === 3, WAIT);
  await settled(page);
  await page.waitForFunction(() => location.hash.endsWith('z=3'), WAIT);
  const zoomedHash = await page.evaluate(() => location.hash);
  await page.keyboard.press('ArrowRight');
  await settled(page);
  await page.waitForFunction(() => !location.hash.includes('x=104&') && location.hash.endsWith('z=3'), WAIT);
  check(true, 'the keyboard zooms in and pans');

  // ---- click a known tile ---------------------------------------------------------
  const target = { x: 110, y: 23 };
  const p = await page.evaluate((t) => explorerMap.latLngToContainerPoint([-(t.y + 0.5), t.x + 0.5]), target);
  await page.mouse.click(p.x, p.y);
  const truth = probe(target.x, target.y);
  const [cx, cy] = truth.chunk.split(','), [lx, ly] = truth.local.split(',');
  const line1 = `POS: [${target.x},${target.y}] : ${truth.type} | Chunk: [${cx},${cy}] : ${truth.biome}`;
  const line2 = `Grid: (${target.x},${target.y}) Chunk: (${cx},${cy}) Local: (${lx},${ly})`;
  await page.waitForFunction((l) => document.getElementById('panel-status').textContent.includes(l), WAIT, line2);
  const panel = await page.$eval('#panel', (e) => e.textContent);
  check(panel.includes(line1) && panel.includes(`Tile: ${truth.tile}`) && panel.includes(truth.vegetation),
        `the panel shows the clicked tile: ${line1}`);

  // ---- a shared link, and the back button ---------------------------------------------
  await page.waitForFunction(() => /z=3$/.test(location.hash), WAIT);
  await new Promise((r) => setTimeout(r, 600));  // let the last view reach the history
  const shared = await page.evaluate(() => location.href);
  const before = await page.evaluate(() => ({ z: explorerMap.getZoom(), c: explorerMap.getCenter() }));
  const other = await browser.newPage();
  await other.goto(shared, WAIT);
  await other.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
  await settled(other);
  const after = await other.evaluate(() => ({ z: explorerMap.getZoom(), c: explorerMap.getCenter(), seed: document.getElementById('seed').value }));
  check(after.z === before.z && Math.floor(after.c.lng) === Math.floor(before.c.lng) &&
        Math.floor(after.c.lat) === Math.floor(before.c.lat) && after.seed === SEED,
        `a shared link reopens the view (${shared.split('#')[1]})`);
  await other.close();
  await page.goBack();
  await page.waitForFunction((h) => location.hash === h, WAIT, zoomedHash);
  await settled(page);
  const back = await page.evaluate(() => `#seed=${document.getElementById('seed').value}` +
      `&x=${Math.floor(explorerMap.getCenter().lng)}&y=${Math.floor(-explorerMap.getCenter().lat)}&z=${explorerMap.getZoom()}`);
  check(back === zoomedHash, `the back button returns to the view before (${back})`);

  // ---- the saved world follows its folder ----------------------------------------------
  await page.goto(`${url}#seed=${SEED}&x=16&y=16&z=3`, WAIT);
  await page.waitForFunction(() => document.body.dataset.ready === '1' && document.body.dataset.worldVersion, WAIT);
  await settled(page);
  const version = await page.evaluate(() => document.body.dataset.worldVersion);
  // Chunk (0,0) with one tile changed to a tree: as if the game had saved it.
  execFileSync(worldtool, ['generate', '--seed', SEED, '--world', join(work, 'staging'), '--chunks', '0:0,0:0', '--quiet']);
  const bytes = readFileSync(join(work, 'staging', 'chunks', '0_0.chunk'));
  const tree = Buffer.from([0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0x3c, 0x0f, 0xff, 1, 1, 1]);
  const at = 16 + 736 * 5 + 23 * 6;  // local (5, 6)
  const already = bytes.subarray(at, at + 23).equals(tree);
  tree.copy(bytes, at);
  if (already) Buffer.alloc(23).copy(bytes, at);  // then make it empty ground instead
  writeFileSync(join(world, 'chunks', '.0_0.chunk.tmp'), bytes);
  const written = Date.now();
  renameSync(join(world, 'chunks', '.0_0.chunk.tmp'), join(world, 'chunks', '0_0.chunk'));
  await page.waitForFunction((v) => document.body.dataset.worldVersion !== v, WAIT, version);
  const shown = Date.now() - written;
  await settled(page);
  const q = await page.evaluate(() => explorerMap.latLngToContainerPoint([-6.5, 5.5]));
  const mark = await decodeInPage(page, await page.screenshot({ clip: { x: q.x, y: q.y, width: 1, height: 1 } }));
  check(shown < 2000 && mark.data[0] > 200 && mark.data[1] < 100 && mark.data[2] > 200,
        `a changed tile shows in magenta ${shown} ms after the file changed`);
  await page.mouse.click(q.x, q.y);
  const savedTile = already ? 'nothing_tile' : 'tree_tile';
  await page.waitForFunction(() => document.getElementById('panel-status').textContent.includes('Grid: (5,6)'), WAIT);
  const savedPanel = await page.$eval('#panel-status', (e) => e.textContent);
  check(savedPanel.includes(`Tile: ${savedTile}`) && savedPanel.includes('Saved: changed'),
        `the panel shows the saved tile: ${savedPanel.split('\n')[2]}`);

  check(errors.length === 0, `no page errors${errors.length ? ': ' + errors.join('; ') : ''}`);

  // ---- the README's picture --------------------------------------------------------
  if (screenshotPath) {
    await page.goto(`${url}#seed=${SEED}&x=40&y=24&z=3`, WAIT);
    await page.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
    await page.evaluate(() => {
      for (const label of document.querySelectorAll('.leaflet-control-layers label')) {
        if (label.textContent.includes('Chunk grid')) label.querySelector('input').click();
      }
    });
    await settled(page);
    const t = await page.evaluate(() => explorerMap.latLngToContainerPoint([-(6 + 0.5), 5 + 0.5]));
    await page.mouse.click(t.x, t.y);
    await page.waitForFunction(() => document.getElementById('panel-status').textContent.includes('Grid: (5,6)'), WAIT);
    await page.screenshot({ path: screenshotPath });
    console.log(`saved ${screenshotPath}`);
  }
} finally {
  await browser.close();
  server.kill('SIGINT');
  rmSync(work, { recursive: true, force: true });
}
if (failures > 0) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log('all browser checks passed');
