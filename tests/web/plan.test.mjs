// The screen's computations without a browser: priorities, the marks of lines the service's
// list would put elsewhere, the timeline, the rule of a day, and the texts of the languages.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { textsForTests } from '../../web/js/i18n.js';
import {
  byPriority,
  differsFromList,
  differsWithin,
  earliestBelow,
  formatQuantity,
  linesThatMove,
  moveBlock,
  moveItem,
  orderPriorities,
  parseStamp,
  prioritiesForOrder,
  axisTicks,
  timeline,
  timelineOrigin,
  timelineWithin,
  unitMilliseconds,
  setTimeUnits,
  dayOrNull,
} from '../../web/js/plan.js';

// The service's time units (GET api/meta: timeUnits), as the page has them once it started; the
// client tests keep this copy equal to the service's.
const TIME_UNITS = JSON.parse(readFileSync(new URL('./time_units.json', import.meta.url), 'utf8'));
setTimeUnits(TIME_UNITS);

const line = (id, start, extra = {}) => ({ FWBInterID: id, FPlanStartDate: start, FPriority: 0, ...extra });

describe('differsFromList', () => {
  const cases = [
    { name: 'in start order', starts: ['06:00', '06:00', '14:00'], marks: [false, false, false] },
    { name: 'a later start above an earlier one', starts: ['14:00', '06:00', '22:00'], marks: [true, false, false] },
    // 22:00 stands above both 06:00 and 14:00; 14:00 stands above 06:00.
    { name: 'a line above several earlier ones', starts: ['22:00', '14:00', '06:00'], marks: [true, true, false] },
    { name: 'ties never differ', starts: ['06:00', '06:00'], marks: [false, false] },
    // The database sorts a missing start first: every line with a start above one without differs.
    { name: 'a missing start below', starts: ['06:00', null], marks: [true, false] },
    { name: 'a missing start above', starts: [null, '06:00'], marks: [false, false] },
  ];
  for (const c of cases)
    test(c.name, () => {
      const rows = c.starts.map((s, i) => line(i, s && `2026-03-02T${s}:00`));
      assert.deepEqual(differsFromList(rows), c.marks);
    });
});

describe('orderPriorities', () => {
  const cases = [
    { name: 'an order that already holds keeps every priority', loaded: [1, 2, 5, 9], out: [1, 2, 5, 9] },
    { name: 'no priorities yet: numbered with room between', loaded: [0, 0, 0], out: [10, 20, 30] },
    { name: 'a line moved down fits between its new neighbours', loaded: [20, 30, 10, 40], out: [20, 30, 35, 40] },
    { name: 'a line moved up fits below the first', loaded: [40, 10, 20, 30], out: [5, 10, 20, 30] },
    // 1 and 2 cannot stay: the line above them would need a priority below 1; 3 stays.
    { name: 'no room above: the lines around are numbered again', loaded: [2, 1, 3], out: [1, 2, 3] },
    // Keeping 4 would squeeze three lines into 1, 2 and 3 with no room for a later move: all
    // four are numbered afresh, one line more than the fewest.
    { name: 'no room for three lines: the kept line gives its place up', loaded: [3, 1, 2, 4], out: [10, 20, 30, 40] },
    { name: 'ties are split', loaded: [5, 5, 5], out: [1, 3, 5] },
    { name: 'lines after the last kept one follow it', loaded: [2, 1, 0], out: [2, 12, 22] },
    { name: 'no lines', loaded: [], out: [] },
  ];
  for (const c of cases) test(c.name, () => assert.deepEqual(orderPriorities(c.loaded), c.out));

  test('any order gives strictly increasing priorities of 1 or more', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let round = 0; round < 200; ++round) {
      const loaded = Array.from({ length: Math.floor(random() * 30) }, () => Math.floor(random() * 25) - 2);
      const out = orderPriorities(loaded);
      assert.equal(out.length, loaded.length);
      out.forEach((p, i) => {
        assert.ok(Number.isInteger(p) && p >= 1, `${loaded} -> ${out}`);
        if (i > 0) assert.ok(p > out[i - 1], `${loaded} -> ${out}`);
      });
    }
  });
});

describe('orderPriorities with planned starts', () => {
  const h = (hour) => Date.UTC(2026, 2, 2, hour);
  const cases = [
    // Sorted by (priority, start) the order already holds: nothing changes, ties included.
    { name: 'equal priorities in start order stay', loaded: [1, 1, 1], starts: [h(6), h(14), h(22)], out: [1, 1, 1] },
    // The 22:00 line moved above two earlier ones: it alone takes a lower priority.
    { name: 'a later start moved to the top', loaded: [5, 5, 5], starts: [h(22), h(6), h(14)], out: [2, 5, 5] },
    // Equal starts do not decide: the lower line needs a step.
    { name: 'equal starts need a step', loaded: [3, 3], starts: [h(6), h(6)], out: [1, 3] },
    { name: 'a missing start decides nothing', loaded: [4, 4], starts: [-Infinity, -Infinity], out: [2, 4] },
    { name: 'a moved line takes a number between its neighbours', loaded: [10, 30, 20, 40], starts: [h(1), h(2), h(3), h(4)], out: [10, 15, 20, 40] },
  ];
  for (const c of cases) test(c.name, () => assert.deepEqual(orderPriorities(c.loaded, c.starts), c.out));

  // Whatever was loaded, a save must come back in its order when the list is sorted by priority.
  test('random orders come back by priority', () => {
    let seed = 11;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let round = 0; round < 100; ++round) {
      const n = 2 + Math.floor(random() * 40);
      let rows = Array.from({ length: n }, (_, i) =>
        line(i, random() < 0.1 ? null : `2026-03-02T${String(6 + Math.floor(random() * 3) * 8).padStart(2, '0')}:00:00`, {
          FPriority: Math.floor(random() * 6),
        }),
      );
      for (let move = 0; move < 5; ++move) {
        moveItem(rows, Math.floor(random() * n), Math.floor(random() * n));
        const lines = prioritiesForOrder(rows);
        lines.forEach((l, i) => {
          assert.ok(Number.isInteger(l.FPriority) && (l.FPriority >= 1 || l.FPriority === l.expected));
          rows[i] = { ...rows[i], FPriority: l.FPriority };
        });
        const order = rows.map((r) => r.FWBInterID);
        // Shuffled first, so that the place in the list cannot decide a tie.
        const shuffled = [...rows].sort(() => random() - 0.5);
        assert.deepEqual(byPriority(shuffled).map((r) => r.FWBInterID), order);
      }
    }
  });
});

test('prioritiesForOrder sends every shown line with what was loaded as expected', () => {
  const rows = [line(7, null, { FPriority: 4 }), line(3, null, { FPriority: 0 }), line(9, null, { FPriority: 8 })];
  assert.deepEqual(prioritiesForOrder(rows), [
    { FWBInterID: 7, FPriority: 4, expected: 4 },
    { FWBInterID: 3, FPriority: 6, expected: 0 },
    { FWBInterID: 9, FPriority: 8, expected: 8 },
  ]);
});

test('byPriority sorts by priority, then planned start, then the shown place', () => {
  const rows = [
    line(1, '2026-03-02T14:00:00', { FPriority: 2 }),
    line(2, '2026-03-02T06:00:00', { FPriority: 2 }),
    line(3, '2026-03-02T22:00:00', { FPriority: 1 }),
    line(4, '2026-03-02T06:00:00', { FPriority: 2 }),
  ];
  assert.deepEqual(
    byPriority(rows).map((r) => r.FWBInterID),
    [3, 2, 4, 1],
  );
});

describe('moveItem', () => {
  const cases = [
    { from: 0, to: 2, out: 'bca', moved: true },
    { from: 2, to: 0, out: 'cab', moved: true },
    { from: 1, to: 9, out: 'acb', moved: true }, // past the end: to the last place
    { from: 0, to: -3, out: 'abc', moved: false },
    { from: 1, to: 1, out: 'abc', moved: false },
    { from: 5, to: 0, out: 'abc', moved: false },
  ];
  for (const c of cases)
    test(`${c.from} to ${c.to}`, () => {
      const list = ['a', 'b', 'c'];
      assert.equal(moveItem(list, c.from, c.to), c.moved);
      assert.equal(list.join(''), c.out);
    });
});

// A drag recomputes only the range it moved lines in: it must give what a full pass gives.
test('the marks and the timeline worked out for a moved range match a full pass', () => {
  let seed = 3;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const origin = parseStamp('2026-03-02T00:00:00');
  const laneOf = (r) => r.FWorkCenter;
  const rows = Array.from({ length: 60 }, (_, i) =>
    line(i, random() < 0.1 ? null : `2026-03-02T${String(Math.floor(random() * 24)).padStart(2, '0')}:00:00`, {
      FRemainTime: Math.floor(random() * 200),
      FTimeUnit: 'min',
      FPlanEndDate: '2026-03-02T12:00:00',
      FWorkCenter: ['A', 'B', 'C'][Math.floor(random() * 3)],
    }),
  );
  const marks = differsFromList(rows);
  const below = earliestBelow(rows);
  const plan = timeline(rows, origin, laneOf);
  for (let round = 0; round < 200; ++round) {
    const from = Math.floor(random() * rows.length);
    const to = Math.floor(random() * rows.length);
    moveItem(rows, from, to);
    const [lo, hi] = from < to ? [from, to] : [to, from];
    differsWithin(marks, below, rows, lo, hi);
    timelineWithin(plan, rows, origin, laneOf, lo, hi);
    assert.deepEqual(marks, differsFromList(rows), `round ${round}`);
    assert.deepEqual(plan, timeline(rows, origin, laneOf), `round ${round}`);
  }
});

describe('moveBlock', () => {
  const cases = [
    // The selected lines close up around the lead, which lands where it was sent.
    { name: 'two apart, down', indexes: [1, 3], lead: 1, to: 4, out: 'acefbd', at: 4 },
    { name: 'two apart, up to the top', indexes: [2, 4], lead: 4, to: 0, out: 'ceabdf', at: 1 },
    { name: 'past the end stops at the end', indexes: [0, 1], lead: 0, to: 9, out: 'cdefab', at: 4 },
    { name: 'one line is a plain move', indexes: [2], lead: 2, to: 0, out: 'cabdef', at: 0 },
    { name: 'the lead is moved even when not selected', indexes: [0], lead: 5, to: 0, out: 'afbcde', at: 1 },
  ];
  for (const c of cases)
    test(c.name, () => {
      const list = [...'abcdef'];
      assert.equal(moveBlock(list, c.indexes, c.lead, c.to), c.at);
      assert.equal(list.join(''), c.out);
    });
});

describe('timeline', () => {
  const origin = parseStamp('2026-03-02T06:00:00');
  test('lays the remaining times end to end in each line’s unit and marks the late ones', () => {
    const rows = [
      line(1, null, { FRemainTime: 90, FTimeUnit: '分钟', FPlanEndDate: '2026-03-02T08:00:00' }),
      line(2, null, { FRemainTime: 1.5, FTimeUnit: '小時', FPlanEndDate: '2026-03-02T09:00:00' }),
      line(3, null, { FRemainTime: '0.000000', FTimeUnit: 'hour', FPlanEndDate: null }),
      line(4, null, { FRemainTime: 1, FTimeUnit: '天', FPlanEndDate: '2026-03-03T09:00:00' }),
    ];
    const plan = timeline(rows, origin);
    const hours = (ms) => (ms - origin) / 3600000;
    assert.deepEqual(
      plan.map((p) => [hours(p.start), hours(p.end), p.late]),
      [
        [0, 1.5, false],
        [1.5, 3, false], // ends 09:00, its planned end: not late
        [3, 3, false],
        [3, 27, false],
      ],
    );
    rows[0].FRemainTime = 121;
    assert.deepEqual(
      timeline(rows, origin).map((p) => p.late),
      [true, true, false, true],
    );
  });

  test('lines of different work centres are queues of their own', () => {
    const rows = [
      line(1, null, { FRemainTime: 60, FTimeUnit: 'min', FWorkCenter: 'A' }),
      line(2, null, { FRemainTime: 30, FTimeUnit: 'min', FWorkCenter: 'B' }),
      line(3, null, { FRemainTime: 30, FTimeUnit: 'min', FWorkCenter: 'A' }),
    ];
    const plan = timeline(rows, origin, (r) => r.FWorkCenter);
    assert.deepEqual(
      plan.map((p) => [(p.start - origin) / 60000, (p.end - origin) / 60000]),
      [
        [0, 60],
        [0, 30],
        [60, 90],
      ],
    );
  });

  describe('axisTicks', () => {
    const cases = [
      { name: 'a day by hours', origin: '2026-03-02T00:00:00', days: 1, width: 300, year: false },
      { name: 'a month by days or weeks', origin: '2026-03-02T00:00:00', days: 30, width: 300, year: false },
      { name: 'across a new year', origin: '2026-12-20T00:00:00', days: 30, width: 300, year: true },
      { name: 'half a year on a narrow axis', origin: '2026-03-02T00:00:00', days: 200, width: 140, year: false },
    ];
    for (const c of cases)
      test(c.name, () => {
        const ticks = axisTicks(parseStamp(c.origin), c.days * 86400000, c.width);
        assert.ok(ticks.length >= 1, 'at least one tick');
        // Labels are at most 10 characters of about 6.6 px: never closer than that.
        const widest = Math.max(...ticks.map((t) => t.label.length)) * 6.6;
        for (let i = 1; i < ticks.length; ++i) assert.ok(ticks[i].x - ticks[i - 1].x >= widest, JSON.stringify(ticks));
        assert.ok(ticks.every((t) => t.x >= 0 && t.x + widest <= c.width), JSON.stringify(ticks));
        assert.equal(ticks.some((t) => /^\d{4}-/.test(t.label)), c.year, JSON.stringify(ticks));
      });
  });

  const origins = [
    { name: 'an earlier day starts at its midnight', day: '2026-03-01', now: '2026-03-02T10:15:00', at: '2026-03-01T00:00:00' },
    { name: 'today starts now', day: '2026-03-02', now: '2026-03-02T10:15:00', at: '2026-03-02T10:15:00' },
    { name: 'a later day starts at its midnight', day: '2026-03-03', now: '2026-03-02T10:15:00', at: '2026-03-03T00:00:00' },
  ];
  for (const c of origins)
    test(c.name, () => assert.equal(timelineOrigin(parseStamp(c.day), parseStamp(c.now)), parseStamp(c.at)));
});

test('unitMilliseconds reads a name by the first unit of the rules it matches', () => {
  // A small set of rules in the shape of the service's timeUnits: the order decides ("second"
  // would also begin with "s..." of a later unit), and a name of none is `other`.
  setTimeUnits({
    units: [
      { milliseconds: 1000, contains: ['秒', 'second'], equals: ['s'], prefixes: ['sec'] },
      { milliseconds: 60000, contains: ['分'], equals: [], prefixes: ['min'] },
      { milliseconds: 3600000, contains: ['时', '時', 'hour'], equals: ['h'], prefixes: ['hr'] },
    ],
    other: 60000,
  });
  const cases = [
    ['分钟', 60000],
    ['分鐘', 60000],
    [' Minute ', 60000],
    ['小时', 3600000],
    ['HRS', 3600000],
    ['Hours', 3600000],
    ['Seconds', 1000],
    ['s', 1000],
    ['sx', 60000], // equals is the whole name
    ['\u00a0s', 60000], // only ASCII blanks are trimmed, as the service trims them
    ['天', 60000],
    [null, 60000],
  ];
  try {
    for (const [name, ms] of cases) assert.equal(unitMilliseconds(name), ms, String(name));
    setTimeUnits({ units: [], other: 1000 });
    assert.equal(unitMilliseconds('分钟'), 1000);
  } finally {
    setTimeUnits(TIME_UNITS);
  }
});

test('dayOrNull takes real days within the service range', () => {
  const days = { first: '1753-01-01', last: '9999-12-31' };
  const cases = [
    ['2026-03-02', '2026-03-02'],
    ['2024-02-29', '2024-02-29'],
    ['2000-02-29', '2000-02-29'],
    ['2026-02-30', null],
    ['1900-02-29', null],
    ['2026-13-01', null],
    ['2026-00-01', null],
    ['2026-01-00', null],
    ['1752-12-31', null],
    ['1200-01-01', null],
    ['2026-3-02', null],
    ['2026-03-02T00:00', null],
    ['', null],
    [null, null],
  ];
  for (const [text, day] of cases) assert.equal(dayOrNull(text, days), day, String(text));
  assert.equal(dayOrNull('1200-01-01'), '1200-01-01'); // no range given: the calendar alone
});

test('formatQuantity shows the item decimals', () => {
  assert.equal(formatQuantity(496.71, 2), '496.71');
  assert.equal(formatQuantity(25, 0), '25');
  assert.equal(formatQuantity(2.5, 3), '2.500');
  assert.equal(formatQuantity(null, 2), '');
});

describe('linesThatMove', () => {
  // The fewest lines to pick up and put elsewhere to get from one order to the other; a pinned
  // line stands where it stood and is never one of them.
  const cases = [
    { name: 'the same order', before: [1, 2, 3], after: [1, 2, 3], moves: [] },
    { name: 'one line to the end', before: [1, 2, 3, 4], after: [1, 3, 4, 2], moves: [2] },
    { name: 'the last line to the top', before: [1, 2, 3, 4], after: [4, 1, 2, 3], moves: [4] },
    { name: 'two lines crossing a block', before: [1, 2, 3, 4, 5], after: [3, 4, 5, 2, 1], moves: [1, 2] },
    { name: 'reversed', before: [1, 2, 3], after: [3, 2, 1], count: 2 },
    { name: 'around a pin', before: [1, 2, 3, 4, 5], after: [3, 2, 4, 5, 1], pinned: [2], moves: [1] },
  ];
  for (const c of cases)
    test(c.name, () => {
      const moves = [...linesThatMove(c.before, c.after, new Set(c.pinned || []))].sort();
      if (c.moves) assert.deepEqual(moves, c.moves);
      else assert.equal(moves.length, c.count);
    });
});

describe('languages', () => {
  test('every text exists in every language, with the same placeholders', () => {
    const placeholders = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const code of ['chs', 'cht']) {
      assert.deepEqual(Object.keys(textsForTests[code]).sort(), Object.keys(textsForTests.en).sort(), code);
      for (const [key, text] of Object.entries(textsForTests.en))
        assert.deepEqual(placeholders(textsForTests[code][key]), placeholders(text), `${code} ${key}`);
    }
  });
});
