// Two planners on two `serve` processes over one database file: each page hears the other's
// saves through the service's event stream, merges them under its own unsaved moves, and saves
// without a conflict; a stream that drops (its serve restarted) goes on without losing a save.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { CENTRE, DAY } from './fixture.mjs';
import {
  apiRows,
  axeViolations,
  cli,
  launch,
  makeDatabase,
  open,
  ready,
  rowsOf,
  serve,
  shownIds,
  storedPriorities,
} from './harness.mjs';

let browser;

before(async () => {
  browser = await launch();
});

after(async () => {
  await browser?.close();
});

const view = (extra = {}) => ({ date: DAY, workCentre: String(CENTRE), ...extra });

// Two browser contexts (two planners), each with its page open on its own serve.
async function planners(bases, query, body) {
  const contexts = [];
  try {
    const pages = [];
    for (const base of bases) {
      const context = await browser.newContext({ viewport: { width: 1500, height: 900 }, locale: 'en-US' });
      contexts.push(context);
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(String(e)));
      await open(page, base, query);
      pages.push(page);
    }
    await body(pages);
  } finally {
    for (const c of contexts) await c.close();
  }
}

async function moveUp(page, id, places = 1) {
  await page.locator(`#list .vl-row[data-wbinterid="${id}"]`).focus();
  for (let i = 0; i < places; ++i) await page.keyboard.press('Alt+ArrowUp');
}

async function save(page) {
  await page.click('#save');
  await ready(page);
  assert.equal(await page.isVisible('#conflict'), false, 'no conflict');
  assert.match(await page.innerText('#status'), /^Saved/);
}

// The order the stored priorities give the shown lines: by priority, ties by planned start.
function storedOrder(ids, rows, stored) {
  const start = new Map(rows.map((r) => [r.FWBInterID, r.FPlanStartDate ?? '']));
  return [...ids].sort((x, y) => stored.get(x) - stored.get(y) || (start.get(x) < start.get(y) ? -1 : 1));
}

const liveNote = (page) => page.locator('#live-note:not(:empty)');
const noteText = (page) => page.innerText('#live-note');

function moved(ids, from, to) {
  const out = [...ids];
  out.splice(to, 0, ...out.splice(from, 1));
  return out;
}

// A database of its own and two serves on it for `body(db, one, two)`; `spread`: the centre's
// lines saved once, ten apart in the list's order, so that one move writes one line.
async function twoServes(body, spread = false) {
  const { db } = makeDatabase();
  if (spread) {
    const ids = rowsOf(cli(db, ['work-bills', '--date', DAY, '--work-centre', String(CENTRE)])).map((r) => r.FWBInterID);
    cli(db, ['set-priorities'], JSON.stringify(ids.map((id, i) => ({ FWBInterID: id, FPriority: 10 * (i + 1) }))));
  }
  const one = await serve(db);
  const two = await serve(db);
  try {
    await body(db, one, two);
  } finally {
    await one.stop();
    await two.stop();
  }
}

// Waits until the page is ready and shows the lines `want` in that order.
function shows(page, want) {
  return page.waitForFunction((ids) => {
    const shown = [...document.querySelectorAll('#list .vl-row[data-wbinterid]')].map((e) => Number(e.dataset.wbinterid));
    return document.body.dataset.state === 'ready' && shown.join() === ids.join();
  }, want);
}

describe('two planners', () => {
  test("each sees the other's save, keeps its own moves on top and saves them without a conflict", () =>
    twoServes((db, one, two) => planners([one.url, two.url], view(), async ([a, b]) => {
      const start = await shownIds(a);
      assert.deepEqual(await shownIds(b), start);
      const rows = await apiRows(one.url, view());
      // B moves the last line up one place (inside its shift); A moves the second to the top.
      await moveUp(b, start[7]);
      const bMoved = moved(start, 7, 6);
      assert.deepEqual(await shownIds(b), bMoved);
      await moveUp(a, start[1]);
      const aOrder = moved(start, 1, 0);
      await save(a);

      await liveNote(b).waitFor();
      assert.match(await noteText(b), /^local saved \d+ lines of this centre/);
      // Merged: A's order, with B's moved line again after the line it followed.
      const merged = moved(aOrder, 7, 6);
      await shows(b, merged);
      assert.deepEqual(
        await b.$$eval('#list .vl-row.moved', (els) => els.map((e) => Number(e.dataset.wbinterid))),
        [start[7]],
        "only B's own move is unsaved",
      );
      // The rows hold A's saved priorities: B's save expects them.
      const stored = storedPriorities(db, DAY);
      const shownPriorities = await b.$$eval('#list .vl-row', (els) =>
        els.map((e) => [Number(e.dataset.wbinterid), Number(e.querySelector('.prio').textContent)]),
      );
      for (const [id, p] of shownPriorities) assert.equal(p, stored.get(id), `priority shown for ${id}`);

      await save(b);
      assert.deepEqual(storedOrder(merged, rows, storedPriorities(db, DAY)), merged, "both planners' moves are stored");

      // A hears B's save, not its own, and shows what is stored.
      await liveNote(a).waitFor();
      assert.match(await noteText(a), /^local saved \d+ lines of this centre/);
      await shows(a, merged);
      assert.equal(await a.isEnabled('#save'), false, 'nothing of A is unsaved');
      assert.deepEqual([...a.errors, ...b.errors], []);
    }), true));

  test('a save of a line the other planner moved too is left to that planner, with the conflict panel', () =>
    twoServes((db, one, two) => planners([one.url, two.url], view(), async ([a, b]) => {
      // Both move the second line: A up to the top, B down one place. (A's save is the
      // centre's first: it writes most of its lines, the second among them.)
      const start = await shownIds(a);
      await b.locator(`#list .vl-row[data-wbinterid="${start[1]}"]`).focus();
      await b.keyboard.press('Alt+ArrowDown');
      await moveUp(a, start[1]);
      const aOrder = moved(start, 1, 0);
      await save(a);

      const panel = b.getByRole('alertdialog');
      await panel.waitFor();
      assert.match(await panel.innerText(), /You moved lines that local has just saved/);
      assert.deepEqual(await shownIds(b), moved(start, 1, 2), "B's order stays until B chooses");
      await b.click('#conflict-keep');
      await ready(b);
      // B's line goes after the line it followed in B's order.
      const kept = aOrder.filter((id) => id !== start[1]);
      kept.splice(kept.indexOf(start[2]) + 1, 0, start[1]);
      assert.deepEqual(await shownIds(b), kept);
      await save(b);
      assert.deepEqual(storedOrder(kept, await apiRows(two.url, view()), storedPriorities(db, DAY)), kept);
      assert.deepEqual([...a.errors, ...b.errors], []);
    })));
});

describe("the page's own undo", () => {
  test('is told to the other planner, not on the page that made it', () =>
    twoServes((db, one, two) => planners([one.url, two.url], view(), async ([a, b]) => {
      const start = await shownIds(a);
      await moveUp(a, start[1]);
      await save(a);
      await shows(b, moved(start, 1, 0));
      const save0 = (await (await fetch(`${one.url}api/priority-log?line=${start[1]}&limit=1`)).json()).entries[0].save;
      await b.evaluate(() => (document.getElementById('live-note').textContent = ''));
      await a.click(`#list .vl-row[data-wbinterid="${start[1]}"] .log-btn`);
      await a.locator(`#log-body [data-undo-save="${save0}"]`).click();
      await a.locator('#log-result [data-undo-confirm]').click();
      await a.locator('#log-result', { hasText: 'Save undone' }).waitFor();
      await liveNote(b).waitFor();
      await shows(b, start);
      await new Promise((done) => setTimeout(done, 1500)); // A's stream has had the undo too
      assert.equal(await noteText(a), '', "the page's own undo is not told");
      assert.deepEqual([...a.errors, ...b.errors], []);
    }), true));
});

describe('a large save', () => {
  // More lines than the service reads from its log at once: the save comes as several events.
  test('is told once with all its lines, and not at all on the page that made it', async () => {
    const { db } = makeDatabase({ lines: 45000, date: DAY });
    const one = await serve(db);
    const two = await serve(db);
    try {
      const centres = (await (await fetch(`${one.url}api/work-centres`)).json()).rows;
      let centre;
      for (const c of centres) {
        const rows = await apiRows(one.url, { date: DAY, workCentre: String(c.FItemID), notClosed: '1' });
        if (rows.length > 600) {
          centre = c.FItemID;
          break;
        }
      }
      assert.ok(centre, 'a centre of more than 600 lines');
      const query = { date: DAY, workCentre: String(centre), notClosed: '1' };
      await planners([one.url, two.url], query, async ([a, b]) => {
        // The last line to the top: the centre's first save renumbers nearly all of it.
        await a.evaluate(() => {
          const list = document.getElementById('list');
          list.scrollTop = list.scrollHeight;
        });
        const ids = await apiRows(one.url, { ...query, method: '-1' });
        const id = ids[ids.length - 1].FWBInterID;
        await a.locator(`#list .vl-row[data-wbinterid="${id}"]`).waitFor();
        await a.locator(`#list .vl-row[data-wbinterid="${id}"]`).focus();
        await a.keyboard.press('Alt+Home');
        await a.click('#save');
        await ready(a);
        const written = Number(/\d+/.exec(await a.innerText('#status'))[0]);
        assert.ok(written > 500, `${written} lines written`);
        await b.waitForFunction(
          (n) => document.getElementById('live-note').textContent.startsWith(`local saved ${n} lines`),
          written,
        );
        await new Promise((done) => setTimeout(done, 1500)); // A's stream has had its parts too
        assert.equal(await noteText(a), '', "the page's own save is not told");
        assert.equal(await a.isVisible('#conflict'), false);
      });
    } finally {
      await one.stop();
      await two.stop();
    }
  });
});

describe('a dropped stream', () => {
  test('resumes from its last event when its serve comes back, and nothing saved meanwhile is lost', async () => {
    const { db } = makeDatabase();
    let one = await serve(db);
    const two = await serve(db);
    const listen = new URL(one.url).host;
    try {
      await planners([one.url, two.url], view(), async ([a, b]) => {
        const start = await shownIds(a);
        await moveUp(b, start[1]);
        await save(b);
        await liveNote(a).waitFor();
        await ready(a);

        // A's serve goes away; B saves twice meanwhile; A's serve comes back on its port.
        await one.stop();
        await moveUp(b, start[4]);
        await save(b);
        await moveUp(b, start[7]);
        await moveUp(b, start[5], 2);
        await save(b);
        const final = await shownIds(b);
        one = await serve(db, [], listen);

        // The browser reconnects with the last event's id: both saves come on the new stream.
        let metrics = '';
        for (let i = 0; i < 100 && !/orvo_events_sent_total [1-9]/.test(metrics); ++i) {
          await new Promise((done) => setTimeout(done, 200));
          metrics = await (await fetch(`${one.url}metrics`)).text();
        }
        await new Promise((done) => setTimeout(done, 1000)); // a second event, if it comes apart
        metrics = await (await fetch(`${one.url}metrics`)).text();
        assert.match(metrics, /orvo_events_sent_total 2\n/);
        await liveNote(a).waitFor();
        assert.match(await noteText(a), /^local saved \d+ lines of this centre/);
        await shows(a, final);
        assert.deepEqual([...a.errors, ...b.errors], []);
      });
    } finally {
      await one.stop();
      await two.stop();
    }
  });
});

describe('accessibility of the notice', () => {
  let db;
  let one;
  before(async () => {
    ({ db } = makeDatabase());
    one = await serve(db);
  });
  after(() => one?.stop());

  for (const language of ['chs', 'cht', 'en'])
    test(`axe finds no violation in ${language} with another planner's save told`, () =>
      planners([one.url, one.url], view({ language }), async ([a, b]) => {
        await a.setViewportSize({ width: 1366, height: 768 });
        const start = await shownIds(b);
        await moveUp(b, start[2]);
        await b.click('#save');
        await ready(b);
        await liveNote(a).waitFor();
        await ready(a);
        assert.deepEqual(await axeViolations(a), []);
      }));
});
