// The screen's tools beyond ordering: undoing a save from the change log, finding a line in a
// long list, the CSV of the shown order and the printed list, in a real browser against
// `orvo-priority serve`.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { CENTRE, DAY } from './fixture.mjs';
import {
  apiRows,
  axeViolations,
  cli,
  launch,
  makeDatabase,
  open,
  program,
  ready,
  serve,
  shownIds,
  withPage,
} from './harness.mjs';

let browser;

before(async () => {
  browser = await launch();
});

after(async () => {
  await browser?.close();
});

const view = (extra = {}) => ({ date: DAY, workCentre: String(CENTRE), ...extra });
const focusLine = (page, id) => page.locator(`#list .vl-row[data-wbinterid="${id}"]`).focus();
const focusedId = (page) => page.evaluate(() => Number(document.activeElement?.dataset?.wbinterid));

// The priorities the service holds for the lines of `query`, as FWBInterID -> FPriority.
async function priorities(base, query) {
  return new Map((await apiRows(base, query)).map((r) => [r.FWBInterID, r.FPriority]));
}

// Moves the line at index 2 to the top and saves; resolves to the priorities before the save,
// the lines the save changed and the save's id in the change log.
async function moveAndSave(page, base) {
  const before = await priorities(base, view());
  const ids = await shownIds(page);
  await focusLine(page, ids[2]);
  await page.keyboard.press('Alt+Home');
  await page.click('#save');
  await ready(page);
  const saved = await priorities(base, view());
  const changed = [...saved.keys()].filter((id) => saved.get(id) !== before.get(id));
  assert.ok(changed.length > 0, 'the save changed lines');
  const log = await (await fetch(`${base}api/priority-log?line=${changed[0]}&limit=1`)).json();
  return { before, saved, changed, save: log.entries[0].save };
}

// Opens the change log of line `id` and clicks "undo this save" on the entry of `save`.
async function askUndo(page, id, save) {
  await page.click(`#list .vl-row[data-wbinterid="${id}"] .log-btn`);
  const button = page.locator(`#log-body [data-undo-save="${save}"]`);
  await button.waitFor();
  await button.click();
}

describe('undo a save', () => {
  let db;
  let server;
  before(async () => {
    ({ db } = makeDatabase());
    server = await serve(db);
  });
  after(() => server?.stop());

  test('shows what it will write, then gives the save\'s lines their earlier priorities, reloads the list and says so', () =>
    withPage(browser, 'undo restores', {}, async (page, errors) => {
      await open(page, server.url, view({ view: 'priority' }));
      const { before, saved, changed, save } = await moveAndSave(page, server.url);
      await askUndo(page, changed[0], save);
      const confirm = page.locator('#log-result [data-undo-confirm]');
      await confirm.waitFor();
      const preview = await page.innerText('#log-result');
      assert.match(preview, new RegExp(`gives ${changed.length} lines? their earlier priorities back`));
      assert.match(preview, new RegExp(`WB-${changed[0]}.*now ${saved.get(changed[0])}, back to ${before.get(changed[0])}`));
      assert.deepEqual(await priorities(server.url, view()), saved, 'the preview writes nothing');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.undoConfirm != null), true);

      await page.keyboard.press('Enter');
      await page.locator('#log-result', { hasText: 'Save undone' }).waitFor();
      await ready(page);
      assert.deepEqual(await priorities(server.url, view()), before);
      await page.locator('#announce', { hasText: /Save undone: \d+ lines/ }).waitFor();
      // The list shows what the service holds now, and nothing is left to save.
      const shown = await page.$$eval('#list .vl-row', (rows) =>
        rows.map((r) => [Number(r.dataset.wbinterid), Number(r.querySelector('.prio').textContent)]),
      );
      assert.deepEqual(new Map(shown), before);
      assert.equal(await page.isDisabled('#save'), true);
      // The undo is a save of its own: the log shows it, with its own undo.
      await page.locator('#log-body [data-undo-save]').nth(1).waitFor();
      // Closed, the dialog leaves the focus on a line of the list drawn afresh, not on the page.
      await page.keyboard.press('Escape');
      await page
        .waitForFunction(() => document.activeElement?.matches('.vl-row'), null, { timeout: 5000 })
        .catch(() => {});
      const at = await page.evaluate(() => document.activeElement.outerHTML.slice(0, 80));
      assert.ok(Number.isInteger(await focusedId(page)), `the focus is on a line, not ${at}`);
      assert.deepEqual(errors, []);
    }));

  // Another planner's change is refused as the preview is asked for, and also when it comes
  // between the preview and the confirmation.
  for (const when of ['before the preview', 'between the preview and the confirmation'])
    test(`is refused when another planner changed one of its lines ${when}, and says who and which`, () =>
      withPage(browser, `undo refused ${when}`, {}, async (page, errors) => {
        await open(page, server.url, view({ view: 'priority' }));
        const { changed, save } = await moveAndSave(page, server.url);
        const theirs = changed[changed.length - 1];
        const change = () => cli(db, ['set-priorities'], JSON.stringify([{ FWBInterID: theirs, FPriority: 977 }]));
        if (when === 'before the preview') change();
        await askUndo(page, changed[0], save);
        if (when !== 'before the preview') {
          await page.locator('#log-result [data-undo-confirm]').waitFor();
          change();
          await page.click('#log-result [data-undo-confirm]');
        }
        const now = await priorities(server.url, view());
        const alert = page.locator('#log-result [role="alert"]');
        await alert.waitFor();
        const text = await alert.innerText();
        assert.match(text, /Not undone: 1 lines? of this save/);
        assert.match(text, new RegExp(`WB-${theirs}.*now 977`));
        assert.match(text, /Changed by: \S+/);
        await page.locator('#announce', { hasText: 'Not undone' }).waitFor();
        assert.equal(now.get(theirs), 977);
        assert.deepEqual(await priorities(server.url, view()), now, 'nothing was written');
        // The 409 answer itself is the only message in the console.
        assert.deepEqual(errors.filter((e) => !/409/.test(e)), []);
      }));
});

describe('find a line', () => {
  let server;
  const query = { date: '2026-03-02', notClosed: '1' };
  let rows;
  before(async () => {
    const { db } = makeDatabase({ lines: 3000, date: query.date });
    server = await serve(db);
    rows = await apiRows(server.url, query);
  });
  after(() => server?.stop());

  // The shown lines that the text finds, by the page's rule: part of the work bill or the item.
  const hitsOf = (text) =>
    rows
      .map((r, i) => ([r.FWorkBillNo, r.FItemNumber, r.FItemName, r.FItemShortNumber, r.ICMONumber].some((v) =>
        String(v ?? '').toLowerCase().includes(text.toLowerCase()),
      )
        ? i
        : -1))
      .filter((i) => i >= 0);

  const cases = [
    { by: 'work bill', text: () => rows[rows.length - 40].FWorkBillNo },
    { by: 'item number', text: () => rows[rows.length - 300].FItemNumber },
  ];
  for (const c of cases)
    test(`by ${c.by}: scrolls to the line far down the list and focuses it; F3 goes to the next`, () =>
      withPage(browser, `find ${c.by}`, {}, async (page, errors) => {
        await open(page, server.url, query);
        assert.ok(rows.length > 1000);
        const text = c.text();
        const hits = hitsOf(text);
        assert.ok(hits.length >= 1 && hits[0] > 100, `${text}: ${hits.slice(0, 5)}`);
        await focusLine(page, rows[0].FWBInterID);
        await page.keyboard.press('Control+f');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
        await page.keyboard.type(text);
        await page.keyboard.press('Enter');
        assert.equal(await focusedId(page), rows[hits[0]].FWBInterID);
        const inView = await page.evaluate(() => {
          const list = document.getElementById('list').getBoundingClientRect();
          const row = document.activeElement.getBoundingClientRect();
          return row.top >= list.top && row.bottom <= list.bottom;
        });
        assert.ok(inView, 'the found line is in view');
        await page.locator('#announce', { hasText: `line ${hits[0] + 1} of ${rows.length}` }).waitFor();
        await page.keyboard.press('F3');
        assert.equal(await focusedId(page), rows[hits[1 % hits.length]].FWBInterID);
        assert.deepEqual(errors, []);
      }));

  test('a text no line has is said in the live region, and the focus stays', () =>
    withPage(browser, 'find none', {}, async (page) => {
      await open(page, server.url, query);
      await page.fill('#find', 'no-such-line');
      await page.press('#find', 'Enter');
      await page.locator('#announce', { hasText: 'No line matches “no-such-line”' }).waitFor();
      assert.equal(await page.evaluate(() => document.activeElement.id), 'find');
    }));
});

describe('the list taken away', () => {
  let db;
  let server;
  before(async () => {
    ({ db } = makeDatabase());
    server = await serve(db);
  });
  after(() => server?.stop());

  // The program's CSV of `args`, its records put in the order of `ids`.
  function programCsv(args, ids) {
    const text = execFileSync(program, ['--db', db, '--format', 'csv', 'work-bills', ...args]).toString('utf8');
    const [header, ...records] = text.split('\r\n').filter(Boolean);
    const column = header.split(',').indexOf('FWBInterID');
    const byId = new Map(records.map((r) => [Number(r.split(',')[column]), r]));
    return Buffer.from(`${[header, ...ids.map((id) => byId.get(id))].join('\r\n')}\r\n`, 'utf8');
  }

  const cases = [
    { name: 'a centre with a move', query: view(), args: ['--date', DAY, '--work-centre', String(CENTRE)], move: true },
    {
      name: 'open lines of earlier days by planned end',
      query: { date: DAY, notClosed: '1', method: '1' },
      args: ['--date', DAY, '--not-closed', '--method', '1'],
      move: false,
    },
  ];
  for (const c of cases)
    test(`the CSV download is the program's CSV in the shown order: ${c.name}`, () =>
      withPage(browser, `csv ${c.name}`, {}, async (page, errors) => {
        await open(page, server.url, c.query);
        if (c.move) {
          await focusLine(page, (await shownIds(page))[0]);
          await page.keyboard.press('Alt+End');
        }
        const ids = await shownIds(page);
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-csv')]);
        const got = fs.readFileSync(await download.path());
        const expected = programCsv(c.args, ids);
        assert.ok(got.equals(expected), `got:\n${got}\nexpected:\n${expected}`);
        assert.match(download.suggestedFilename(), /\.csv$/);
        assert.deepEqual(errors, []);
      }));

  test('the printed list has the centre, day and time in its header, the shown order and the chosen columns', () =>
    withPage(browser, 'print', {}, async (page, errors) => {
      await open(page, server.url, view());
      await page.click('.columns summary');
      await page.uncheck('#column-list input[data-column="colPlan"]');
      await focusLine(page, (await shownIds(page))[0]);
      await page.keyboard.press('Alt+End');
      const ids = await shownIds(page);
      // The line's own columns, without the buttons' (pin, log).
      const heads = await page.$$eval('#list-head [role="columnheader"]:not(.pin, .log)', (els) => els.map((e) => e.textContent));
      await page.evaluate(() => (window.print = () => (window.printed = true)));
      await page.click('#print');
      assert.equal(await page.evaluate(() => window.printed), true);
      await page.emulateMedia({ media: 'print' });
      assert.equal(await page.isVisible('#print-view'), true);
      assert.equal(await page.isVisible('#screen'), false);
      assert.match(await page.innerText('#print-title'), new RegExp(`WC01 装配一线 · ${DAY}`));
      assert.match(
        await page.innerText('#print-meta'),
        new RegExp(`^${ids.length} lines in the shown order · printed \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$`),
      );
      assert.deepEqual(await page.$$eval('#print-table th', (els) => els.map((e) => e.textContent)), heads);
      assert.ok(!heads.includes('Planned'));
      assert.deepEqual(
        await page.$$eval('#print-table tbody tr', (els) => els.map((e) => Number(e.dataset.wbinterid))),
        ids,
      );
      assert.equal(await page.innerText('#print-table tbody tr:last-child td:nth-child(2)'), `WB-${ids[ids.length - 1]}`);
      await page.emulateMedia({ media: 'screen' });
      assert.equal(await page.isVisible('#print-view'), false);
      assert.deepEqual(errors, []);
    }));
});

describe('accessibility of the tools', () => {
  let db;
  let server;
  before(async () => {
    ({ db } = makeDatabase());
    server = await serve(db);
  });
  after(() => server?.stop());

  for (const language of ['chs', 'cht', 'en'])
    test(`axe finds no violation in ${language}: the find field, the log with its undo, a refused undo`, () =>
      withPage(browser, `tools axe ${language}`, {}, async (page) => {
        await page.setViewportSize({ width: 1366, height: 768 });
        await open(page, server.url, view({ language, view: 'priority' }));
        const check = async (when) => assert.deepEqual(await axeViolations(page), [], when);
        await page.fill('#find', 'no-such-line');
        await page.press('#find', 'Enter');
        await page.locator('#find-count:not(:empty)').waitFor();
        await check('after a find without a match');
        const { changed, save } = await moveAndSave(page, server.url);
        await askUndo(page, changed[0], save);
        await page.locator('#log-result [data-undo-confirm]').waitFor();
        await check('with the undo\'s preview in the log');
        cli(db, ['set-priorities'], JSON.stringify([{ FWBInterID: changed[0], FPriority: 955 }]));
        await page.click('#log-result [data-undo-confirm]');
        await page.locator('#log-result [role="alert"]').waitFor();
        await check('with a refused undo in the log');
        await page.keyboard.press('Escape');
      }));
});
