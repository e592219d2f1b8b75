// The list's columns: what each shows of a line, which of them the planner hid (kept in the
// browser's storage), the column chooser, the list's head and the markup of one row. The row
// markup carries the line's marks (moved, late, differs) but computes none of them.

import { language, t } from './i18n.js';
import { formatQuantity, formatStamp, formatTime, parseStamp } from './plan.js';
import { $, esc, state } from './state.js';

// The service says which columns the list is shown with, of which of its columns each is made
// and how its value reads (meta.columns, in their order: what decides the order first, the
// rest after); the page adds the position and lays each one out by its label.
const POSITION = { key: 'colPos', cls: 'pos num', width: '52px', cell: (r, i) => String(i + 1) };
const LOOK = {
  colWorkBill: { cls: 'wb', width: '96px' },
  colOperation: { cls: 'op', width: '112px' },
  colItem: { cls: 'item', width: '156px' },
  colPlanStart: { cls: 'start', width: '124px' },
  colPlanEnd: { cls: 'end', width: '124px' },
  colRemainTime: { cls: 'num', width: '116px' },
  colPriority: { cls: 'num prio', width: '64px' },
  colRemain: { cls: 'num', width: '104px' },
  colPlan: { cls: 'num', width: '84px' },
  colFinish: { cls: 'num', width: '84px' },
  colSetup: { cls: 'num', width: '96px' },
  colRemainRun: { cls: 'num', width: '116px' },
  colBill: { width: '116px' },
  colModel: { width: '128px' },
  colTeam: { width: '90px' },
  colWorker: { width: '80px' },
  colDevice: { width: '96px' },
};
const NUMERIC = new Set(['number', 'quantity', 'time']);

// What a cell of a shown column says of line `r`.
function cellOf({ kind, columns: [first, second] }) {
  switch (kind) {
    case 'stamp':
      return (r) => formatStamp(parseStamp(r[first]));
    case 'time':
      return (r) => withUnit(r[first], r.FTimeUnit);
    case 'quantity':
      return second
        ? (r) => `${formatQuantity(r[first], r.FQtyDecimal)} ${r[second] ?? ''}`
        : (r) => formatQuantity(r[first], r.FQtyDecimal);
    case 'number':
      return (r) => r[first];
    default:
      return second ? (r) => [r[first], r[second]].filter(Boolean).join(' ') : (r) => r[first];
  }
}

let COLUMNS = [POSITION];

// Takes the service's shown columns (meta.columns).
export function setColumns(shown) {
  COLUMNS = [
    POSITION,
    ...(shown || []).map((c) => ({
      key: c.label,
      cls: LOOK[c.label]?.cls ?? (NUMERIC.has(c.kind) ? 'num' : ''),
      width: LOOK[c.label]?.width ?? '96px',
      cell: cellOf(c),
    })),
  ];
  layoutColumns();
}
// The first columns say which line is which: they stay in view while the list scrolls
// sideways, and the column chooser cannot hide them.
const FIXED_COLUMNS = 4;
const COLUMNS_KEY = 'orvo-priority.hiddenColumns';

// Made from state.hiddenColumns by layoutColumns.
let shownColumns = COLUMNS;
let GRID = '';

function withUnit(value, unit) {
  const text = formatTime(value);
  return text === '' ? '' : `${text} ${unit ?? ''}`.trim();
}

export function readHiddenColumns() {
  try {
    const list = JSON.parse(localStorage.getItem(COLUMNS_KEY) || '[]');
    state.hiddenColumns = new Set(
      Array.isArray(list) ? list.filter((k) => COLUMNS.slice(FIXED_COLUMNS).some((c) => c.key === k)) : [],
    );
  } catch {
    state.hiddenColumns = new Set();
  }
  layoutColumns();
}

function layoutColumns() {
  shownColumns = COLUMNS.filter((c) => !state.hiddenColumns.has(c.key));
  GRID = `28px ${shownColumns.map((c) => c.width).join(' ')} 36px 44px`;
  // Every row takes its columns from the list, so that a row drawn while scrolling carries no
  // style of its own to parse beyond its place.
  $('list').style.setProperty('--grid', GRID);
  ++columnsVersion;
}

export function renderColumnChooser() {
  $('column-list').innerHTML = COLUMNS.slice(FIXED_COLUMNS)
    .map(
      (c) =>
        `<label><input type="checkbox" data-column="${c.key}"${state.hiddenColumns.has(c.key) ? '' : ' checked'} /> ${esc(
          t(c.key),
        )}</label>`,
    )
    .join('');
}

// A change in the column chooser: shows or hides the column and redraws the head. Returns
// whether the event was a column's (the caller then redraws the rows).
export function chooseColumn(e) {
  const key = e.target.dataset.column;
  if (!key) return false;
  if (e.target.checked) state.hiddenColumns.delete(key);
  else state.hiddenColumns.add(key);
  try {
    localStorage.setItem(COLUMNS_KEY, JSON.stringify([...state.hiddenColumns]));
  } catch {
    // Kept for this page only.
  }
  layoutColumns();
  renderHead();
  return true;
}

// The shown columns, in their order, as a printed list takes them: the heading and the text of
// the cell of line `r` at `i`.
export function shownColumnTexts() {
  return shownColumns.map((c) => ({ title: t(c.key), cls: c.cls || '', cell: c.cell }));
}

// The pin: a push pin, filled when the line is pinned, so that its state shows without colour.
function pinIcon(pinned) {
  return (
    '<svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><path d="M6 1.5h4l-.6 4.2 2.6 2.3v1.5H4V8l2.6-2.3z' +
    `" fill="${pinned ? 'currentColor' : 'none'}" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round"/>` +
    '<path d="M8 9.5V15" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/></svg>'
  );
}

function pinCell(id, pinned) {
  return (
    `<span class="c pin" role="gridcell"><button type="button" class="pin-btn${pinned ? ' on' : ''}" tabindex="-1"` +
    ` data-pin="${esc(id)}" aria-pressed="${pinned}" title="${esc(t(pinned ? 'pinned' : 'pinLine'))}"` +
    ` aria-label="${esc(t('pinLine'))}">${pinIcon(pinned)}</button></span>`
  );
}

export function renderHead() {
  const head = $('list-head');
  const cells = shownColumns.map(
    (c) => `<span class="c ${c.cls || ''}" role="columnheader" title="${esc(t(c.key))}">${esc(t(c.key))}</span>`,
  );
  head.innerHTML =
    `<span class="ids" role="none"><span class="c grip" aria-hidden="true"></span>${cells.slice(0, FIXED_COLUMNS).join('')}</span>` +
    cells.slice(FIXED_COLUMNS).join('') +
    `<span class="acts" role="none"><span class="c pin" role="columnheader" title="${esc(t('colPin'))}">${esc(t('colPin'))}</span>` +
    `<span class="c log" role="columnheader" title="${esc(t('colLog'))}">${esc(t('colLog'))}</span></span>`;
}

// A mark beside a value: its sign for the eye, its words for a screen reader (and a pointer).
function mark(cls, sign, words) {
  return ` <span class="mark ${cls}" title="${esc(words)}"><span aria-hidden="true">${sign}</span><span class="sr-only">${esc(
    words,
  )}</span></span>`;
}

// Each line's last markup and what it was made from: a scroll asks again for every row in
// view, and most of them are as they were a frame before.
const rowMarkup = new WeakMap();
let columnsVersion = 0; // counts changes of the shown columns

// The markup of the shown line at `i`, placed `top` pixels down the list.
export function rowHtml(i, top) {
  const r = state.rows[i];
  const id = r.FWBInterID;
  const moved = state.moved.has(id);
  const differs = state.differs[i];
  const late = state.plan[i]?.late;
  const selected = state.selected.has(id);
  const pinned = state.pinned.has(id);
  const key = `${i} ${top} ${moved} ${differs} ${late} ${selected} ${pinned} ${r.FPriority} ${columnsVersion} ${language()}`;
  const last = rowMarkup.get(r);
  if (last?.key === key) return last.html;
  const html = makeRowHtml(r, i, top, { moved, differs, late, selected, pinned });
  rowMarkup.set(r, { key, html });
  return html;
}

function makeRowHtml(r, i, top, { moved, differs, late, selected, pinned }) {
  const id = r.FWBInterID;
  const classes = ['vl-row', moved && 'moved', differs && 'differs', late && 'late', selected && 'selected']
    .filter(Boolean)
    .join(' ');
  const cells = shownColumns.map((c) => {
    let text = esc(c.cell(r, i));
    if (c.key === 'colPos' && moved) text += mark('moved-mark', '●', t('movedMark'));
    if (c.key === 'colPlanEnd' && late) text += mark('late-mark', '!', t('late'));
    if (c.key === 'colPlanStart' && differs) text += mark('differs-mark', '▼', t('differsMark'));
    return `<span class="c ${c.cls || ''}" role="gridcell">${text}</span>`;
  });
  return (
    `<div class="${classes}" role="row" aria-rowindex="${i + 2}" aria-selected="${selected}" tabindex="-1"` +
    ` data-index="${i}" data-wbinterid="${esc(id)}" style="top:${top}px">` +
    `<span class="ids" role="none"><span class="c grip" aria-hidden="true">⠿</span>${cells.slice(0, FIXED_COLUMNS).join('')}</span>` +
    cells.slice(FIXED_COLUMNS).join('') +
    `<span class="acts" role="none">${pinCell(id, pinned)}` +
    `<span class="c log" role="gridcell"><button type="button" class="log-btn" tabindex="-1" data-log="${esc(id)}"` +
    ` title="${esc(t('logShow'))}" aria-label="${esc(t('logShow'))}"></button></span></span></div>`
  );
}
