// The screen's planning help in a real browser: the suggested order (pins, preview, taking it,
// leaving it) and the centre's load over a fortnight.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { CENTRE, DAY, OTHER_CENTRE, plant } from './fixture.mjs';
import { axeViolations, launch, makeDatabase, open, ready, serve, shownIds, storedPriorities, withPage } from './harness.mjs';

// Centre 10 can do 8 hours a day. Its five lines of DAY all start at 06:00, so the list shows
// them by priority, 201 to 205, laid from midnight: 201 ends 06:00, 202 11:00, and 203, 204 and
// 205 end after their planned ends (08:00, 09:00, 14:00): 3 late, 15 hours on an 8-hour day.
// The fewest late lines is none: 202 goes last ([201, 203, 204, 205, 202]). With 202 pinned at
// the second place only 203 can come before it and 201 goes last ([203, 202, 204, 205, 201]):
// of the lines not pinned only 201 moves.
// One more line, of three hours, is planned two days later, and one of 1,000 hours (the widest
// figure a day's cell must hold) a week later.
const LATER = '2026-03-04';
const LINES = [
  // id, day, end, priority, minutes[, work centre]
  [201, DAY, '23:00', 1, 360],
  [202, DAY, '23:30', 2, 300],
  [203, DAY, '08:00', 3, 60],
  [204, DAY, '09:00', 4, 60],
  [205, DAY, '14:00', 5, 120],
  [206, LATER, '18:00', 1, 180],
  [207, '2026-03-09', '18:00', 1, 60000],
  // Centre 11 has no capacity recorded.
  [208, DAY, '18:00', 1, 90, OTHER_CENTRE],
];
const SHOWN = [201, 202, 203, 204, 205];
const SUGGESTED = [201, 203, 204, 205, 202];
const SUGGESTED_PINNED = [203, 202, 204, 205, 201];

function planningPlant() {
  const base = plant();
  base.t_WorkCenter = base.t_WorkCenter.map((c) => (c.FItemID === CENTRE ? { ...c, FCapacity: 8, FEfficiency: 1 } : c));
  base.SHWorkBill = LINES.map(([id]) => ({ FInterID: id, FBillNo: `WB-${id}`, FICMOInterID: 1, FDate: '2026-02-20 09:00:00' }));
  base.SHWorkBillEntry = LINES.map(([id, day, end, priority, minutes, centre = CENTRE]) => ({
    FWBInterID: id, FInterID: id, FWorkBillNO: `WB-${id}`, FOperSN: 10, FOperID: 501,
    FWorkCenterID: centre, FTeamID: 0, FWorkerID: 0, FDeviceID: 0, FStatus: 1, FPriority: priority,
    FAuxQtyPlan: 1, FAuxQtyFinish: 0, FWorkQty: 0, FTimeUnit: 601, FTimeSetup: minutes, FTimeRun: 0,
    FPlanStartDate: `${day} 06:00:00`, FPlanEndDate: `${day} ${end}:00`,
  }));
  return base;
}

let browser;
before(async () => {
  browser = await launch();
});
after(() => browser?.close());

// A database and a service of the planning plant for one group of tests.
function plantServer() {
  const own = {};
  before(async () => {
    own.db = makeDatabase({ data: planningPlant() }).db;
    own.server = await serve(own.db);
    own.url = own.server.url;
  });
  after(() => own.server?.stop());
  return own;
}

const view = (extra = {}) => ({ date: DAY, workCentre: String(CENTRE), ...extra });
const text = (page, selector) => page.locator(selector).innerText();
const announced = (page, pattern) =>
  page.waitForFunction((source) => new RegExp(source).test(document.getElementById('announce').textContent), pattern.source);

// The preview's rows: [id, position text, ends text, whether it is a moved line].
function previewRows(page) {
  return page.$$eval('#suggest-moves tbody tr', (trs) =>
    trs.map((tr) => [Number(tr.dataset.wbinterid), tr.cells[1].textContent, tr.cells[3].textContent, tr.classList.contains('moves')]),
  );
}

async function suggest(page) {
  await page.click('#suggest');
  await page.locator('#suggest-dialog[open]').waitFor();
}

describe('the suggested order', () => {
  const own = plantServer();

  test('previews the moves and the late lines; taking it makes unsaved moves that Save stores', () =>
    withPage(browser, 'suggest accept', {}, async (page, errors) => {
      await open(page, own.url, view());
      assert.deepEqual(await shownIds(page), SHOWN);
      await suggest(page);
      assert.equal(await text(page, '#suggest-summary'), 'Late lines: 3 → 0 · 1 lines move');
      // 202 moves to the end; 203, 204 and 205 become on time where they stand.
      assert.deepEqual(await previewRows(page), [
        [203, '3 → 2', 'late → on time', false],
        [204, '4 → 3', 'late → on time', false],
        [205, '5 → 4', 'late → on time', false],
        [202, '2 → 5', 'on time → on time', true],
      ]);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'suggest-accept');
      await announced(page, /Suggested order: Late lines: 3 → 0/);
      assert.deepEqual(await shownIds(page), SHOWN, 'a preview changes nothing');

      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#suggest-dialog[open]').count(), 0);
      assert.deepEqual(await shownIds(page), SUGGESTED);
      assert.deepEqual(
        await page.$$eval('#list .vl-row.moved', (els) => els.map((e) => Number(e.dataset.wbinterid))),
        [202],
      );
      assert.equal(await page.evaluate(() => document.activeElement.dataset.wbinterid), '202');
      await announced(page, /Suggested order taken: 1 lines moved, 0 late/);
      assert.equal(await page.locator('#timeline .tl-row.late').count(), 0);

      await page.click('#save');
      await ready(page);
      assert.match(await text(page, '#status'), /Saved: 1 lines changed/);
      const stored = storedPriorities(own.db, DAY);
      const byPriority = [...SHOWN].sort((a, b) => stored.get(a) - stored.get(b));
      assert.deepEqual(byPriority, SUGGESTED);
      await page.reload();
      await ready(page);
      assert.deepEqual(await shownIds(page), SUGGESTED);
      assert.deepEqual(errors, []);
    }));
});

describe('leaving a suggestion', () => {
  const own = plantServer();
  const cases = [
    { how: 'the Discard button', leave: (page) => page.click('#suggest-discard') },
    { how: 'Escape', leave: (page) => page.keyboard.press('Escape') },
  ];
  for (const c of cases)
    test(`by ${c.how} keeps the order and marks nothing`, () =>
      withPage(browser, `suggest discard ${c.how}`, {}, async (page, errors) => {
        await open(page, own.url, view());
        await suggest(page);
        await c.leave(page);
        assert.equal(await page.locator('#suggest-dialog[open]').count(), 0);
        assert.deepEqual(await shownIds(page), SHOWN);
        assert.equal(await page.locator('#list .vl-row.moved').count(), 0);
        assert.equal(await page.isEnabled('#save'), false);
        assert.equal(await page.evaluate(() => document.activeElement.id), 'suggest');
        await announced(page, /Suggestion discarded/);
        assert.deepEqual(storedPriorities(own.db, DAY).get(202), 2);
        assert.deepEqual(errors, []);
      }));

  test('an answer for an order the planner changed meanwhile is not shown', () =>
    withPage(browser, 'suggest stale', {}, async (page) => {
      await open(page, own.url, view());
      // The answer is held back until the planner has moved a line.
      let release;
      const held = new Promise((r) => (release = r));
      await page.route('**/api/suggest*', async (route) => {
        await held;
        await route.continue();
      });
      await page.click('#suggest');
      await page.locator('#list .vl-row[data-wbinterid="205"]').focus();
      await page.keyboard.press('Alt+ArrowUp');
      release();
      await announced(page, /The list changed while the order was worked out/);
      assert.equal(await page.locator('#suggest-dialog[open]').count(), 0);
      assert.deepEqual(await shownIds(page), [201, 202, 203, 205, 204]);
    }));
});

describe('a suggestion that fails', () => {
  const own = plantServer();
  const cases = [
    { name: 'the service out of reach', answer: (route) => route.abort(), says: /^Could not reach the service; the order is unchanged\.$/ },
    {
      name: 'lines gone from the list',
      answer: (route) => route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify({ error: 'gone', unknown: [204, 205] }) }),
      says: /^2 of the shown lines are no longer in this centre’s list/,
    },
    {
      name: 'a body too large',
      answer: (route) => route.fulfill({ status: 413, contentType: 'application/json', body: '{"error":"too large"}' }),
      says: /^The list is too long for a suggestion/,
    },
  ];
  for (const c of cases)
    test(`says why and changes nothing: ${c.name}`, () =>
      withPage(browser, `suggest fails ${c.name}`, {}, async (page) => {
        await open(page, own.url, view());
        await page.route('**/api/suggest*', c.answer);
        await page.click('#suggest');
        await page.locator('#error:not([hidden])').waitFor();
        assert.match(await text(page, '#error'), c.says);
        await announced(page, c.says);
        assert.equal(await page.locator('#suggest-dialog[open]').count(), 0);
        assert.deepEqual(await shownIds(page), SHOWN);
        assert.equal(await page.isEnabled('#suggest'), true, 'it can be asked again');
      }));
});

describe('pins', () => {
  const own = plantServer();

  test('a line pinned by mouse or by key keeps its place in the suggestion, and says so', () =>
    withPage(browser, 'suggest pins', {}, async (page, errors) => {
      await open(page, own.url, view());
      const pin = (id) => page.locator(`#list .vl-row[data-wbinterid="${id}"] .pin-btn`);
      // By key: P pins the focused line and P again unpins it.
      await page.locator('#list .vl-row[data-wbinterid="201"]').focus();
      await page.keyboard.press('p');
      assert.equal(await pin(201).getAttribute('aria-pressed'), 'true');
      await announced(page, /WB-201 .*pinned/);
      await page.keyboard.press('p');
      assert.equal(await pin(201).getAttribute('aria-pressed'), 'false');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.wbinterid), '201');
      // By mouse: 202 stays second.
      await pin(202).click();
      assert.equal(await pin(202).getAttribute('aria-pressed'), 'true');
      assert.equal(await pin(202).getAttribute('title'), 'pinned');

      await suggest(page);
      assert.equal(await text(page, '#suggest-summary'), 'Late lines: 3 → 0 · 1 lines move · 1 pinned lines keep their places');
      const moves = (await previewRows(page)).filter((r) => r[3]).map((r) => r[0]);
      assert.deepEqual(moves, [201], 'the pinned line is not one that moves');
      // 202 stays second and on time (it ends at 06:00 instead of 11:00): the preview leaves it out.
      assert.equal(await page.locator('#suggest-moves tr[data-wbinterid="202"]').count(), 0);
      await page.click('#suggest-accept');
      assert.deepEqual(await shownIds(page), SUGGESTED_PINNED);
      assert.equal(await pin(202).getAttribute('aria-pressed'), 'true', 'the pin stays after taking the order');
      assert.deepEqual(errors, []);
    }));

  test('when no order has fewer late lines, Suggest says so and opens no preview', () =>
    withPage(browser, 'suggest nothing better', {}, async (page) => {
      await open(page, own.url, view());
      // With 201 and 202 pinned at the top and 205 at the bottom, 203 and 204 start at 11:00
      // and end late in either order.
      for (const id of [201, 202, 205]) await page.locator(`#list .vl-row[data-wbinterid="${id}"] .pin-btn`).click();
      await page.click('#suggest');
      await announced(page, /No better order: the shown order already has the fewest late lines \(3\)/);
      assert.equal(await page.locator('#suggest-dialog[open]').count(), 0);
      assert.deepEqual(await shownIds(page), SHOWN);
    }));

  test('Suggest needs one work centre', () =>
    withPage(browser, 'suggest all centres', {}, async (page) => {
      await open(page, own.url, { date: DAY });
      assert.equal(await page.isEnabled('#suggest'), false);
      assert.match(await page.getAttribute('#suggest', 'title'), /Choose one work centre/);
    }));
});

describe("the centre's load", () => {
  const own = plantServer();
  const cells = (page) =>
    page.$$eval('#load-days [data-day]', (els) =>
      els.map((e) => ({ day: e.dataset.day, text: e.innerText.replace(/\s+/g, ' ').trim(), over: e.classList.contains('over'), current: e.getAttribute('aria-current') })),
    );

  test('shows 14 days from the chosen date, the overloaded day marked in words; a click or Enter opens a day', () =>
    withPage(browser, 'load strip', {}, async (page, errors) => {
      await open(page, own.url, view());
      await page.locator('#load-days [data-day]').first().waitFor();
      let days = await cells(page);
      assert.equal(days.length, 14);
      assert.equal(days[0].day, DAY);
      assert.equal(days[13].day, '2026-03-15');
      assert.match(days[0].text, /^Mon 03-02 15\/8 ?hours ?! ?overloaded$/);
      assert.deepEqual([days[0].over, days[0].current], [true, 'date']);
      assert.match(days[2].text, /^Wed 03-04 3\/8 ?hours$/);
      assert.match(days[7].text, /^Mon 03-09 1000\/8 ?hours ?! ?overloaded$/);
      assert.deepEqual(days.filter((d) => d.over).map((d) => d.day), [DAY, '2026-03-09']);
      assert.equal(await text(page, '#load-note'), '2 days overloaded');
      assert.equal(await page.getAttribute(`#load-days [data-day="${LATER}"]`, 'title'), '3 hours planned of 8 available');

      // A click opens the day; the strip keeps its fortnight and marks the day.
      await page.click(`#load-days [data-day="${LATER}"]`);
      await ready(page);
      assert.equal(await page.inputValue('#f-date'), LATER);
      assert.equal(new URL(page.url()).searchParams.get('date'), LATER);
      assert.deepEqual(await shownIds(page), [206]);
      days = await cells(page);
      assert.equal(days[0].day, DAY);
      assert.deepEqual(days.filter((d) => d.current).map((d) => d.day), [LATER]);

      // Enter on a day opens it and leaves the focus there.
      await page.locator(`#load-days [data-day="${DAY}"]`).focus();
      await page.keyboard.press('Enter');
      await ready(page);
      assert.equal(await page.inputValue('#f-date'), DAY);
      assert.deepEqual(await shownIds(page), SHOWN);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.day), DAY);

      // A date typed in the filter starts the fortnight there.
      await page.fill('#f-date', LATER);
      await page.locator('#f-date').dispatchEvent('change');
      await ready(page);
      await page.waitForFunction((d) => document.querySelector('#load-days [data-day]')?.dataset.day === d, LATER);

      // The strip speaks the language the planner switches to.
      await page.selectOption('#language', 'cht');
      assert.equal(await text(page, '#load-title'), '本工作中心負荷（小時），03-04 至 03-17');
      assert.match((await cells(page))[0].text, /^週三 03-04 3\/8 ?小時$/);
      assert.deepEqual(errors, []);
    }));

  test('opening a day with unsaved moves asks first, and a refusal keeps the day and the moves', () =>
    withPage(browser, 'load strip guard', {}, async (page) => {
      await open(page, own.url, view());
      await page.locator('#list .vl-row[data-wbinterid="201"]').focus();
      await page.keyboard.press('Alt+ArrowDown');
      const order = await shownIds(page);
      page.once('dialog', (d) => d.dismiss());
      await page.click(`#load-days [data-day="${LATER}"]`);
      assert.equal(await page.inputValue('#f-date'), DAY);
      assert.deepEqual(await shownIds(page), order);
      assert.deepEqual((await cells(page)).filter((d) => d.current).map((d) => d.day), [DAY]);
    }));

  test('of another centre shows none of the last one\'s figures; without a recorded capacity, the load alone', () =>
    withPage(browser, 'load strip no capacity', {}, async (page) => {
      await open(page, own.url, view());
      await page.locator('#load-days [data-day]').first().waitFor();
      // The other centre's figures are held back: the strip waits for them.
      let release;
      const held = new Promise((r) => (release = r));
      await page.route('**/api/load*', async (route) => {
        await held;
        await route.continue();
      });
      await page.selectOption('#f-work-centre', String(OTHER_CENTRE));
      await ready(page);
      assert.equal((await cells(page)).length, 0);
      assert.equal(await text(page, '#load-note'), 'Loading…');
      release();
      await page.locator('#load-days [data-day]').first().waitFor();
      const days = await cells(page);
      assert.match(days[0].text, /^Mon 03-02 1\.5\/– ?hours$/);
      assert.equal(days.filter((d) => d.over).length, 0);
      assert.equal(await text(page, '#load-note'), 'no capacity recorded for this centre');
    }));

  test('is left out for all work centres and comes with the choice of one', () =>
    withPage(browser, 'load strip all centres', {}, async (page) => {
      await open(page, own.url, { date: DAY });
      assert.equal(await page.isVisible('#load-strip'), false);
      await page.selectOption('#f-work-centre', String(CENTRE));
      await ready(page);
      await page.locator('#load-days [data-day]').first().waitFor();
      assert.equal((await cells(page)).length, 14);
    }));
});

describe('the planning help for every language at 1366 by 768', () => {
  const own = plantServer();
  for (const language of ['chs', 'cht', 'en'])
    test(`axe finds no violation and nothing is cut: ${language}, with the strip and with the preview`, () =>
      withPage(browser, `planning axe ${language}`, {}, async (page) => {
        await page.setViewportSize({ width: 1366, height: 768 });
        await open(page, own.url, view({ language }));
        await page.locator('#load-days [data-day]').first().waitFor();
        assert.deepEqual(await axeViolations(page), [], 'with the strip');

        // Every day of the strip is in view and its text whole; the list keeps room for lines.
        const layout = await page.evaluate(() => {
          const cut = [...document.querySelectorAll('#load-days [data-day], #load-days [data-day] > span')]
            .filter((e) => e.scrollWidth > e.clientWidth + 1)
            .map((e) => e.textContent);
          const out = [...document.querySelectorAll('#load-days [data-day]')].filter((e) => {
            const r = e.getBoundingClientRect();
            return r.left < 0 || r.right > innerWidth || r.bottom > innerHeight;
          }).length;
          const list = document.getElementById('list').getBoundingClientRect();
          const toolbarCut = [...document.querySelectorAll('.toolbar > button')].filter((b) => b.getBoundingClientRect().right > innerWidth).length;
          return { cut, out, listHeight: list.height, toolbarCut };
        });
        assert.deepEqual(layout.cut, []);
        assert.equal(layout.out, 0);
        assert.equal(layout.toolbarCut, 0);
        assert.ok(layout.listHeight >= 300, `the list is ${layout.listHeight} px high`);

        await page.locator('#list .vl-row[data-wbinterid="202"] .pin-btn').click();
        await suggest(page);
        assert.deepEqual(await axeViolations(page), [], 'with the preview');
        const box = await page.locator('#suggest-dialog').boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= 768 && box.x >= 0 && box.x + box.width <= 1366, JSON.stringify(box));
        assert.ok(await page.locator('#suggest-accept').isVisible());
        assert.ok(await page.locator('#suggest-discard').isVisible());
      }));
});
