// Another planner's save on the screen: how long after one page's save has its answer the
// other page (on a second serve over the same database file) tells it, and how long until it
// shows the merged list. Nothing here is a test: it prints figures.
//
//   node bench/web/live.mjs BUILD_DIR [DB_LINES] [SAVES]
//
// It generates a database (`init-db --lines DB_LINES --date 2026-03-02 --seed 7`, default
// 17000), serves it twice on free loopback ports, opens the largest work centre's open lines
// of the day on both pages and makes SAVES (default 20) single moves and saves on the first.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium, DAY, median, programOf, serve } from './common.mjs';

const [build = 'build', lines = '17000', saves = '20'] = process.argv.slice(2);
const program = programOf(build);
const largest = (xs) => Math.max(...xs);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-live-'));
const db = path.join(dir, 'erp.db');
execFileSync(program, ['init-db', db, '--lines', lines, '--date', DAY, '--seed', '7'], { stdio: 'pipe' });
const counts = new Map();
const rows = JSON.parse(
  execFileSync(program, ['--db', db, '--format', 'json', 'work-bills', '--date', DAY, '--not-closed'], {
    maxBuffer: 1 << 30,
  }),
);
const centreColumn = rows.columns ? rows.columns.findIndex((c) => c.name === 'FWorkCenter') : -1;
for (const r of rows.rows) {
  const name = Array.isArray(r) ? r[centreColumn] : r.FWorkCenter;
  counts.set(name, (counts.get(name) || 0) + 1);
}
const centres = JSON.parse(execFileSync(program, ['--db', db, '--format', 'json', 'work-centres']));
const byName = new Map(
  (centres.rows || []).map((c) => (Array.isArray(c) ? [c[centres.columns.findIndex((x) => x.name === 'FName')], c] : [c.FName, c])),
);
const [name, size] = [...counts].sort((a, b) => b[1] - a[1])[0];
const centre = byName.get(name);
const centreId = Array.isArray(centre) ? centre[centres.columns.findIndex((x) => x.name === 'FItemID')] : centre.FItemID;

const one = await serve(program, db);
const two = await serve(program, db);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium' });
const query = new URLSearchParams({ date: DAY, workCentre: String(centreId), notClosed: '1', language: 'en', view: 'priority' });
const pages = [];
for (const base of [one.url, two.url]) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  await page.goto(`${base}?${query}`);
  await page.waitForSelector('body[data-state="ready"]', { state: 'attached' });
  pages.push(page);
}
const [a, b] = pages;
const told = [];
const merged = [];
for (let i = 0; i < Number(saves); ++i) {
  await b.evaluate(() => {
    window.__note = document.getElementById('live-note').textContent;
    document.getElementById('live-note').textContent = '';
  });
  const id = await a.$eval('#list .vl-row[data-wbinterid]:nth-child(3)', (e) => e.dataset.wbinterid);
  await a.locator(`#list .vl-row[data-wbinterid="${id}"]`).focus();
  await a.keyboard.press('Alt+ArrowUp');
  await a.click('#save');
  await a.waitForSelector('body[data-state="ready"]', { state: 'attached' });
  const saved = Date.now();
  await b.waitForSelector('#live-note:not(:empty)');
  told.push(Date.now() - saved);
  const order = await a.$$eval('#list .vl-row[data-wbinterid]', (els) => els.map((e) => e.dataset.wbinterid).join());
  await b.waitForFunction(
    (want) =>
      [...document.querySelectorAll('#list .vl-row[data-wbinterid]')].map((e) => e.dataset.wbinterid).join() === want,
    order,
  );
  merged.push(Date.now() - saved);
}
console.log(`${size} lines of one centre, ${saves} saves on one serve, told on another:`);
console.log(`  notice after the save's answer: median ${median(told)} ms, largest ${largest(told)} ms`);
console.log(`  merged list shown:              median ${median(merged)} ms, largest ${largest(merged)} ms`);
await browser.close();
one.stop();
two.stop();
fs.rmSync(dir, { recursive: true, force: true });
