// How many lines a planner's saves write: for each work centre of a generated database, the
// day's list (open lines of earlier days included) in the service's order, then `MOVES` random
// single moves, each saved through the HTTP API with the priorities the screen computes.
// Prints, per centre, the lines of the list, the lines the first save changed and the median,
// 95th percentile and largest count of the later saves.
//
//   node bench/web/moves.mjs BUILD_DIR [LINES] [MOVES]
//
// The database is generated in the temp folder (`init-db --lines LINES --date 2026-03-02
// --seed 7`); the service runs on a free loopback port.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { moveItem, prioritiesForOrder } from '../../web/js/plan.js';

const [build = 'build', lines = '100000', movesArg = '100'] = process.argv.slice(2);
const MOVES = Number(movesArg);
const DAY = '2026-03-02';
const program = path.resolve(build, 'bin/orvo-priority');
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvo-moves-'));
const db = path.join(dir, 'erp.db');
execFileSync(program, ['init-db', db, '--lines', lines, '--date', DAY, '--seed', '7'], { stdio: 'pipe' });

const child = spawn(program, ['--db', db, 'serve', '--listen', '127.0.0.1:0'], { stdio: ['ignore', 'pipe', 'ignore'] });
const base = await new Promise((resolve) => {
  let out = '';
  child.stdout.on('data', (d) => {
    out += d;
    const m = /listening on (http:\/\/\S+?)\/?\s/.exec(out);
    if (m) resolve(`${m[1]}/`);
  });
});

async function call(route, init) {
  const res = await fetch(`${base}${route}`, init);
  const body = await res.json();
  if (!res.ok) throw new Error(`${route}: ${res.status} ${JSON.stringify(body).slice(0, 200)}`);
  return body;
}

let seed = 7;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const pick = (n) => Math.floor(random() * n);
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

try {
  const centres = (await call('api/work-centres')).rows;
  console.log('centre\tlines\tfirst save\tlater: median\tp95\tmax\tmoves over 2');
  for (const c of centres) {
    const rows = (await call(`api/work-bills?date=${DAY}&notClosed=1&workCentre=${c.FItemID}`)).rows;
    if (rows.length < 2) continue;
    const counts = [];
    for (let m = 0; m < MOVES; ++m) {
      moveItem(rows, pick(rows.length), pick(rows.length));
      const send = prioritiesForOrder(rows);
      await call('api/priorities', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ lines: send }),
      });
      counts.push(send.filter((l) => l.FPriority !== l.expected).length);
      send.forEach((l, i) => (rows[i].FPriority = l.FPriority));
    }
    const later = counts.slice(1).sort((a, b) => a - b);
    console.log(
      [
        c.FNumber,
        rows.length,
        counts[0],
        quantile(later, 0.5),
        quantile(later, 0.95),
        later[later.length - 1],
        later.filter((n) => n > 2).length,
      ].join('\t'),
    );
  }
} finally {
  child.kill('SIGTERM');
  fs.rmSync(dir, { recursive: true, force: true });
}
