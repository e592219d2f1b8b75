// The planner's screen in Debian's chromium: how soon the first rows show, how long a frame
// takes while the list scrolls and while a line is dragged, and how long a drag across 200
// rows with the list scrolling under it takes. Nothing here is a test: it prints figures.
//
//   node bench/web/screen.mjs BUILD_DIR [DB_LINES...]
//
// For each DB_LINES (default 17000 and 150000, which give lists of about 5,500 and 50,000
// open lines) it generates a database (`init-db --lines N --date 2026-03-02 --seed 7`), serves
// it on a free loopback port and opens every work centre's open lines of the day (notClosed).
// The browser runs headless at 1366×768.
//
// With SCREEN_TRACE=DIR set, the scroll and the drag of each list are also recorded as Chromium
// traces (DIR/LINES-scroll.json, DIR/LINES-drag.json), to be opened in the browser's
// performance panel or summed by `node bench/web/trace-summary.mjs FILE`.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium, DAY, median, programOf, serve } from './common.mjs';

const [build = 'build', ...sizes] = process.argv.slice(2);
const program = programOf(build);
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const ms = (x) => `${x.toFixed(1)} ms`;

const traceDir = process.env.SCREEN_TRACE;
const TRACE_CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'v8.execute',
  'blink',
  'cc',
  'disabled-by-default-v8.cpu_profiler',
];
// Runs `work` and, with SCREEN_TRACE set, records it as the trace `name`.
async function traced(page, name, work) {
  if (!traceDir) return work();
  fs.mkdirSync(traceDir, { recursive: true });
  await browser.startTracing(page, { path: path.join(traceDir, `${name}.json`), categories: TRACE_CATEGORIES });
  try {
    return await work();
  } finally {
    await browser.stopTracing();
  }
}

// Frame times (ms between animation frames) while `step(i)` runs once a frame, `frames` times.
function frameTimes(page, kind, frames) {
  return page.evaluate(
    ({ kind, frames }) =>
      new Promise((resolve) => {
        const list = document.getElementById('list');
        const times = [];
        let last = performance.now();
        let i = 0;
        const tick = (now) => {
          times.push(now - last);
          last = now;
          if (kind === 'scroll') list.scrollTop += 90; // three rows a frame
          if (++i < frames) requestAnimationFrame(tick);
          else resolve(times.slice(2));
        };
        requestAnimationFrame(tick);
      }),
    { kind, frames },
  );
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim(),
});
try {
  for (const lines of sizes.length ? sizes : ['17000', '150000']) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-screen-bench-'));
    const db = path.join(dir, 'erp.db');
    execFileSync(program, ['init-db', db, '--lines', lines, '--date', DAY, '--seed', '7'], { stdio: 'pipe' });
    const server = await serve(program, db);
    const query = `?date=${DAY}&notClosed=1&language=en`;
    const page = await browser.newPage({ viewport: { width: 1366, height: 768 } });
    // The time the first row is in the page, taken inside it (not when the driver notices).
    await page.addInitScript(() => {
      new MutationObserver((changes, observer) => {
        if (document.querySelector('#list .vl-row')) {
          window.firstRowAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });

    // First rows: from the navigation's start to the first row in the page, three times.
    const firsts = [];
    let bytes = 0;
    for (let round = 0; round < 3; ++round) {
      await page.goto(server.url + query);
      await page.waitForSelector('#list .vl-row', { state: 'attached' });
      firsts.push(await page.evaluate(() => window.firstRowAt));
      await page.waitForSelector('body[data-state="ready"]', { state: 'attached' });
      bytes = await page.evaluate(
        () => performance.getEntriesByType('resource').find((e) => e.name.includes('api/work-bills'))?.encodedBodySize ?? 0,
      );
    }
    const count = await page.$eval('#counts', (e) => e.textContent);

    const scroll = await traced(page, `${lines}-scroll`, () => frameTimes(page, 'scroll', 300));

    // A drag: down past the list's bottom edge, held there while the list scrolls, until the
    // line has gone 200 rows; frame times meanwhile.
    await page.$eval('#list', (el) => (el.scrollTop = 0));
    await page.waitForTimeout(100);
    const row = await page.locator('#list .vl-row').nth(2).boundingBox();
    const box = await page.locator('#list').boundingBox();
    if (traceDir) {
      fs.mkdirSync(traceDir, { recursive: true });
      await browser.startTracing(page, { path: path.join(traceDir, `${lines}-drag.json`), categories: TRACE_CATEGORIES });
    }
    await page.mouse.move(row.x + 300, row.y + row.height / 2);
    await page.mouse.down();
    await page.mouse.move(row.x + 300, row.y + 40, { steps: 4 });
    const started = Date.now();
    const dragFrames = frameTimes(page, 'drag', 400);
    await page.mouse.move(row.x + 300, box.y + box.height - 4, { steps: 4 });
    await page.waitForFunction(
      () => Number(document.activeElement?.dataset?.index) >= 202,
      null,
      { timeout: 60000, polling: 'raf' },
    );
    const dragTime = Date.now() - started;
    await page.mouse.up();
    const drag = await dragFrames;
    if (traceDir) await browser.stopTracing();

    console.log(`${lines} generated lines, list ${count}, answer ${(bytes / 1e6).toFixed(2)} MB`);
    console.log(`  first rows: ${firsts.map(ms).join(', ')}`);
    console.log(`  scroll: median ${ms(median(scroll))}, p95 ${ms(p95(scroll))} a frame`);
    console.log(`  drag: median ${ms(median(drag))}, p95 ${ms(p95(drag))} a frame; 200 rows in ${dragTime} ms`);
    await page.close();
    server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
} finally {
  await browser.close();
}
