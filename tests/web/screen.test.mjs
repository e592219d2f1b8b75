// The planner's screen in a real browser, against `orvo-priority serve` on the test plant.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { CENTRE, DAY, OTHER_CENTRE, TEAMS } from './fixture.mjs';
import {
  apiRows,
  axeViolations,
  cli,
  cutLiveStream,
  launch,
  makeDatabase,
  open,
  rowsOf,
  program,
  ready,
  serve,
  shownIds,
  storedPriorities,
  timelineIds,
  withPage,
} from './harness.mjs';

let browser;
let server;
let db;

before(async () => {
  ({ db } = makeDatabase());
  server = await serve(db);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const view = (extra = {}) => ({ date: DAY, workCentre: String(CENTRE), ...extra });

// Moves the line at `from` to `to` by dragging it with the mouse, slowly enough that the list
// follows slot by slot; `during` runs while the button is still down over the target.
async function drag(page, from, to, during) {
  const rows = page.locator('#list .vl-row');
  const a = await rows.nth(from).boundingBox();
  const b = await rows.nth(to).boundingBox();
  await page.mouse.move(a.x + 200, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + 200, b.y + b.height / 2, { steps: 12 });
  if (during) await during();
  await page.mouse.up();
}

function moved(ids, from, to) {
  const out = [...ids];
  out.splice(to, 0, ...out.splice(from, 1));
  return out;
}

describe('the list', () => {
  const cases = [
    { name: 'current priority', query: view() },
    { name: 'remaining time', query: view({ method: '0' }) },
    { name: 'planned end', query: view({ method: '1' }) },
    { name: 'bill date', query: view({ method: '2' }) },
    { name: 'open lines of earlier days', query: view({ notClosed: '1' }) },
    { name: 'one team', query: view({ team: String(TEAMS.b) }) },
    { name: 'another work centre', query: { date: DAY, workCentre: String(OTHER_CENTRE) } },
  ];
  for (const c of cases) {
    test(`shows the service's lines in its order: ${c.name}`, () =>
      withPage(browser, `list ${c.name}`, {}, async (page, errors) => {
        await open(page, server.url, c.query);
        const expected = (await apiRows(server.url, c.query)).map((r) => r.FWBInterID);
        assert.ok(expected.length > 0);
        assert.deepEqual(await shownIds(page), expected);
        assert.deepEqual(await timelineIds(page), expected);
        assert.deepEqual(errors, []);
      }));
  }

  test('the sort keys give different orders on the test plant', async () => {
    // Without this the cases above could pass with a page that ignores the sort key.
    const orders = new Set();
    for (const method of ['-1', '0', '1', '2'])
      orders.add((await apiRows(server.url, view({ method }))).map((r) => r.FWBInterID).join());
    assert.equal(orders.size, 4);
  });

  test('a line shows its numbers with the item decimals and the time unit', () =>
    withPage(browser, 'list cells', {}, async (page) => {
      await open(page, server.url, view());
      const row = page.locator('#list .vl-row[data-wbinterid="103"]');
      const text = await row.innerText();
      // Planned 10, finished 5: remaining 5 pieces; remaining time 0 + 3 x (5 + 1) = 18 minutes.
      assert.match(text, /\b5 件/);
      assert.match(text, /18 分钟/);
      assert.match(text, /03-02 06:00/);
    }));
});

describe('the filter', () => {
  test('a link opens the view it names', () =>
    withPage(browser, 'filter link', {}, async (page) => {
      await open(page, server.url, view({ team: String(TEAMS.a), notClosed: '1', method: '1' }));
      assert.equal(await page.inputValue('#f-date'), DAY);
      assert.equal(await page.inputValue('#f-work-centre'), String(CENTRE));
      assert.equal(await page.inputValue('#f-team'), String(TEAMS.a));
      assert.equal(await page.inputValue('#f-method'), '1');
      assert.equal(await page.isChecked('#f-not-closed'), true);
    }));

  test('changing a control reloads the list and writes the URL', () =>
    withPage(browser, 'filter change', {}, async (page) => {
      await open(page, server.url, view());
      await page.selectOption('#f-method', '0');
      await ready(page);
      await page.selectOption('#f-work-centre', String(OTHER_CENTRE));
      await ready(page);
      const url = new URL(page.url());
      assert.equal(url.searchParams.get('method'), '0');
      assert.equal(url.searchParams.get('workCentre'), String(OTHER_CENTRE));
      assert.equal(url.searchParams.get('date'), DAY);
      const query = { date: DAY, workCentre: String(OTHER_CENTRE), method: '0' };
      assert.deepEqual(await shownIds(page), (await apiRows(server.url, query)).map((r) => r.FWBInterID));
      // The URL alone brings the same view back.
      await page.reload();
      await ready(page);
      assert.equal(await page.inputValue('#f-work-centre'), String(OTHER_CENTRE));
      assert.deepEqual(await shownIds(page), (await apiRows(server.url, query)).map((r) => r.FWBInterID));
    }));

  test('the device filter is a pick list of the devices of the plant', () =>
    withPage(browser, 'filter device', {}, async (page) => {
      await open(page, server.url, view());
      const options = await page.$$eval('#f-device option', (els) => els.map((e) => [e.value, e.textContent]));
      assert.deepEqual(options, [
        ['', 'All devices'],
        ['901', 'M01 压机'],
      ]);
      await page.selectOption('#f-device', '901');
      await ready(page);
      assert.equal(new URL(page.url()).searchParams.get('device'), '901');
      assert.deepEqual(await shownIds(page), [103]);
    }));

  // The service's rule of a day: a link with a day that does not exist, or one the service does
  // not take, opens the service's day instead of a list the service refuses.
  for (const date of ['2026-02-30', '1200-01-01', '2026-3-02'])
    test(`a link with the day ${date} opens the server date`, () =>
      withPage(browser, `filter bad date ${date}`, {}, async (page, errors) => {
        const { date: now } = await (await fetch(`${server.url}api/server-date`)).json();
        await open(page, server.url, view({ date }));
        assert.equal(await page.inputValue('#f-date'), now.slice(0, 10));
        assert.equal(new URL(page.url()).searchParams.get('date'), now.slice(0, 10));
        assert.equal(await page.isVisible('#error'), false);
        assert.deepEqual(errors, []);
      }));

  test('the sort choices and the languages are the service\'s', () =>
    withPage(browser, 'filter choices', {}, async (page) => {
      const meta = await (await fetch(`${server.url}api/meta`)).json();
      await open(page, server.url, view());
      const method = meta.filters.find((f) => f.parameter === 'method');
      assert.deepEqual(
        await page.$$eval('#f-method option', (els) => els.map((e) => e.value)),
        method.choices.map((c) => String(c.value)),
      );
      assert.deepEqual(
        await page.$$eval('#language option', (els) => els.map((e) => e.value)),
        meta.languages.map((l) => l.code),
      );
      // Every shown column's head is labelled (no key shows as itself).
      const heads = await page.$$eval('#list-head [role=columnheader]', (els) => els.map((e) => e.textContent));
      assert.equal(heads.length, meta.columns.length + 3); // the position, the pin and the log besides
      for (const head of heads) assert.doesNotMatch(head, /^col[A-Z]/);
    }));

  // A filter the service names and the form has no control for gets a field of its type, and
  // goes into the URL and the list's request like the others (the service here is told of one
  // it does not have, so only the request is looked at).
  test('a filter of the service without a control of its own gets a field', () =>
    withPage(browser, 'filter new field', {}, async (page) => {
      await page.route('**/api/meta*', async (route) => {
        const response = await route.fetch();
        const meta = await response.json();
        meta.filters.push({
          parameter: 'batch', key: 'FBatch', option: '--batch', type: 'integer', label: 'batch',
          required: false, low: 1, high: 99, default: 0,
        });
        await route.fulfill({ response, json: meta });
      });
      const asked = [];
      page.on('request', (r) => r.url().includes('api/work-bills') && asked.push(new URL(r.url())));
      await open(page, server.url, view({ batch: '7' }));
      assert.equal(await page.inputValue('#filter input[name=batch]'), '7');
      assert.equal(asked.at(-1).searchParams.get('batch'), '7');
      assert.equal(new URL(page.url()).searchParams.get('batch'), '7');
      // Out of its range, the URL's value is left out.
      await open(page, server.url, view({ batch: '500' }));
      assert.equal(await page.inputValue('#filter input[name=batch]'), '');
      assert.equal(asked.at(-1).searchParams.get('batch'), null);
    }));

  test('without a date the server date is chosen', () =>
    withPage(browser, 'filter default date', {}, async (page) => {
      const { date } = await (await fetch(`${server.url}api/server-date`)).json();
      await open(page, server.url, {});
      assert.equal(await page.inputValue('#f-date'), date.slice(0, 10));
      assert.equal(new URL(page.url()).searchParams.get('date'), date.slice(0, 10));
    }));
});

describe('reordering', () => {
  test('Alt+ArrowDown and Alt+ArrowUp move the focused line one place and mark it', () =>
    withPage(browser, 'keyboard', {}, async (page, errors) => {
      await open(page, server.url, view());
      const start = await shownIds(page);
      await page.locator(`#list .vl-row[data-wbinterid="${start[0]}"]`).focus();
      await page.keyboard.press('Alt+ArrowDown');
      await page.keyboard.press('Alt+ArrowDown');
      assert.deepEqual(await shownIds(page), moved(start, 0, 2));
      await page.keyboard.press('Alt+ArrowUp');
      assert.deepEqual(await shownIds(page), moved(start, 0, 1));
      // The focus stays on the moved line, which is marked until saved.
      assert.equal(await page.evaluate(() => document.activeElement.dataset.wbinterid), String(start[0]));
      assert.equal(await page.locator(`#list .vl-row.moved[data-wbinterid="${start[0]}"]`).count(), 1);
      // The first line cannot go higher.
      await page.keyboard.press('Alt+ArrowUp');
      await page.keyboard.press('Alt+ArrowUp');
      assert.deepEqual(await shownIds(page), start);
      assert.equal(await page.isEnabled('#save'), false, 'back in the loaded order: nothing to save');
      assert.deepEqual(errors, []);
    }));

  test('dragging with the mouse moves a line, and the timeline follows while dragging', () =>
    withPage(browser, 'mouse', {}, async (page, errors) => {
      await open(page, server.url, view());
      const start = await shownIds(page);
      let duringDrag;
      await drag(page, 5, 1, async () => {
        duringDrag = await timelineIds(page);
      });
      const expected = moved(start, 5, 1);
      assert.deepEqual(duringDrag, expected);
      assert.deepEqual(await shownIds(page), expected);
      assert.deepEqual(await timelineIds(page), expected);
      assert.equal(await page.locator(`#list .vl-row.moved[data-wbinterid="${start[5]}"]`).count(), 1);
      assert.equal(await page.isEnabled('#save'), true);
      assert.deepEqual(errors, []);
    }));

  test('changing the filter with unsaved moves asks first, and a refusal keeps them', () =>
    withPage(browser, 'filter guard', {}, async (page) => {
      await open(page, server.url, view());
      await page.locator('#list .vl-row').first().focus();
      await page.keyboard.press('Alt+ArrowDown');
      const movedOrder = await shownIds(page);
      const answers = [false, true];
      const asked = [];
      page.on('dialog', async (d) => {
        asked.push(d.type());
        await (answers.shift() ? d.accept() : d.dismiss());
      });
      await page.selectOption('#f-method', '0');
      assert.equal(await page.inputValue('#f-method'), '-1', 'the refused change is undone');
      assert.deepEqual(await shownIds(page), movedOrder);
      await page.selectOption('#f-method', '0');
      await ready(page);
      assert.deepEqual(asked, ['confirm', 'confirm']);
      assert.deepEqual(await shownIds(page), (await apiRows(server.url, view({ method: '0' }))).map((r) => r.FWBInterID));
    }));

  test('a finger moves a line by its grip, and scrolls the list elsewhere', () =>
    withPage(browser, 'touch', { touch: true }, async (page) => {
      await open(page, server.url, view());
      const start = await shownIds(page);
      const cdp = await page.context().newCDPSession(page);
      const swipe = async (x, from, to) => {
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y: from }] });
        for (let i = 1; i <= 10; ++i)
          await cdp.send('Input.dispatchTouchEvent', {
            type: 'touchMove',
            touchPoints: [{ x, y: from + ((to - from) * i) / 10 }],
          });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      };
      const rows = page.locator('#list .vl-row');
      const grip = await rows.nth(4).locator('.grip').boundingBox();
      const target = await rows.nth(1).boundingBox();
      await swipe(grip.x + grip.width / 2, grip.y + grip.height / 2, target.y + target.height / 2);
      assert.deepEqual(await shownIds(page), moved(start, 4, 1));
      // Away from the grip a finger does not move lines.
      const cell = await rows.nth(3).boundingBox();
      await swipe(cell.x + 300, cell.y + cell.height / 2, cell.y - 60);
      assert.deepEqual(await shownIds(page), moved(start, 4, 1));
    }));

  test('Escape during a drag puts the line back', () =>
    withPage(browser, 'drag cancel', {}, async (page) => {
      await open(page, server.url, view());
      const start = await shownIds(page);
      await drag(page, 0, 3, () => page.keyboard.press('Escape'));
      assert.deepEqual(await shownIds(page), start);
    }));
});

describe('saving', () => {
  test('Save stores priorities that follow the shown order, keeps the order and marks what the list will put lower', () =>
    withPage(browser, 'save', {}, async (page, errors) => {
      const before = storedPriorities(db, DAY);
      await open(page, server.url, view());
      const start = await shownIds(page);
      // The last line (a 22:00 start) goes to the top, above lines that start at 06:00.
      await drag(page, start.length - 1, 0);
      const order = await shownIds(page);
      await page.click('#save');
      await ready(page);

      const after = storedPriorities(db, DAY);
      const position = new Map(order.map((id, i) => [id, i]));
      for (let i = 1; i < order.length; ++i)
        assert.ok(after.get(order[i - 1]) < after.get(order[i]), `priority of ${order[i - 1]} below ${order[i]}`);
      for (const [id, p] of before) if (!position.has(id)) assert.equal(after.get(id), p, `line ${id} is not in the view`);

      assert.deepEqual(await shownIds(page), order, 'the page keeps the planner order');
      assert.equal(await page.locator('#list .vl-row.moved').count(), 0);
      assert.equal(await page.isEnabled('#save'), false);
      const differing = await page.$$eval('#list .vl-row.differs', (els) => els.map((e) => Number(e.dataset.wbinterid)));
      assert.deepEqual(differing, [order[0]]);
      assert.match(await page.innerText('#differs'), /start/);

      // The service's list puts the earlier starts first again; the priority view keeps the order.
      await page.click('#view-list');
      await ready(page);
      assert.deepEqual(await shownIds(page), (await apiRows(server.url, view())).map((r) => r.FWBInterID));
      assert.notDeepEqual(await shownIds(page), order);
      await page.click('#view-priority');
      assert.deepEqual(await shownIds(page), order);
      assert.equal(new URL(page.url()).searchParams.get('view'), 'priority');

      // The change log of a line the save changed is one click away.
      const changed = order.find((id) => after.get(id) !== before.get(id));
      await page.click(`#list .vl-row[data-wbinterid="${changed}"] .log-btn`);
      const dialog = page.locator('#log');
      await dialog.locator('td').first().waitFor();
      const text = await dialog.innerText();
      assert.match(text, new RegExp(`${before.get(changed)} → ${after.get(changed)}`));
      assert.match(text, /local/);
      assert.deepEqual(errors, []);
    }));

  test('a line another planner changed makes the save a conflict that writes nothing', () =>
    withPage(browser, 'conflict', {}, async (page, errors) => {
      await cutLiveStream(page);
      await open(page, server.url, view({ method: '1' }));
      const start = await shownIds(page);
      await page.locator(`#list .vl-row[data-wbinterid="${start[2]}"]`).focus();
      await page.keyboard.press('Alt+ArrowUp');
      // Meanwhile another planner stores a new priority for the last line.
      const other = start[start.length - 1];
      cli(db, ['set-priorities'], JSON.stringify([{ FWBInterID: other, FPriority: 77 }]));
      const before = storedPriorities(db, DAY);

      await page.click('#save');
      await ready(page);
      const alert = page.getByRole('alertdialog');
      await alert.waitFor();
      const text = await alert.innerText();
      assert.match(text, new RegExp(`WB-${other}`));
      assert.match(text, /77/);
      assert.deepEqual(storedPriorities(db, DAY), before, 'nothing is written');
      assert.deepEqual(await shownIds(page), moved(start, 2, 1), 'the unsaved order stays');

      await alert.getByRole('button', { name: 'Reload' }).click();
      await ready(page);
      assert.equal(await alert.isVisible(), false);
      assert.deepEqual(await shownIds(page), (await apiRows(server.url, view({ method: '1' }))).map((r) => r.FWBInterID));
      assert.equal(await page.locator('#list .vl-row.moved').count(), 0);
      // The 409 answer itself is the only message in the console.
      assert.deepEqual(errors.filter((e) => !/409/.test(e)), []);
    }));

  test('leaving with unsaved changes asks first, and only then', () =>
    withPage(browser, 'beforeunload', {}, async (page) => {
      const leaving = () =>
        page.evaluate(() => {
          const e = new Event('beforeunload', { cancelable: true });
          window.dispatchEvent(e);
          return e.defaultPrevented;
        });
      await open(page, server.url, view({ method: '2' }));
      assert.equal(await leaving(), false);
      await page.locator('#list .vl-row').first().focus();
      await page.keyboard.press('Alt+ArrowDown');
      assert.equal(await leaving(), true);
      await page.click('#save');
      await ready(page);
      assert.equal(await leaving(), false);
    }));
});

// The order the stored priorities give: by priority, ties by planned start.
function storedOrder(ids, rows, stored) {
  const start = new Map(rows.map((r) => [r.FWBInterID, r.FPlanStartDate ?? '']));
  return [...ids].sort((x, y) => stored.get(x) - stored.get(y) || (start.get(x) < start.get(y) ? -1 : 1));
}

// Holds the page's saves until release() is called.
async function holdSaves(page) {
  const held = [];
  await page.route('**/api/priorities*', (route) => held.push(route));
  return {
    count: () => held.length,
    release: async () => {
      while (!held.length) await page.waitForTimeout(20);
      for (const r of held.splice(0)) await r.continue();
    },
  };
}

const focusLine = (page, id) => page.locator(`#list .vl-row[data-wbinterid="${id}"]`).focus();
const focusedId = (page) => page.evaluate(() => Number(document.activeElement?.dataset?.wbinterid));
const statusNumber = async (page) => Number(/\d+/.exec(await page.innerText('#status'))?.[0]);

describe('saving while working on', () => {
  let own;
  let ownServer;
  // Each test here writes priorities: each gets a database of its own.
  async function fresh() {
    await ownServer?.stop();
    own = makeDatabase();
    ownServer = await serve(own.db);
    return ownServer.url;
  }
  after(() => ownServer?.stop());

  test('a save sends the order at the click; moves made meanwhile stay unsaved and save without a conflict', () =>
    withPage(browser, 'save during moves', {}, async (page, errors) => {
      const base = await fresh();
      await open(page, base, view({ method: '1' }));
      const start = await shownIds(page);
      const rows = await apiRows(base, view({ method: '1' }));
      await focusLine(page, start[0]);
      await page.keyboard.press('Alt+ArrowDown');
      const atClick = await shownIds(page);
      const gate = await holdSaves(page);
      await page.click('#save');
      await page.waitForFunction(() => document.body.dataset.state === 'saving');
      assert.equal(await page.isEnabled('#undo'), false, 'Undo waits for the answer');
      await focusLine(page, atClick[4]);
      for (let i = 0; i < 3; ++i) await page.keyboard.press('Alt+ArrowUp');
      const later = await shownIds(page);
      assert.deepEqual(later, moved(atClick, 4, 1));
      await gate.release();
      await ready(page);
      await page.unroute('**/api/priorities*');

      const stored = storedPriorities(own.db, DAY);
      assert.deepEqual(storedOrder(atClick, rows, stored), atClick, 'the database holds the order at the click');
      assert.deepEqual(await shownIds(page), later, 'the later move is still shown');
      assert.equal(await page.isEnabled('#save'), true, 'the later move is not saved yet');
      assert.deepEqual(
        await page.$$eval('#list .vl-row.moved', (els) => els.map((e) => Number(e.dataset.wbinterid))),
        [atClick[4]],
      );
      // Shown priorities are those stored.
      const shown = await page.$$eval('#list .vl-row', (els) =>
        els.map((e) => [Number(e.dataset.wbinterid), Number(e.querySelector('.prio').textContent)]),
      );
      for (const [id, p] of shown) assert.equal(p, stored.get(id), `priority shown for ${id}`);

      await page.click('#save');
      await ready(page);
      assert.equal(await page.isVisible('#conflict'), false, 'no conflict on lines only this planner touched');
      assert.deepEqual(storedOrder(later, rows, storedPriorities(own.db, DAY)), later);
      assert.deepEqual(errors, []);
    }));

  test('a list loaded while a save is on its way is not marked by the save', () =>
    withPage(browser, 'save then filter', {}, async (page, errors) => {
      const base = await fresh();
      await open(page, base, view());
      await focusLine(page, (await shownIds(page))[0]);
      await page.keyboard.press('Alt+ArrowDown');
      const gate = await holdSaves(page);
      await page.click('#save');
      page.once('dialog', (d) => d.accept()); // the moves are not saved yet: discard them here
      await page.selectOption('#f-method', '0');
      await page.waitForFunction(() => document.body.dataset.state === 'ready');
      await gate.release();
      await page.waitForFunction(() => /Saved/.test(document.getElementById('status').textContent));
      await ready(page);
      assert.deepEqual(await shownIds(page), (await apiRows(base, view({ method: '0' }))).map((r) => r.FWBInterID));
      assert.equal(await page.isEnabled('#save'), false, 'the new list has no unsaved moves');
      assert.equal(await page.locator('#list .vl-row.moved').count(), 0);
      assert.deepEqual(errors, []);
    }));

  test('a saved order that the service lists otherwise is what the page shows after a reload', () =>
    withPage(browser, 'saved order reload', {}, async (page, errors) => {
      const base = await fresh();
      await open(page, base, view());
      const start = await shownIds(page);
      // The last line (a 22:00 start) goes to the top, above lines that start at 06:00.
      await drag(page, start.length - 1, 0);
      const order = await shownIds(page);
      await page.click('#save');
      await ready(page);
      assert.equal(new URL(page.url()).searchParams.get('view'), 'priority');
      assert.match(await page.innerText('#differs'), /by priority/);
      await page.reload();
      await ready(page);
      assert.deepEqual(await shownIds(page), order);
      // The browser keeps the view for a link that does not name one.
      await open(page, base, view());
      assert.deepEqual(await shownIds(page), order);
      assert.equal(await page.getAttribute('#view-priority', 'aria-pressed'), 'true');
      assert.deepEqual(errors, []);
    }));

  test('a save writes only the lines whose priority must change, and says how many', () =>
    withPage(browser, 'few lines', {}, async (page) => {
      const base = await fresh();
      await open(page, base, view({ view: 'priority' }));
      const before = storedPriorities(own.db, DAY);
      const start = await shownIds(page);
      // The first line to the bottom: it alone needs a new priority (above the last line's).
      await drag(page, 0, start.length - 1);
      await page.click('#save');
      await ready(page);
      const first = storedPriorities(own.db, DAY);
      const changed = [...first].filter(([id, p]) => before.get(id) !== p).map(([id]) => id);
      assert.deepEqual(changed, [start[0]]);
      assert.equal(await statusNumber(page), 1);
      // A move that does need several lines changed says how many it wrote.
      await focusLine(page, (await shownIds(page))[1]);
      await page.keyboard.press('Alt+ArrowDown');
      const order = await shownIds(page);
      await page.click('#save');
      await ready(page);
      const now = storedPriorities(own.db, DAY);
      assert.equal(await statusNumber(page), [...now].filter(([id, p]) => first.get(id) !== p).length);
      assert.deepEqual(storedOrder(order, await apiRows(base, view()), now), order);
    }));

  test('a conflict on many lines is summarised, and keeping the moves places them again', () =>
    withPage(browser, 'conflict panel', {}, async (page, errors) => {
      await page.setViewportSize({ width: 1366, height: 768 });
      await cutLiveStream(page);
      const base = await fresh();
      await open(page, base, view({ method: '1' }));
      const start = await shownIds(page);
      await focusLine(page, start[2]);
      await page.keyboard.press('Alt+ArrowUp');
      // Another planner changes seven of the other lines meanwhile.
      const others = start.filter((id) => id !== start[2]);
      cli(own.db, ['set-priorities'], JSON.stringify(others.map((id, i) => ({ FWBInterID: id, FPriority: 50 + i }))));
      await page.click('#save');
      await ready(page);
      const panel = page.getByRole('alertdialog');
      await panel.waitFor();
      assert.match(await page.innerText('#conflict-title'), /7/);
      await page.locator('#conflict-who:not(:empty)').waitFor();
      assert.match(await page.innerText('#conflict-who'), /Changed by: \S+/);
      assert.equal(await page.locator('#conflict-lines li').count(), 3);
      assert.equal(await page.locator('#conflict-more li').count(), 4);
      const box = await panel.boundingBox();
      assert.ok(box.height < 768 / 3, `panel ${box.height}px high`);
      assert.ok((await page.locator('#list').boundingBox()).height > 200);

      await page.click('#conflict-keep');
      await ready(page);
      const fresh1 = (await apiRows(base, view({ method: '1' }))).map((r) => r.FWBInterID);
      const expected = fresh1.filter((id) => id !== start[2]);
      expected.splice(expected.indexOf(start[0]) + 1, 0, start[2]);
      // The moved line follows the line it followed before: start[0] (start[1] went below it).
      assert.deepEqual(await shownIds(page), expected);
      await page.click('#save');
      await ready(page);
      assert.equal(await page.isVisible('#conflict'), false);
      assert.match(await page.innerText('#status'), /^Saved/);
      assert.deepEqual(errors.filter((e) => !/409/.test(e)), []);
    }));

  const unreachable = [
    { locale: 'en-US', text: /Could not reach the service\. Your order is kept; Save again\./ },
    { locale: 'zh-CN', text: /无法连接服务。您的顺序已保留，请再次保存。/ },
  ];
  for (const c of unreachable)
    test(`a save that cannot reach the service says so in the page's language (${c.locale})`, () =>
      withPage(browser, `unreachable ${c.locale}`, { locale: c.locale }, async (page) => {
        await open(page, server.url, view());
        await page.route('**/api/priorities*', (route) => route.abort('connectionrefused'));
        await focusLine(page, (await shownIds(page))[0]);
        await page.keyboard.press('Alt+ArrowDown');
        const order = await shownIds(page);
        await page.click('#save');
        await ready(page);
        const text = await page.innerText('#error');
        assert.match(text, c.text);
        assert.doesNotMatch(text, /fetch/i);
        assert.deepEqual(await shownIds(page), order);
        assert.equal(await page.isEnabled('#save'), true);
      }));
});

describe('Back and Forward', () => {
  test('step through filter changes, and ask first when moves are unsaved', () =>
    withPage(browser, 'history', {}, async (page) => {
      await open(page, server.url, view());
      await page.selectOption('#f-method', '0');
      await ready(page);
      await page.selectOption('#f-work-centre', String(OTHER_CENTRE));
      await ready(page);
      await page.goBack();
      await ready(page);
      assert.equal(await page.inputValue('#f-work-centre'), String(CENTRE));
      assert.equal(await page.inputValue('#f-method'), '0');
      assert.deepEqual(await shownIds(page), (await apiRows(server.url, view({ method: '0' }))).map((r) => r.FWBInterID));
      await page.goBack();
      await ready(page);
      assert.equal(await page.inputValue('#f-method'), '-1');

      await focusLine(page, (await shownIds(page))[0]);
      await page.keyboard.press('Alt+ArrowDown');
      const order = await shownIds(page);
      const asked = [];
      page.once('dialog', (d) => {
        asked.push(d.type());
        d.dismiss();
      });
      await page.goForward();
      await page.waitForTimeout(200);
      assert.deepEqual(asked, ['confirm']);
      assert.deepEqual(await shownIds(page), order, 'a refusal keeps the moves');
      assert.equal(new URL(page.url()).searchParams.get('method'), '-1');
    }));
});

describe('by keyboard', () => {
  let kb;
  let kbServer;
  before(async () => {
    kb = makeDatabase();
    kbServer = await serve(kb.db);
  });
  after(() => kbServer?.stop());

  test('the list is one Tab stop, tabbing in keeps it scrolled to the left, and Enter opens the log', () =>
    withPage(browser, 'tab stop', {}, async (page, errors) => {
      await page.setViewportSize({ width: 1366, height: 768 });
      await open(page, kbServer.url, view());
      const ids = await shownIds(page);
      assert.equal(await page.getAttribute('#list', 'aria-rowcount'), String(ids.length + 1));
      await page.focus('.keys summary'); // the last control before the list
      await page.keyboard.press('Tab');
      assert.equal(await focusedId(page), ids[0]);
      assert.equal(await page.$eval('#list', (el) => el.scrollLeft), 0);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await focusedId(page), ids[2]);
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.getElementById('list').contains(document.activeElement)), false);
      // Back into the list: the line that had the focus has it again.
      await page.keyboard.press('Shift+Tab');
      assert.equal(await focusedId(page), ids[2]);
      await page.keyboard.press('Enter');
      await page.locator('#log[open]').waitFor();
      assert.match(await page.innerText('#log-title'), new RegExp(`WB-${ids[2]}`));
      assert.deepEqual(errors, []);
    }));

  test('moves to the top, the bottom, by a page and to a typed position, each announced', () =>
    withPage(browser, 'keyboard moves', {}, async (page) => {
      await open(page, kbServer.url, view());
      const ids = await shownIds(page);
      const n = ids.length;
      await focusLine(page, ids[2]);
      await page.keyboard.press('Alt+End');
      let order = moved(ids, 2, n - 1);
      assert.deepEqual(await shownIds(page), order);
      assert.equal(await focusedId(page), ids[2]);
      await page.waitForFunction((n) => /moved to position (\d+) of (\d+)/.test(document.getElementById('announce').textContent), n);
      assert.match(await page.innerText('#announce'), new RegExp(`WB-${ids[2]}.* moved to position ${n} of ${n}`));
      await page.keyboard.press('Alt+Home');
      order = moved(order, n - 1, 0);
      assert.deepEqual(await shownIds(page), order);
      await page.keyboard.press('Alt+PageDown'); // the list shows every line: a page is the end
      order = moved(order, 0, n - 1);
      assert.deepEqual(await shownIds(page), order);
      page.once('dialog', (d) => d.accept('2'));
      await page.keyboard.press('Alt+P');
      order = moved(order, n - 1, 1);
      assert.deepEqual(await shownIds(page), order);
      assert.equal(await focusedId(page), ids[2]);
      await page.waitForFunction(() => /position 2 of/.test(document.getElementById('announce').textContent));
      // The moved mark has words, not only a sign.
      assert.match(await page.locator(`#list .vl-row[data-wbinterid="${ids[2]}"] .moved-mark`).innerText(), /moved, not saved/);
      // After Save the focus is still on the line.
      await page.click('#save');
      await ready(page);
      assert.equal(await focusedId(page), ids[2]);
      await page.waitForFunction(() => /Saved/.test(document.getElementById('announce').textContent));
    }));
});

describe('several lines at once', () => {
  let own;
  let ownServer;
  before(async () => {
    own = makeDatabase();
    ownServer = await serve(own.db);
  });
  after(() => ownServer?.stop());

  test('lines chosen with Ctrl+click move together by keys, and are saved together', () =>
    withPage(browser, 'select keys', {}, async (page) => {
      await open(page, ownServer.url, view());
      const ids = await shownIds(page);
      const row = (id) => page.locator(`#list .vl-row[data-wbinterid="${id}"] .wb`);
      await row(ids[1]).click({ modifiers: ['Control'] });
      await row(ids[4]).click({ modifiers: ['Control'] });
      assert.equal(await page.locator('#list .vl-row[aria-selected="true"]').count(), 2);
      await focusLine(page, ids[4]);
      await page.keyboard.press('Alt+End');
      const expected = [...ids.filter((id) => id !== ids[1] && id !== ids[4]), ids[1], ids[4]];
      assert.deepEqual(await shownIds(page), expected);
      await page.waitForFunction(() => /2 lines moved to position/.test(document.getElementById('announce').textContent));
      assert.equal(await page.locator('#list .vl-row.moved').count(), 2);
      await page.click('#save');
      await ready(page);
      assert.deepEqual(storedOrder(expected, await apiRows(ownServer.url, view()), storedPriorities(own.db, DAY)), expected);
    }));

  test('Shift+ArrowDown chooses a run that a drag moves together, and Escape puts it back', () =>
    withPage(browser, 'select drag', {}, async (page) => {
      await open(page, ownServer.url, view());
      const ids = await shownIds(page);
      await focusLine(page, ids[0]);
      await page.keyboard.press('Shift+ArrowDown');
      await page.keyboard.press('Shift+ArrowDown');
      assert.equal(await page.locator('#list .vl-row[aria-selected="true"]').count(), 3);
      await drag(page, 1, 3, () => page.keyboard.press('Escape'));
      assert.deepEqual(await shownIds(page), ids, 'Escape puts every chosen line back');
      await drag(page, 1, 6);
      // The run keeps its order, the dragged line (the run's second) lands on row 6.
      const rest = ids.slice(3);
      assert.deepEqual(await shownIds(page), [...rest.slice(0, 5), ids[0], ids[1], ids[2], ...rest.slice(5)]);
    }));
});

describe('by keyboard on a long list', () => {
  let big;
  let bigServer;
  const query = { date: '2026-03-02', notClosed: '1' };
  before(async () => {
    big = makeDatabase({ lines: 20000, date: query.date });
    bigServer = await serve(big.db);
  });
  after(() => bigServer?.stop());

  test('the focus stays on a line through PageDown, PageUp, End, Home and a scroll away', () =>
    withPage(browser, 'long keyboard', {}, async (page) => {
      await open(page, bigServer.url, query);
      const ids = (await apiRows(bigServer.url, query)).map((r) => r.FWBInterID);
      await focusLine(page, ids[0]);
      const pages = [];
      for (const key of ['PageDown', 'PageDown', 'PageDown', 'PageUp']) {
        await page.keyboard.press(key);
        const id = await focusedId(page);
        assert.ok(Number.isInteger(id), `focus after ${key} is on a line`);
        pages.push(ids.indexOf(id));
      }
      assert.ok(pages[0] > 5 && pages[1] === 2 * pages[0] && pages[2] === 3 * pages[0] && pages[3] === 2 * pages[0], String(pages));
      await page.keyboard.press('End');
      assert.equal(await focusedId(page), ids[ids.length - 1]);
      await page.keyboard.press('Home');
      assert.equal(await focusedId(page), ids[0]);
      // Scrolled far away with the wheel, the focused line keeps the focus and keys still work.
      await page.$eval('#list', (el) => (el.scrollTop = el.scrollHeight / 2));
      await page.waitForTimeout(100);
      assert.equal(await focusedId(page), ids[0]);
      await page.keyboard.press('ArrowDown');
      assert.equal(await focusedId(page), ids[1]);
      // Alt+End moves the line to the very end in one key.
      await page.keyboard.press('Alt+End');
      assert.equal(await focusedId(page), ids[1]);
      const last = await page.$$eval('#list .vl-row', (els) => els.map((e) => Number(e.dataset.wbinterid)).pop());
      assert.equal(last, ids[1]);
    }));
});

describe('at 1366 by 768', () => {
  const small = async (page) => page.setViewportSize({ width: 1366, height: 768 });

  test('the identifying columns and the log button stay in view while the list scrolls sideways', () =>
    withPage(browser, 'sticky columns', {}, async (page) => {
      await small(page);
      await open(page, server.url, view());
      const list = await page.locator('#list').boundingBox();
      await page.$eval('#list', (el) => (el.scrollLeft = el.scrollWidth));
      await page.waitForTimeout(100);
      assert.ok((await page.$eval('#list', (el) => el.scrollLeft)) > 200, 'the list is wider than its box');
      const row = page.locator('#list .vl-row').first();
      for (const cell of ['.pos', '.wb', '.op', '.item', '.log-btn']) {
        const box = await row.locator(cell).boundingBox();
        assert.ok(box.x >= list.x - 1 && box.x + box.width <= list.x + list.width + 1, `${cell} at ${box.x}, list ${list.x}..${list.x + list.width}`);
      }
      // Every time column names its unit.
      const text = await page.locator('#list .vl-row[data-wbinterid="103"]').innerText();
      assert.equal(text.match(/分钟/g)?.length, 3, text);
      // A header cut short still has its whole name.
      for (const header of await page.$$('#list-head [role=columnheader]'))
        assert.equal(await header.getAttribute('title'), (await header.innerText()).trim());
    }));

  test('the column chooser hides a column, and the browser keeps the choice', () =>
    withPage(browser, 'columns', {}, async (page) => {
      await small(page);
      await open(page, server.url, view());
      await page.click('.columns summary');
      await page.getByRole('checkbox', { name: 'Model' }).uncheck();
      assert.doesNotMatch(await page.innerText('#list-head'), /Model/);
      assert.equal(await page.getByRole('checkbox', { name: 'Work bill' }).count(), 0, 'identifying columns stay');
      await page.reload();
      await ready(page);
      assert.doesNotMatch(await page.innerText('#list-head'), /Model/);
      assert.match(await page.innerText('#list-head'), /Remaining run/);
    }));

  test('the timeline: a queue per work centre, ticks apart, ends off the axis as arrows, a legend and a text form', () =>
    withPage(browser, 'timeline', {}, async (page) => {
      await small(page);
      // Both work centres, with the open line of the day before.
      await open(page, server.url, { date: DAY, notClosed: '1' });
      const rows = await apiRows(server.url, { date: DAY, notClosed: '1' });
      const bar = async (id) => page.locator(`#timeline .tl-row[data-wbinterid="${id}"] .tl-bar`).boundingBox();
      const first = rows.find((r) => r.FWorkCenter === rows[0].FWorkCenter);
      const other = rows.find((r) => r.FWorkCenter !== rows[0].FWorkCenter);
      assert.ok(other, 'two work centres are shown');
      assert.ok(Math.abs((await bar(other.FWBInterID)).x - (await bar(first.FWBInterID)).x) < 2, 'each centre starts at the axis');
      // Tick labels never overlap.
      const ticks = await page.$$eval('#timeline .tl-tick', (els) => els.map((e) => e.getBoundingClientRect()).map((r) => [r.left, r.right]));
      assert.ok(ticks.length >= 2);
      for (let i = 1; i < ticks.length; ++i) assert.ok(ticks[i][0] >= ticks[i - 1][1], JSON.stringify(ticks));
      // Line 109 was planned to end the day before: an arrow at the axis's start.
      assert.equal(await page.locator('#timeline .tl-row[data-wbinterid="109"] .tl-plan-end.before').count(), 1);
      // Late lines carry a sign, not only a colour; the legend names each.
      assert.equal(await page.locator('#timeline .tl-row[data-wbinterid="109"] .tl-bar').innerText(), '!');
      assert.match(await page.innerText('.tl-legend'), /ends after its planned end/);
      assert.equal(await page.getAttribute('#timeline', 'role'), 'figure');
      assert.match(await page.innerText('#timeline-summary'), new RegExp(`${rows.length} lines in 2 work-centre queues`));
    }));
});

describe('the note above the list at 1366 by 768', () => {
  // The longest notes: the order differs from the service's list, and the saved order shown by
  // priority, each with the status of a save beside it.
  for (const language of ['chs', 'cht', 'en'])
    test(`is shown whole, beside the controls or under them: ${language}`, () =>
      withPage(browser, `note ${language}`, {}, async (page) => {
        await page.setViewportSize({ width: 1366, height: 768 });
        await open(page, server.url, view({ language }));
        const listTop = (await page.locator('#list').boundingBox()).y;
        const whole = async (when) => {
          const note = await page.$eval('#differs', (el) => ({
            text: el.innerText,
            cut: el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1,
            ellipsis: getComputedStyle(el).textOverflow === 'ellipsis' && getComputedStyle(el).overflow !== 'visible',
            right: el.getBoundingClientRect().right,
          }));
          assert.ok(note.text.length > 20, `${when}: a note is shown`);
          assert.equal(note.cut, false, `${when}: the note is cut: ${note.text}`);
          assert.equal(note.ellipsis, false, `${when}: the note may end in an ellipsis`);
          assert.ok(note.right <= 1366, `${when}: the note runs off the page`);
          // The note and the controls beside it keep most of the list on the screen.
          assert.ok((await page.locator('#list').boundingBox()).y <= listTop + 40, `${when}: the note pushed the list down`);
          const list = await page.locator('#list').boundingBox();
          for (const cell of ['.pos', '.wb', '.op', '.item']) {
            const box = await page.locator(`#list .vl-row >> nth=0 >> ${cell}`).boundingBox();
            assert.ok(box.x >= list.x - 1 && box.x + box.width <= list.x + list.width + 1, `${when}: ${cell} out of view`);
          }
        };
        const start = await shownIds(page);
        await drag(page, start.length - 1, 0);
        await whole('after a move');
        await page.click('#save');
        await ready(page);
        await whole('after the save');
        // The save's status stays beside the note of the next move.
        await drag(page, start.length - 1, 0);
        assert.notEqual(await page.innerText('#status'), '', 'the status of the save is still shown');
        await whole('after a move once saved');
      }));
});

describe('the pick lists at 1366 by 768', () => {
  let own;
  let ownServer;
  before(async () => {
    // The generated plant's centres carry their department: the longest names of the demo data.
    own = makeDatabase({ lines: 3000, date: '2026-03-02' });
    ownServer = await serve(own.db);
  });
  after(() => ownServer?.stop());

  for (const language of ['en', 'chs']) {
    test(`show every entry whole: ${language}`, () =>
      withPage(browser, `pick lists ${language}`, {}, async (page) => {
        await page.setViewportSize({ width: 1366, height: 768 });
        await open(page, ownServer.url, { date: '2026-03-02', language });
        const cut = await page.$$eval('#filter select', (selects) =>
          selects.flatMap((s) => {
            const style = getComputedStyle(s);
            const pen = document.createElement('canvas').getContext('2d');
            pen.font = `${style.fontSize} ${style.fontFamily}`;
            // The room for the text: the box less its padding, border and arrow.
            const room = s.clientWidth - 24;
            return [...s.options].filter((o) => pen.measureText(o.text).width > room).map((o) => `${s.id}: ${o.text}`);
          }),
        );
        assert.deepEqual(cut, []);
        const centre = page.locator('#f-work-centre');
        await centre.selectOption({ index: 1 });
        await ready(page);
        assert.equal(await centre.getAttribute('title'), await centre.evaluate((s) => s.selectedOptions[0].text));
      }));
  }
});

describe('accessibility', () => {
  let own;
  let ownServer;
  before(async () => {
    own = makeDatabase();
    ownServer = await serve(own.db);
  });
  after(() => ownServer?.stop());

  for (const [round, language] of ['chs', 'cht', 'en'].entries())
    test(`axe finds no violation in ${language}: at start, after a move, with the log and with a conflict`, () =>
      withPage(browser, `axe ${language}`, {}, async (page) => {
        await page.setViewportSize({ width: 1366, height: 768 });
        await open(page, ownServer.url, view({ language }));
        const check = async (when) => assert.deepEqual(await axeViolations(page), [], when);
        await check('at start');
        const ids = await shownIds(page);
        await focusLine(page, ids[1]);
        await page.keyboard.press('Alt+ArrowUp');
        await check('after a move');
        await page.keyboard.press('Enter');
        await page.locator('#log[open]').waitFor();
        await page.locator('#log-body :is(table, p)').first().waitFor();
        await check('with the log');
        await page.keyboard.press('Escape');
        cli(own.db, ['set-priorities'], JSON.stringify(ids.map((id, i) => ({ FWBInterID: id, FPriority: 100 * (round + 1) + i }))));
        await page.click('#save');
        await ready(page);
        await page.locator('#conflict:not([hidden])').waitFor();
        await check('with a conflict');
      }));
});

describe('languages', () => {
  const cases = [
    { locale: 'zh-CN', save: '保存', lang: 'zh-Hans' },
    { locale: 'zh-TW', save: '儲存', lang: 'zh-Hant' },
    { locale: 'en-US', save: 'Save', lang: 'en' },
  ];
  for (const c of cases) {
    test(`the browser's language ${c.locale} chooses the page's`, () =>
      withPage(browser, `language ${c.locale}`, { locale: c.locale }, async (page, errors) => {
        await open(page, server.url, view());
        assert.equal(await page.getByRole('button', { name: c.save, exact: true }).count(), 1);
        assert.equal(await page.getAttribute('html', 'lang'), c.lang);
        assert.deepEqual(errors, []);
      }));
  }

  // A browser that asks for none of the languages gets the service's (its property string's
  // Language, else cht), the one its answers come in.
  test('a browser of another language gets the service\'s', () =>
    withPage(browser, 'language of the service', { locale: 'fr-FR' }, async (page, errors) => {
      const meta = await (await fetch(`${server.url}api/meta`)).json();
      const own = meta.languages.find((l) => l.code === meta.defaultLanguage);
      await open(page, server.url, view());
      assert.equal(await page.getAttribute('html', 'lang'), own.tag);
      assert.equal(new URL(page.url()).searchParams.get('language'), own.code);
      assert.deepEqual(errors, []);
    }));

  test('the switch changes every text, and the URL keeps the choice', () =>
    withPage(browser, 'language switch', {}, async (page, errors) => {
      await open(page, server.url, view());
      const english = await page.innerText('body');
      await page.selectOption('#language', 'cht');
      assert.equal(await page.innerText('#save'), '儲存');
      assert.equal(new URL(page.url()).searchParams.get('language'), 'cht');
      assert.match(await page.innerText('#list-head'), /優先級/);
      assert.notEqual(await page.innerText('body'), english);
      await page.reload();
      await ready(page);
      assert.equal(await page.innerText('#save'), '儲存');
      await page.selectOption('#language', 'chs');
      assert.equal(await page.innerText('#save'), '保存');
      assert.deepEqual(errors, []);
    }));
});

describe('a long list', () => {
  let big;
  let bigServer;
  const query = { date: '2026-03-02', notClosed: '1' };

  before(async () => {
    // Every open line of this plant is a save body of about 2 MB.
    big = makeDatabase({ lines: 100000, date: query.date });
    bigServer = await serve(big.db);
  });
  after(() => bigServer?.stop());

  test('draws only the rows in view, and reaches and moves the last line', () =>
    withPage(browser, 'long list', {}, async (page, errors) => {
      const expected = (await apiRows(bigServer.url, query)).map((r) => r.FWBInterID);
      assert.ok(expected.length >= 5000, `${expected.length} lines`);
      await open(page, bigServer.url, query);
      assert.ok((await page.locator('#list .vl-row').count()) < 100);
      assert.deepEqual((await shownIds(page)).slice(0, 5), expected.slice(0, 5));

      await page.$eval('#list', (el) => (el.scrollTop = el.scrollHeight));
      const last = expected[expected.length - 1];
      const row = page.locator(`#list .vl-row[data-wbinterid="${last}"]`);
      await row.waitFor();
      assert.ok((await page.locator('#list .vl-row').count()) < 100);
      assert.deepEqual((await shownIds(page)).slice(-3), expected.slice(-3));
      await row.focus();
      await page.keyboard.press('Alt+ArrowUp');
      assert.deepEqual((await shownIds(page)).slice(-2), [last, expected[expected.length - 2]]);
      // The whole list can be saved.
      await page.click('#save');
      await ready(page);
      assert.match(await page.innerText('#status'), /^Saved: \d+ lines changed/, await page.innerText('#error'));
      assert.equal(await page.isVisible('#error'), false);
      assert.deepEqual(errors, []);
    }));
});

describe('a list whose save the service would refuse', () => {
  let own;
  let ownServer;
  let long;
  let short;
  const day = '2026-03-02';
  const longQuery = { date: day, notClosed: '1' };
  let shortQuery;

  before(async () => {
    own = makeDatabase({ lines: 3000, date: day });
    long = rowsOf(cli(own.db, ['work-bills', '--date', day, '--not-closed'])).length;
    const centre = rowsOf(cli(own.db, ['work-centres']))[0].FItemID;
    shortQuery = { date: day, workCentre: String(centre) };
    short = rowsOf(cli(own.db, ['work-bills', '--date', day, '--work-centre', String(centre)])).length;
    // Room for a save of the shorter list (at most 64 bytes a line), not of the longer one.
    const maxBody = Math.max(1024, short * 64);
    assert.ok(short >= 2 && long * 64 > maxBody, `${short} and ${long} lines`);
    ownServer = await serve(own.db, ['--max-body', String(maxBody)]);
  });
  after(() => ownServer?.stop());

  test('is shown but not reordered, and says why; a shorter one is saved', () =>
    withPage(browser, 'over the body limit', {}, async (page, errors) => {
      await open(page, ownServer.url, longQuery);
      assert.equal(await page.getAttribute('#list', 'aria-rowcount'), String(long + 1));
      const ids = await shownIds(page);
      const note = `${long} lines are too many to reorder in one save`;
      assert.match(await page.innerText('#differs'), new RegExp(note));
      await page.locator('#list .vl-row').first().focus();
      await page.keyboard.press('Alt+ArrowDown');
      await drag(page, 0, 2);
      assert.deepEqual(await shownIds(page), ids);
      assert.equal(await page.isDisabled('#save'), true);

      await open(page, ownServer.url, shortQuery);
      assert.equal(await page.innerText('#differs'), '');
      const before = await shownIds(page);
      await page.locator('#list .vl-row').first().focus();
      await page.keyboard.press('Alt+ArrowDown');
      assert.deepEqual(await shownIds(page), moved(before, 0, 1));
      await page.click('#save');
      await ready(page);
      assert.match(await page.innerText('#status'), /^Saved: \d+ lines? changed/, await page.innerText('#error'));
      assert.equal(await page.isVisible('#error'), false);
      assert.deepEqual(errors, []);
    }));
});

// The service's list as a signed-in script sees it (HTTP Basic).
async function apiRowsAs(base, query, user) {
  const res = await fetch(`${base}api/work-bills?${new URLSearchParams(query)}`, {
    headers: { Authorization: `Basic ${Buffer.from(`${user}:right horse battery`).toString('base64')}` },
  });
  if (!res.ok) throw new Error(`api/work-bills answered ${res.status}`);
  return (await res.json()).rows;
}

describe('a service with users', () => {
  let guarded;
  let users;
  before(async () => {
    const base = makeDatabase();
    users = `${base.dir}/users`;
    execFileSync(program, ['passwd', users, 'planner'], { input: 'right horse battery\n', stdio: 'pipe' });
    guarded = { db: base.db, server: await serve(base.db, ['--users', users]) };
  });
  after(() => guarded?.server.stop());

  test('shows the sign-in page, refuses a wrong password, and saves with the session once signed in', () =>
    withPage(browser, 'sign-in', {}, async (page, errors) => {
      await page.goto(`${guarded.server.url}?${new URLSearchParams(view())}`);
      const form = page.locator('#sign-in-form');
      await form.waitFor();
      assert.equal(await page.isVisible('#screen'), false);

      await page.fill('#si-user', 'planner');
      await page.fill('#si-password', 'wrong');
      await page.click('#sign-in-form button[type=submit]');
      await page.locator('#sign-in-error').waitFor();
      assert.equal(await page.isVisible('#screen'), false);

      await page.waitForTimeout(1200); // failed sign-ins are slowed down
      await page.fill('#si-password', 'right horse battery');
      await page.click('#sign-in-form button[type=submit]');
      await ready(page);
      assert.equal(await page.innerText('#user-name'), 'planner');
      const start = await shownIds(page);
      assert.deepEqual(start, (await apiRowsAs(guarded.server.url, view(), 'planner')).map((r) => r.FWBInterID));

      // A reloaded page keeps the session and can still write.
      await page.reload();
      await ready(page);
      await page.locator('#list .vl-row').first().focus();
      await page.keyboard.press('Alt+ArrowDown');
      await page.click('#save');
      await ready(page);
      assert.match(await page.innerText('#status'), /^Saved/);
      const stored = storedPriorities(guarded.db, DAY);
      assert.ok(stored.get(start[1]) < stored.get(start[0]), 'the moved order is stored');

      await page.click('#sign-out');
      await form.waitFor();
      // The wrong password's 401 is the only message in the console.
      assert.deepEqual(errors.filter((e) => !/401/.test(e)), []);
    }));
});
