// What the browser test and the browser benchmark share: build/web served on
// a loopback port of its own, Debian's Chromium with its GL pinned, a count of
// the page's frames, and a movement key held by the page's own clock.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

export const WAIT = { timeout: 60000 };

// A static server for the folder, as any web host would serve it.
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
export function startServer(dir) {
  const server = http.createServer((req, res) => {
    const name = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(dir, name === '/' ? 'index.html' : name);
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Headless, with a profile folder of its own, WebGL on SwiftShader through
// ANGLE (the same on every machine), and no throttling of a page in the
// background.
export function launchBrowser(profile) {
  return puppeteer.launch({
    executablePath: process.env.VESK_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    protocolTimeout: 60000,
    userDataDir: profile,
    args: ['--no-sandbox', '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
           '--disable-dev-shm-usage', '--no-first-run', '--disable-extensions', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--force-color-profile=srgb',
           '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--window-size=1400,1000'],
  });
}

// Counts the frames the browser runs (each of the game's frames is one) in
// window.vesk_frames, and records how long each frame's work took
// (window.vesk_work, milliseconds) and when it ran (window.vesk_times); the
// end of the first one that ran once the game had started is
// window.vesk_first_frame (milliseconds from the navigation's start).
export async function countFrames(page) {
  await page.evaluateOnNewDocument(() => {
    window.vesk_frames = 0;
    window.vesk_work = [];
    window.vesk_times = [];
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => raf((t) => {
      const start = performance.now();
      f(t);
      window.vesk_frames++;
      window.vesk_work.push(performance.now() - start);
      window.vesk_times.push(start);
      if (window.vesk_first_frame === undefined && window.Module && window.Module.calledRun) {
        window.vesk_first_frame = performance.now();
      }
    });
  });
}

export async function framesPass(page, n) {
  const start = await page.evaluate(() => window.vesk_frames);
  await page.waitForFunction((s, k) => window.vesk_frames >= s + k, WAIT, start, n);
}

// A movement key held 120 ms by the page's own clock (short of the 0.2 s
// step cooldown, so one step at most), then a pause past any cooldown.
const KEY_CODES = { KeyW: 87, KeyA: 65, KeyS: 83, KeyD: 68 };
export async function tapMovement(page, code) {
  await page.evaluate((c, k) => new Promise((done) => {
    const event = (type) => new KeyboardEvent(type, { code: c, key: c.slice(3).toLowerCase(), keyCode: k, which: k, bubbles: true });
    window.dispatchEvent(event('keydown'));
    setTimeout(() => { window.dispatchEvent(event('keyup')); done(); }, 120);
  }), code, KEY_CODES[code]);
  await framesPass(page, 3);
  await new Promise((r) => setTimeout(r, 700));  // water's cooldown is 0.67 s
  await framesPass(page, 2);
}
