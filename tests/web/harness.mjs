// What the screen's browser tests share: the program, a database made from the test plant,
// `orvo-priority serve` on a free loopback port, and Debian's chromium driven by playwright-core.
//
// Environment (set by the CTest registration):
//   ORVO_PRIORITY      the program
//   PLAYWRIGHT_CORE    the folder of the playwright-core package (web/node_modules/playwright-core)
//   ORVO_WEB_ARTIFACTS where screenshots of failing tests go
//   CHROMIUM           the browser (default: chromium on PATH)

import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { plant } from './fixture.mjs';

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through ctest`);
  return value;
}

export const program = need('ORVO_PRIORITY');
const artifacts = process.env.ORVO_WEB_ARTIFACTS || os.tmpdir();

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium is not on PATH: scripts/install-deps installs it');
}

// A new database of the test plant (or of `options.data`, a plant of the same shape, or of
// generated demo lines) in a temporary folder.
export function makeDatabase(options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-screen-'));
  const db = path.join(dir, 'erp.db');
  if (options.lines) {
    execFileSync(program, ['init-db', db, '--lines', String(options.lines), '--date', options.date], {
      stdio: 'pipe',
    });
  } else {
    const data = path.join(dir, 'plant.json');
    fs.writeFileSync(data, JSON.stringify(options.data ?? plant()));
    execFileSync(program, ['init-db', db, '--empty', '--data', data], { stdio: 'pipe' });
  }
  return { dir, db };
}

// Runs the program on `db` and parses its JSON answer; rows come as objects.
export function cli(db, args, input) {
  const out = execFileSync(program, ['--db', db, '--format', 'json', ...args], {
    input,
    stdio: ['pipe', 'pipe', 'pipe'],
    maxBuffer: 1 << 28,
  }).toString();
  return out.trim() ? JSON.parse(out) : null;
}

export function rowsOf(recordset) {
  return recordset.rows.map((r) =>
    Array.isArray(r) ? Object.fromEntries(recordset.columns.map((c, i) => [c.name, r[i]])) : r,
  );
}

// The priorities stored for the lines of a day (every work centre, earlier days included).
export function storedPriorities(db, day) {
  const rows = rowsOf(cli(db, ['work-bills', '--date', day, '--not-closed']));
  return new Map(rows.map((r) => [r.FWBInterID, r.FPriority]));
}

// Starts `orvo-priority serve` on a free port (or on `listen`); resolves to { url, stop }.
export function serve(db, extra = [], listen = '127.0.0.1:0') {
  return new Promise((resolve, reject) => {
    const child = spawn(program, ['--db', db, 'serve', '--listen', listen, ...extra], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`serve did not start: ${err}`)), 20000);
    child.stderr.on('data', (d) => (err += d));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({
          url: m[1].endsWith('/') ? m[1] : `${m[1]}/`,
          stop: () =>
            new Promise((done) => {
              if (child.exitCode !== null) return done();
              child.once('exit', done);
              child.kill('SIGTERM');
            }),
        });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`serve exited with ${code}: ${err}`));
    });
  });
}

let playwright;
export async function launch() {
  playwright ??= await import(pathToFileURL(path.join(need('PLAYWRIGHT_CORE'), 'index.mjs')).href);
  return playwright.chromium.launch({ executablePath: findChromium() });
}

// Runs `body(page, errors)` in a fresh browser context; on failure saves a screenshot named
// after the test into the artifacts folder. `errors` collects the console's errors and the
// page's uncaught exceptions.
export async function withPage(browser, name, options, body) {
  const context = await browser.newContext({
    viewport: { width: 1500, height: 900 },
    locale: options.locale || 'en-US',
    hasTouch: Boolean(options.touch),
  });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  try {
    await body(page, errors);
  } catch (e) {
    fs.mkdirSync(artifacts, { recursive: true });
    const file = path.join(artifacts, `${name.replace(/[^\w-]+/g, '_')}.png`);
    await page.screenshot({ path: file, fullPage: true }).catch(() => {});
    e.message += `\n(screenshot: ${file})`;
    throw e;
  } finally {
    await context.close();
  }
}

// Keeps the page from hearing other planners' saves as they happen (the service's event
// stream), so that a change made meanwhile meets the page only at its save's check.
export function cutLiveStream(page) {
  // 204: the browser's EventSource gives up without a console error.
  return page.route('**/api/events*', (route) => route.fulfill({ status: 204 }));
}

// The FWBInterIDs of the list's rows on the page, in the order shown.
export function shownIds(page) {
  return page.$$eval('#list .vl-row[data-wbinterid]', (els) => els.map((e) => Number(e.dataset.wbinterid)));
}

export function timelineIds(page) {
  return page.$$eval('#timeline [data-wbinterid]', (els) => els.map((e) => Number(e.dataset.wbinterid)));
}

// The page with `query` loaded and its list drawn.
export async function open(page, base, query) {
  await page.goto(`${base}?${new URLSearchParams(query)}`);
  await ready(page);
}

// Waits until the page has finished loading or saving.
export function ready(page) {
  return page.waitForSelector('body[data-state="ready"]', { state: 'attached' });
}

export async function apiRows(base, query) {
  const res = await fetch(`${base}api/work-bills?${new URLSearchParams(query)}`);
  if (!res.ok) throw new Error(`api/work-bills answered ${res.status}`);
  return (await res.json()).rows;
}

// The accessibility rules of axe-core that the page breaks now: [{ id, help, nodes }].
export async function axeViolations(page) {
  const source = path.join(need('PLAYWRIGHT_CORE'), '..', 'axe-core', 'axe.min.js');
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: source });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({
      id: v.id,
      help: v.help,
      nodes: v.nodes.slice(0, 3).map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
    }));
  });
}
