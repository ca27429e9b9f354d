// The game's figures in Debian's headless Chromium (SwiftShader), each run in
// a fresh browser profile, so the world starts empty:
//
//   node play_bench.mjs WEB_DIR PLAN_DIR [RUNS]
//
// - the first frame: from the navigation's start to the end of the game's
//   first frame (performance.now() there, which counts from the navigation);
// - walking: the frames a second and the 95th percentile of the time between
//   frames, over a walk of a few steps;
// - a step into 5 chunks never visited: the longest frame's work around that
//   step (its update generates and saves 5 chunks and saves and unloads 5),
//   beside the median frame's work (the update and the drawing's calls).
// Prints one line per figure: the median over the runs, and their range.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { WAIT, countFrames, framesPass, launchBrowser, startServer, tapMovement } from './browser_support.mjs';

const [webDir, planDir, runsArg] = process.argv.slice(2);
if (!planDir) throw new Error('usage: node play_bench.mjs WEB_DIR PLAN_DIR [RUNS]');
const plan = JSON.parse(readFileSync(join(planDir, 'plan.json'), 'utf8'));
const runs = Number(runsArg ?? 5);
const BACK = { KeyW: 'KeyS', KeyS: 'KeyW', KeyA: 'KeyD', KeyD: 'KeyA' };

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const quantile = (v, q) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(q * v.length))];

async function oneRun(url) {
  const profile = mkdtempSync(join(tmpdir(), 'vesk-web-bench-'));
  const browser = await launchBrowser(profile);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 1000, deviceScaleFactor: 1 });
    await countFrames(page);
    await page.goto(url, WAIT);
    await page.waitForFunction(() => window.vesk_first_frame !== undefined, WAIT);
    const firstFrame = await page.evaluate(() => window.vesk_first_frame);
    await framesPass(page, 30);
    // One step inside the start's chunk loads the 24 around it; back, then
    // out of the chunk: that step brings in 5 chunks never visited.
    const walkStart = await page.evaluate(() => window.vesk_frames);
    await tapMovement(page, plan.steps[0]);
    await tapMovement(page, BACK[plan.steps[0]]);
    for (const code of plan.border.slice(0, -1)) await tapMovement(page, code);
    const before = await page.evaluate(() => window.vesk_frames);
    await tapMovement(page, plan.border[plan.border.length - 1]);
    const r = await page.evaluate((from, start) => {
      const gaps = [];
      for (let i = start + 1; i < window.vesk_times.length; i++) gaps.push(window.vesk_times[i] - window.vesk_times[i - 1]);
      const seconds = (window.vesk_times.at(-1) - window.vesk_times[start]) / 1000;
      const work = window.vesk_work.slice(start);
      return { gaps, work, fps: (window.vesk_times.length - 1 - start) / seconds,
               borderStep: Math.max(...window.vesk_work.slice(from)) };
    }, before, walkStart);
    return { ...r, firstFrame };
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const server = await startServer(webDir);
const url = `http://127.0.0.1:${server.address().port}/`;
const results = [];
try {
  for (let i = 0; i < runs; i++) results.push(await oneRun(url));
} finally {
  server.close();
}
const line = (what, values, unit) => {
  const f = (v) => v.toFixed(unit === 'ms' ? 2 : 1);
  console.log(`${what}: ${f(median(values))} ${unit} (${f(Math.min(...values))} to ${f(Math.max(...values))}, ${values.length} runs)`);
};
line('first frame after navigation', results.map((r) => r.firstFrame), 'ms');
line('frames a second while walking', results.map((r) => r.fps), 'fps');
line('time between frames while walking, p95', results.map((r) => quantile(r.gaps, 0.95)), 'ms');
line('a frame\'s work while walking, median', results.map((r) => median(r.work)), 'ms');
line('step into 5 new chunks, the longest frame', results.map((r) => r.borderStep), 'ms');
