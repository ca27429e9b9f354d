// The seed explorer in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core (never a browser download). Starts `worldtool serve` on a
// free port with a world folder of its own and checks, in order: the page
// loads, with the start marker and the cursor readout; a screenshot region is
// pixel for pixel `worldtool map`; dragging and the keyboard pan and zoom, and
// the address follows; a click shows a known tile's details; a shared link
// reopens the same view and the back button goes back; a bad link opens with
// a notice naming its value; Find lands on a Lake; each legend hides with
// its layer; a chunk file written into the world folder shows up; zoom -8
// shows each pixel's majority biome; the layout at 390 x 844. Any page error
// or console error fails the run.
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

// Every page error, console error and failed request is a failure.
// Leaflet stops a tile's download by pointing it at this blank image, which
// the explorer's policy (no data: images) refuses: the download stops all
// the same, so the refusal is no fault.
const LEAFLET_BLANK = 'data:image/gif;base64,R0lGODlhAQABAAD/ACwAAAAAAQABAAACADs=';

function watchErrors(page, errors) {
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().includes(LEAFLET_BLANK)) errors.push('console: ' + m.text());
  });
  // A tile request cancelled because its layer went or the view moved on is
  // no fault.
  page.on('requestfailed', (r) => {
    if (r.failure()?.errorText !== 'net::ERR_ABORTED' && r.url() !== LEAFLET_BLANK) {
      errors.push('request failed: ' + r.url());
    }
  });
}

// The map's own pixels: the controls, panels and markers hidden for a
// screenshot, through their style objects (the page's policy refuses an
// added style sheet).
async function mapOnlyScreenshot(page, clip) {
  const hide = (shown) => {
    const all = document.querySelectorAll(
      '.leaflet-control-container, .leaflet-tooltip-pane, .leaflet-overlay-pane svg, #bar, #panel, #find-results');
    for (const e of all) {
      if (shown) e.style.removeProperty('visibility'); else e.style.setProperty('visibility', 'hidden', 'important');
    }
  };
  await page.evaluate(hide, false);
  const shot = await page.screenshot({ clip, type: 'png' });
  await page.evaluate(hide, true);
  return shot;
}

async function clickLayer(page, name) {
  await page.evaluate((n) => {
    for (const label of document.querySelectorAll('.leaflet-control-layers label')) {
      if (label.textContent.trim() === n) label.querySelector('input').click();
    }
  }, name);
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
  // PNGs are decoded on a blank page of their own (the explorer's policy
  // allows no data: images), opened first so that the map's page stays in front.
  const scratch = await browser.newPage();
  const page = await browser.newPage();
  const errors = [];
  watchErrors(page, errors);

  // ---- loads, at the view of its address --------------------------------
  await page.goto(`${url}#seed=${SEED}&x=40&y=20&z=2`, WAIT);
  await page.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
  await settled(page);
  // A figure, not a check: the first view, from the start of the navigation
  // to the last of its files and tiles, from a server that had rendered none.
  const firstView = await page.evaluate(() =>
    Math.max(...performance.getEntriesByType('resource').map((e) => e.responseEnd)));
  console.log(`     first view: the page, Leaflet and every tile in ${Math.round(firstView)} ms`);
  const view = await page.evaluate(() => ({ z: explorerMap.getZoom(), c: explorerMap.getCenter() }));
  check(view.z === 2 && Math.floor(view.c.lng) === 40 && Math.floor(-view.c.lat) === 20, 'the page opens at its address');

  // ---- the start marker and the cursor readout ------------------------------------
  const startMark = await page.evaluate(() => {
    const label = document.querySelector('.start-label');
    const p = explorerMap.latLngToContainerPoint([-0.5, 0.5]);
    const r = label?.getBoundingClientRect();
    return { text: label?.textContent, p, left: r?.left, top: r?.top, bottom: r?.bottom };
  });
  check(startMark.text?.includes('where the game starts') && startMark.left >= startMark.p.x &&
        startMark.left < startMark.p.x + 40 && startMark.top <= startMark.p.y && startMark.bottom >= startMark.p.y,
        `the start marker sits at tile (0, 0): "${startMark.text}"`);
  {
    const c = await page.evaluate(() => explorerMap.latLngToContainerPoint([-(-37 + 0.5), 70 + 0.5]));
    await page.mouse.move(c.x, c.y);
    const readout = await page.$eval('#cursor', (e) => e.textContent);
    check(readout === 'Cursor: (70, -37) chunk (2, -2)', `the cursor readout follows the pointer: ${readout}`);
  }

  // ---- a screenshot region against worldtool map -----------------------------
  // At zoom 2 grid (x, y) is at container pixel 512 + (x - 40.5) * 4. The
  // region: grid 0..127 by 0..63 (chunks 0..3 by 0..1), 512 x 256 pixels.
  const origin = await page.evaluate(() => explorerMap.latLngToContainerPoint([0, 0]));
  const shot = await mapOnlyScreenshot(page, { x: origin.x, y: origin.y, width: 512, height: 256 });
  execFileSync(worldtool, ['map', '--seed', SEED, '--chunks', '0:3,0:1', '--scale', '4', '--quiet', '--out', join(work, 'expected.png')]);
  const actual = await decodeInPage(scratch, shot);
  const expected = await decodeInPage(scratch, readFileSync(join(work, 'expected.png')));
  let differ = 0;
  for (let i = 0; i < expected.data.length; i++) differ += actual.data[i] !== expected.data[i];
  check(actual.width === 512 && expected.width === 512 && differ === 0,
        `the screen shows worldtool map's pixels (${differ} bytes differ)`);

  // ---- pan by dragging, zoom with the keyboard; the address follows -------------
  await page.mouse.move(700, 400);
  await page.mouse.down();
  await page.mouse.move(600, 400, { steps: 5 });
  await page.mouse.move(444, 400, { steps: 5 });
  // Leaflet moves the map in the next animation frame, which a busy machine
  // delays; a release before it would end the drag where the frame was.
  await page.waitForFunction(() => explorerMap.getCenter().lng > 90, WAIT);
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
  const mark = await decodeInPage(scratch, await mapOnlyScreenshot(page, { x: q.x, y: q.y, width: 1, height: 1 }));
  check(shown < 2000 && mark.data[0] > 200 && mark.data[1] < 100 && mark.data[2] > 200,
        `a changed tile shows in magenta ${shown} ms after the file changed`);
  await page.mouse.click(q.x, q.y);
  const savedTile = already ? 'nothing_tile' : 'tree_tile';
  await page.waitForFunction(() => document.getElementById('panel-status').textContent.includes('Grid: (5,6)'), WAIT);
  const savedPanel = await page.$eval('#panel-status', (e) => e.textContent);
  check(savedPanel.includes(`Tile: ${savedTile}`) && savedPanel.includes('Saved: changed'),
        `the panel shows the saved tile: ${savedPanel.split('\n')[2]}`);

  // ---- a bad link: a notice naming the value, the address kept until a move ---------------
  for (const [hash, names] of [['#seed=abc&x=5&y=6&z=1', 'seed=abc'], ['#seed=7&x=3&y=4&z=7', 'z=7'],
                               ['#seed=7&x=1e15&y=4&z=1', 'x=1e15']]) {
    const bad = await browser.newPage();
    watchErrors(bad, errors);
    await bad.goto(`${url}${hash}`, WAIT);
    await bad.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
    await new Promise((r) => setTimeout(r, 600));
    const seen = await bad.evaluate(() => ({ note: document.getElementById('message').textContent, hash: location.hash }));
    check(seen.note.startsWith("This link's ") && seen.note.includes(names) && !seen.note.includes('\n') &&
          seen.hash === hash, `a bad link (${hash}) says: ${seen.note}`);
    await bad.focus('#map');
    await bad.keyboard.press('ArrowRight');
    await bad.waitForFunction((h) => location.hash !== h, WAIT, hash);
    await bad.close();
  }

  // ---- find a Lake and land on it -----------------------------------------------------
  await page.goto(`${url}#seed=${SEED}&x=40&y=20&z=0`, WAIT);
  await page.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
  await page.select('#find-biome', 'Lake');
  await page.click('#find-button');
  await page.waitForFunction(() => document.querySelectorAll('#find-list button').length > 0, WAIT);
  const firstFound = await page.$eval('#find-list button', (b) => ({ text: b.textContent, x: b.dataset.x, y: b.dataset.y }));
  const markers = await page.$$eval('.find-label', (m) => m.length);
  await page.click('#find-list button');
  await settled(page);
  const landed = await page.evaluate(() => ({ x: Math.floor(explorerMap.getCenter().lng), y: Math.floor(-explorerMap.getCenter().lat) }));
  const landedOn = probe(landed.x, landed.y);
  check(/^\d+\.\d tiles (N|NE|E|SE|S|SW|W|NW|here):/.test(firstFound.text) && markers > 0 &&
        landed.x === Number(firstFound.x) && landed.y === Number(firstFound.y) && landedOn.biome === 'Lake',
        `Find lands on a Lake: ${firstFound.text} -> ${landedOn.biome} at (${landed.x}, ${landed.y})`);
  await page.waitForFunction((x) => document.getElementById('panel-status').textContent.includes(`POS: [${x},`), WAIT, landed.x);

  // ---- each legend hides with its layer ----------------------------------------------
  await clickLayer(page, 'Biomes');
  const withBiomes = await page.evaluate(() => ({ t: !document.getElementById('terrain-legend').hidden, b: !document.getElementById('biome-legend').hidden }));
  await clickLayer(page, 'Terrain');
  const biomesAlone = await page.evaluate(() => ({ t: !document.getElementById('terrain-legend').hidden, b: !document.getElementById('biome-legend').hidden }));
  await clickLayer(page, 'Biomes');
  const none = await page.evaluate(() => document.querySelector('.legends').hidden);
  await clickLayer(page, 'Terrain');
  const terrainAgain = await page.evaluate(() => ({ t: !document.getElementById('terrain-legend').hidden, b: !document.getElementById('biome-legend').hidden }));
  check(withBiomes.t && withBiomes.b && !biomesAlone.t && biomesAlone.b && none && terrainAgain.t && !terrainAgain.b,
        'each legend shows and hides with its layer');

  // ---- the panel: its values folded, closable, never a tile off the screen ---------------
  {
    const folded = await page.$eval('#panel-values', (d) => !d.open && d.querySelector('summary').textContent === 'Terrain values');
    const first = await page.$eval('#panel-status', (e) => e.textContent.split('\n')[0]);
    await page.evaluate(() => explorerMap.panBy([3000, 0], { animate: false }));
    await page.waitForFunction(() => document.getElementById('panel-status').textContent.startsWith('Point at a tile'), WAIT);
    await page.mouse.click(512, 384);
    await page.waitForFunction(() => document.getElementById('panel-status').textContent.startsWith('POS: ['), WAIT);
    await page.click('#panel-close');
    const closed = await page.$eval('#panel', (e) => e.hidden);
    check(folded && first.startsWith('POS: [') && closed,
          'the panel leads with the status lines, folds its terrain values, lets go of a tile off the screen, and closes');
  }

  // ---- measuring, and copying the link ---------------------------------------------------
  {
    await page.click('#measure-button');
    await page.mouse.click(400, 300);
    await page.mouse.click(400 + 30 * 4, 300 + 40 * 4);  // zoom 2: 30 across, 40 down
    const measured = await page.$eval('#message', (e) => e.textContent);
    await page.click('#measure-button');
    check(measured.startsWith('Measure: 50.0 tiles from ('), `measuring two points: ${measured}`);
    await browser.defaultBrowserContext().overridePermissions(url, ['clipboard-read', 'clipboard-write']);
    await page.click('#copy-link');
    await page.waitForFunction(() => document.getElementById('message').textContent.startsWith('Cop'), WAIT);
    const link = await page.evaluate(async () => ({ message: document.getElementById('message').textContent,
                                                     copied: await navigator.clipboard.readText() }));
    const expectedLink = await page.evaluate(() => {
      const c = explorerMap.getCenter();
      return `${location.origin}/#seed=${document.getElementById('seed').value}&x=${Math.floor(c.lng)}&y=${Math.floor(-c.lat)}&z=${explorerMap.getZoom()}`;
    });
    check(link.copied === expectedLink && link.message === `Copied the link: ${expectedLink}`, `Copy link copies ${link.copied} (${link.message}; expected ${expectedLink})`);
  }

  // ---- zoom -8: each pixel the biome most of its 8 x 8 chunks have ------------------------
  await page.goto(`${url}#seed=${SEED}&x=-20000&y=9000&z=-8`, WAIT);
  await page.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
  await settled(page);
  {
    // Pixels of one row, each checked against the chunks' biomes that
    // probe gives for their 64 chunk centres.
    const row = await page.evaluate(() => explorerMap.latLngToContainerPoint([-(9000 + 0.5), -20000 + 0.5]));
    const left = Math.round(row.x) - 200, top = Math.round(row.y) + 40;
    const pixels = await decodeInPage(scratch, await mapOnlyScreenshot(page, { x: left, y: top, width: 400, height: 1 }));
    const grid0 = await page.evaluate((p) => {
      const ll = explorerMap.containerPointToLatLng([p.x + 0.5, p.y + 0.5]);
      return { x: Math.floor(ll.lng), y: Math.floor(-ll.lat) };
    }, { x: left, y: top });
    const firstChunk = { x: Math.floor(grid0.x / 256) * 8, y: Math.floor(grid0.y / 256) * 8 };
    const queries = [];
    const columns = [];
    for (let k = 0; k < 400; k += 7) columns.push(k);
    for (const k of columns) {
      for (let j = 0; j < 8; j++) for (let i = 0; i < 8; i++) {
        queries.push(`${SEED} ${(firstChunk.x + k * 8 + i) * 32 + 16} ${(firstChunk.y + j) * 32 + 16}`);
      }
    }
    const answers = execFileSync(worldtool, ['probe', 'tile', '-'], { input: queries.join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 26 })
      .trim().split('\n').map((l) => Number(l.match(/ biome_id=(\d+)/)[1]));
    const legend = await page.evaluate(() => fetch('/api/info').then((r) => r.json()).then((i) => i.legend.biomes.map((b) => b.colour)));
    let wrong = 0, mixed = 0;
    columns.forEach((k, n) => {
      const count = [0, 0, 0, 0];
      for (const id of answers.slice(n * 64, n * 64 + 64)) count[id]++;
      const most = count.indexOf(Math.max(...count));
      if (Math.max(...count) < 64) mixed++;
      const hex = '#' + [0, 1, 2].map((c) => pixels.data[k * 4 + c].toString(16).padStart(2, '0')).join('');
      if (hex !== legend[most]) wrong++;
    });
    check(wrong === 0 && mixed > 0, `zoom -8 shows each pixel's majority biome (${columns.length} pixels, ${mixed} of mixed chunks, ${wrong} wrong)`);
  }

  // ---- a phone: 390 x 844 ------------------------------------------------------------------
  {
    const phone = await browser.newPage();
    watchErrors(phone, errors);
    await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 1, isMobile: true, hasTouch: true });
    await phone.goto(`${url}#seed=${SEED}&x=40&y=20&z=2`, WAIT);
    await phone.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
    await settled(phone);
    const layout = await phone.evaluate(() => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      const bar = box('#bar'), layers = box('.leaflet-control-layers'), zoom = box('.leaflet-control-zoom');
      const inside = (r) => r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
      const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return { bar: inside(bar), layers: inside(layers) && !overlap(bar, layers), zoom: !overlap(bar, zoom),
               collapsed: !document.querySelector('.leaflet-control-layers-expanded'),
               legendsFolded: !document.getElementById('biome-legend').open,
               scrolls: document.documentElement.scrollWidth > innerWidth };
    });
    check(layout.bar && layout.layers && layout.zoom && layout.collapsed && layout.legendsFolded && !layout.scrolls,
          `at 390 x 844 the toolbar wraps on screen and the panels fold (${JSON.stringify(layout)})`);
    const t = await phone.evaluate(() => explorerMap.latLngToContainerPoint([-(20 + 0.5), 44 + 0.5]));
    await phone.touchscreen.tap(t.x, t.y);
    await phone.waitForFunction(() => document.getElementById('panel-status').textContent.includes('POS: [44,20]'), WAIT);
    check(true, 'a tap inspects a tile');
    await phone.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    const dark = await phone.$eval('#bar', (e) => getComputedStyle(e).backgroundColor);
    const [r, g, b] = dark.match(/\d+/g).map(Number);
    check(r + g + b < 200, `the page follows a dark theme (${dark})`);
    await phone.close();
  }

  check(errors.length === 0, `no page or console errors${errors.length ? ': ' + errors.join('; ') : ''}`);

  // ---- the README's picture --------------------------------------------------------
  if (screenshotPath) {
    // A fresh page: the earlier checks' finds and panels would crowd it.
    const pic = await browser.newPage();
    await pic.goto(`${url}#seed=${SEED}&x=30&y=16&z=3`, WAIT);
    await pic.waitForFunction(() => document.body.dataset.ready === '1', WAIT);
    await clickLayer(pic, 'Chunk grid');
    await settled(pic);
    await pic.click('#find-button');
    await pic.waitForFunction(() => document.querySelectorAll('#find-list button').length > 0, WAIT);
    const t = await pic.evaluate(() => explorerMap.latLngToContainerPoint([-(6 + 0.5), 5 + 0.5]));
    await pic.mouse.click(t.x, t.y);
    await pic.waitForFunction(() => document.getElementById('panel-status').textContent.includes('Grid: (5,6)'), WAIT);
    await pic.screenshot({ path: screenshotPath });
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
