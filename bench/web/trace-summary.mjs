// Sums a Chromium trace's events on the page's main thread: where the time went, which layouts
// a script forced (and from where), and what the slowest tasks were made of.
//
//   node bench/web/trace-summary.mjs TRACE.json [SLOW_MS]
//
// Durations are inclusive (a Layout inside a FunctionCall counts in both), so the lines show
// where to look rather than add up to the whole.

import fs from 'node:fs';

const [file, slowArg = '12'] = process.argv.slice(2);
const slowMs = Number(slowArg);
const trace = JSON.parse(fs.readFileSync(file, 'utf8'));
const events = trace.traceEvents ?? trace;
const main = new Set(
  events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
);
const complete = events.filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === 'X' && e.dur > 0);

function table(title, entries, limit) {
  console.log(title);
  for (const [name, { dur, n }] of [...entries].sort((a, b) => b[1].dur - a[1].dur).slice(0, limit))
    console.log(`${(dur / 1000).toFixed(1).padStart(9)} ms ${String(n).padStart(6)}  ${name}`);
}

function sum(list, key) {
  const out = new Map();
  for (const e of list) {
    const k = key(e);
    if (k == null) continue;
    const v = out.get(k) ?? { dur: 0, n: 0 };
    v.dur += e.dur;
    v.n += 1;
    out.set(k, v);
  }
  return out;
}

table('--- every event on the main thread', sum(complete, (e) => e.name), 30);

const where = (e) => {
  const frame = e.args?.beginData?.stackTrace?.[0];
  return frame ? `${e.name} from ${frame.functionName || '(anonymous)'} ${frame.url.split('/').pop()}:${frame.lineNumber}` : null;
};
table('--- layouts and style recalculations a script forced', sum(complete.filter((e) => /Layout/.test(e.name)), where), 15);

const tasks = complete.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask');
const slow = tasks.filter((e) => e.dur >= slowMs * 1000);
console.log(`--- ${slow.length} of ${tasks.length} tasks took ${slowMs} ms or more; what they held:`);
const taskSet = new Set(tasks);
const inside = complete.filter((e) => !taskSet.has(e) && slow.some((t) => e.ts >= t.ts && e.ts + e.dur <= t.ts + t.dur));
table('', sum(inside, (e) => e.name), 20);
