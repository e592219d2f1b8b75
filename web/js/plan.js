// What the screen computes from a shown order of lines: the priorities to store, the lines
// that the service's list would put elsewhere, and the timeline of the remaining work.
//
// Pure functions over plain rows as the API gives them (keyed by column name); no DOM, so the
// browser and node's test runner load the same module. Times are "naive" milliseconds: the
// service's local date-times read as if they were UTC, which keeps day arithmetic free of the
// browser's own time zone.

const STAMP = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/;

export const MINUTE = 60000;
export const HOUR = 60 * MINUTE;
export const DAY = 24 * HOUR;

// "2026-12-18T08:21:00" (or a date alone) as naive milliseconds; null for null or bad text.
export function parseStamp(text) {
  if (text == null) return null;
  const m = STAMP.exec(String(text));
  if (!m) return null;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// "YYYY-MM-DD" of naive milliseconds.
export function formatDate(ms) {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

// `text` when it names a day: "YYYY-MM-DD", a day of the calendar, from days.first to
// days.last (the service's days, meta.days) when they are given; else null.
export function dayOrNull(text, days) {
  const s = String(text ?? '');
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m) return null;
  const [y, mo, d] = [+m[1], +m[2], +m[3]];
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  const last = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][mo - 1];
  if (!last || d < 1 || d > last || y < 1) return null;
  if (days && (s < days.first || s > days.last)) return null;
  return s;
}

// "MM-DD HH:MM" of naive milliseconds, "" for null.
export function formatStamp(ms) {
  if (ms == null) return '';
  const d = new Date(ms);
  return `${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ${pad2(d.getUTCHours())}:${pad2(
    d.getUTCMinutes(),
  )}`;
}

// How a time unit's name reads as a length of time: the service's rules (timeUnits of
// GET api/meta), { units: [{ milliseconds, contains, equals, prefixes }], other }.
let timeUnits = { units: [], other: MINUTE };

export function setTimeUnits(rules) {
  timeUnits = { units: rules?.units ?? [], other: rules?.other ?? MINUTE };
}

// Milliseconds in one of a line's time unit: the first unit of the rules whose words the name,
// without ASCII blanks at its ends and with ASCII letters in lower case (as the service reads
// it), contains, equals or begins with; `other` for any other name.
export function unitMilliseconds(name) {
  const n = String(name ?? '')
    .replace(/^[ \t\r\n\f\v]+|[ \t\r\n\f\v]+$/g, '')
    .replace(/[A-Z]/g, (c) => c.toLowerCase());
  for (const unit of timeUnits.units) {
    if (
      unit.contains.some((w) => n.includes(w)) ||
      unit.equals.some((w) => n === w) ||
      unit.prefixes.some((w) => n.startsWith(w))
    )
      return unit.milliseconds;
  }
  return timeUnits.other;
}

// A quantity with `decimals` digits after the point (the item's FQtyDecimal).
export function formatQuantity(value, decimals) {
  if (value == null) return '';
  const places = Math.max(0, Math.min(10, Number.isInteger(decimals) ? decimals : 0));
  return Number(value).toFixed(places);
}

// A time value with at most two decimals and no trailing zeros.
export function formatTime(value) {
  if (value == null) return '';
  return String(Number(Number(value).toFixed(2)));
}

// Moves the element at `from` to `to` in place; returns whether anything moved.
export function moveItem(list, from, to) {
  if (from === to || from < 0 || from >= list.length) return false;
  const target = Math.max(0, Math.min(list.length - 1, to));
  if (target === from) return false;
  const [item] = list.splice(from, 1);
  list.splice(target, 0, item);
  return true;
}

// Moves the elements at `indexes` (any order, no repeats) together, keeping their order, so
// that the one at `lead` lands at `to` as far as the list's ends allow; the others close up
// around it. Returns the lead's new place.
export function moveBlock(list, indexes, lead, to) {
  const sorted = [...new Set(indexes)].filter((i) => i >= 0 && i < list.length).sort((a, b) => a - b);
  if (!sorted.includes(lead)) sorted.push(lead), sorted.sort((a, b) => a - b);
  const offset = sorted.indexOf(lead);
  const block = sorted.map((i) => list[i]);
  const picked = new Set(sorted);
  const rest = list.filter((_, i) => !picked.has(i));
  const start = Math.max(0, Math.min(rest.length, to - offset));
  list.splice(0, list.length, ...rest.slice(0, start), ...block, ...rest.slice(start));
  return start + offset;
}

// Spacing of the priorities a save hands out where it has to number lines afresh: room for
// later moves between them without touching their neighbours.
export const SPACING = 10;

// The priorities that make an order: sorting the lines by (priority, planned start) gives the
// shown order back, and as many lines as that allows keep the priority they were loaded with,
// so that a save changes (and logs) few lines. Two neighbours may share a priority when the
// upper one starts strictly earlier; otherwise the lower one needs a higher priority (a
// "step"). Counting the steps from a virtual line of priority 0 above the first, a line at
// place i that needs steps[i] of them can keep its priority p when p >= steps[i], and two kept
// lines i < k fit together when p[k] - steps[k] >= p[i] - steps[i]: the kept lines are a longest
// chain on which p - steps never falls. The lines between kept ones take the steps they need
// and share the rest of the room evenly; those after the last kept line follow it SPACING
// apart. Without `starts` every neighbour is a step, and the priorities strictly increase.
export function orderPriorities(loaded, starts) {
  const n = loaded.length;
  const steps = new Array(n);
  for (let i = 0; i < n; ++i) {
    const tie = starts && i > 0 && starts[i - 1] < starts[i];
    steps[i] = (i > 0 ? steps[i - 1] : 0) + (tie ? 0 : 1);
  }
  const key = loaded.map((p, i) => (Number.isInteger(p) && p >= steps[i] ? p - steps[i] : null));
  // Longest chain with non-decreasing key: tails[k] is the index ending the best chain of
  // length k + 1, prev links each index to the one before it in its chain.
  const tails = [];
  const prev = new Array(n).fill(-1);
  for (let i = 0; i < n; ++i) {
    if (key[i] === null) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (key[tails[mid]] <= key[i]) lo = mid + 1;
      else hi = mid;
    }
    prev[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  const chain = [];
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = prev[i]) chain.push(i);
  chain.reverse();

  // A kept line that would squeeze three or more renumbered lines above it into less than one
  // number each gives its place up: those lines then get room, and the next move among them
  // need not renumber their neighbours. Lines renumbered anyway are the only ones affected.
  const stepsAt = (i) => (i < 0 ? 0 : steps[i]);
  const kept = [];
  {
    let lowIndex = -1;
    let lowValue = 0;
    for (const k of chain) {
      const gap = k - lowIndex - 1;
      const room = loaded[k] - lowValue - (steps[k] - stepsAt(lowIndex));
      if (gap >= 3 && room < gap + 1) continue;
      kept.push(k);
      lowIndex = k;
      lowValue = loaded[k];
    }
  }

  const out = new Array(n);
  let lowIndex = -1;
  let lowValue = 0;
  for (const k of kept) {
    const gap = k - lowIndex - 1;
    const room = loaded[k] - lowValue - (steps[k] - stepsAt(lowIndex));
    for (let t = 1; t <= gap; ++t) {
      const j = lowIndex + t;
      out[j] = lowValue + (steps[j] - stepsAt(lowIndex)) + Math.floor((room * t) / (gap + 1));
    }
    out[k] = loaded[k];
    lowIndex = k;
    lowValue = loaded[k];
  }
  for (let i = lowIndex + 1; i < n; ++i) out[i] = lowValue + (i - lowIndex) * SPACING;
  return out;
}

// The lines to send for an order: every shown line with its new priority and, as `expected`,
// the priority it had when loaded, so that a line another planner changed meanwhile (also one
// whose priority this save keeps) makes the whole save a conflict.
export function prioritiesForOrder(rows) {
  const priorities = orderPriorities(
    rows.map((r) => r.FPriority),
    rows.map(startOf),
  );
  return rows.map((row, i) => ({
    FWBInterID: row.FWBInterID,
    FPriority: priorities[i],
    expected: row.FPriority,
  }));
}

function startOf(row) {
  const ms = parseStamp(row.FPlanStartDate);
  // The database sorts a missing start before every other.
  return ms == null ? -Infinity : ms;
}

// For each line of a shown order, whether the service's list (planned start first) would put
// it lower: it stands above a line that starts earlier.
export function differsFromList(rows) {
  const marks = new Array(rows.length).fill(false);
  let earliestBelow = Infinity;
  for (let i = rows.length - 1; i >= 0; --i) {
    const start = startOf(rows[i]);
    if (start > earliestBelow) marks[i] = true;
    earliestBelow = Math.min(earliestBelow, start);
  }
  return marks;
}

// The same marks after lines moved only inside [lo, hi] of `rows`: a line above lo or below hi
// has the same lines below it as before, so only the range is worked out again. `below[i]` is
// the earliest start at or below place i, kept with the marks.
export function differsWithin(marks, below, rows, lo, hi) {
  let earliest = hi + 1 < rows.length ? below[hi + 1] : Infinity;
  for (let i = hi; i >= lo; --i) {
    const start = startOf(rows[i]);
    marks[i] = start > earliest;
    earliest = Math.min(earliest, start);
    below[i] = earliest;
  }
}

// The earliest start at or below each place, for differsWithin.
export function earliestBelow(rows) {
  const below = new Array(rows.length);
  let earliest = Infinity;
  for (let i = rows.length - 1; i >= 0; --i) {
    earliest = Math.min(earliest, startOf(rows[i]));
    below[i] = earliest;
  }
  return below;
}

// The lines sorted by priority, ties by planned start, then by their place in `rows`.
export function byPriority(rows) {
  return rows
    .map((row, i) => ({ row, i }))
    .sort(
      (a, b) =>
        (a.row.FPriority ?? 0) - (b.row.FPriority ?? 0) ||
        startOf(a.row) - startOf(b.row) ||
        a.i - b.i,
    )
    .map((x) => x.row);
}

// Where the timeline begins: the start of the chosen day, or the server's time now when the
// day is today (earlier days begin at their start too: their open work is already due).
export function timelineOrigin(dayMs, serverNowMs) {
  if (serverNowMs != null && serverNowMs >= dayMs && serverNowMs < dayMs + DAY) return serverNowMs;
  return dayMs;
}

// Each line's remaining time laid end to end from `origin` in the shown order: its start, its
// end and whether it ends after its planned end. Lines of different lanes (`laneOf`, the work
// centre when several are shown) are queues of their own, each from `origin`.
export function timeline(rows, origin, laneOf = () => '') {
  const out = new Array(rows.length);
  const at = new Map();
  for (let i = 0; i < rows.length; ++i) {
    const row = rows[i];
    const lane = laneOf(row);
    const from = at.get(lane) ?? origin;
    const remaining = Math.max(0, Number(row.FRemainTime) || 0);
    const duration = remaining * unitMilliseconds(row.FTimeUnit);
    const planEnd = parseStamp(row.FPlanEndDate);
    const end = from + duration;
    out[i] = { start: from, end, planEnd, late: planEnd != null && end > planEnd, lane };
    at.set(lane, end);
  }
  return out;
}

// The same timeline after lines moved only inside [lo, hi]: a line outside the range has the
// same lines before it in its lane, so it starts and ends as before.
export function timelineWithin(plan, rows, origin, laneOf, lo, hi) {
  const at = new Map();
  const lanes = new Set();
  for (let i = lo; i <= hi; ++i) lanes.add(laneOf(rows[i]));
  // Where each lane of the range stands before it: the end of its last line above lo.
  for (let i = lo - 1; i >= 0 && at.size < lanes.size; --i) {
    const lane = plan[i].lane;
    if (lanes.has(lane) && !at.has(lane)) at.set(lane, plan[i].end);
  }
  for (let i = lo; i <= hi; ++i) {
    const row = rows[i];
    const lane = laneOf(row);
    const from = at.get(lane) ?? origin;
    const remaining = Math.max(0, Number(row.FRemainTime) || 0);
    const end = from + remaining * unitMilliseconds(row.FTimeUnit);
    const planEnd = parseStamp(row.FPlanEndDate);
    plan[i] = { start: from, end, planEnd, late: planEnd != null && end > planEnd, lane };
    at.set(lane, end);
  }
}

// Tick steps of the timeline's axis: hours, days, weeks, months (30 days), quarters, years.
const TICK_STEPS = [1, 2, 3, 6, 12, 24, 48, 96, 168, 336, 720, 2160, 8760].map((h) => h * HOUR);

// The ticks of an axis of `width` pixels over [origin, origin + span]: as many as fit without
// their labels overlapping, each { x, label }. A label names the date at midnight (with the
// year when the axis crosses one), else the time of day.
export function axisTicks(origin, span, width) {
  const crossesYear = new Date(origin).getUTCFullYear() !== new Date(origin + span).getUTCFullYear();
  const labelOf = (ms, step) => {
    const d = new Date(ms);
    const midnight = d.getUTCHours() === 0 && d.getUTCMinutes() === 0;
    if (step >= DAY || midnight) {
      const date = formatDate(ms);
      return crossesYear ? date : date.slice(5);
    }
    return `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}`;
  };
  // Room for the widest label and a gap: a date with its year is the longest.
  const room = (crossesYear ? 66 : 40) + 10;
  const step = TICK_STEPS.find((s) => (s / span) * width >= room) ?? TICK_STEPS[TICK_STEPS.length - 1];
  const ticks = [];
  for (let at = Math.ceil(origin / step) * step; at <= origin + span; at += step) {
    const x = ((at - origin) / span) * width;
    if (x > width - room) break; // the last label stays inside the axis
    ticks.push({ x, label: labelOf(at, step) });
  }
  return ticks;
}

// The lines that an order `after` moves out of the order `before` (both lists of the same
// ids): those off one longest run of lines that keep their relative order, which is the
// fewest lines a planner would have to pick up and put elsewhere. A pinned line keeps its
// place and never counts as moved; the others are weighed among themselves. A Set of ids.
export function linesThatMove(before, after, pinned = new Set()) {
  const from = before.filter((id) => !pinned.has(id));
  const to = after.filter((id) => !pinned.has(id));
  const place = new Map(from.map((id, i) => [id, i]));
  const seq = to.map((id) => place.get(id));
  // Longest increasing run of places: tails[k] ends the best run of length k + 1.
  const tails = [];
  const prev = new Array(seq.length).fill(-1);
  for (let i = 0; i < seq.length; ++i) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]] < seq[i]) lo = mid + 1;
      else hi = mid;
    }
    prev[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  }
  const stay = new Set();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = prev[i]) stay.add(to[i]);
  return new Set(to.filter((id) => !stay.has(id)));
}

// Whether `order` is a rearrangement of `ids`: the same ids, each once.
export function sameLines(ids, order) {
  if (!Array.isArray(order) || order.length !== ids.length) return false;
  const left = new Set(ids);
  for (const id of order) if (!left.delete(id)) return false;
  return left.size === 0;
}
