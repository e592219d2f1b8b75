// The planner's screen: a work centre's lines of a day, put in order and saved.
//
// State lives here; grid.js draws the rows in view, plan.js computes priorities, marks and the
// timeline, api.js talks to the service. The filter and the language are also in the page's
// URL, so that a link opens the same view.

import { api, ApiError, hooks } from './api.js';
import { VirtualList } from './grid.js';
import { LANGUAGES, languageFromBrowser, language, setLanguage, t, translateTree } from './i18n.js';
import {
  byPriority,
  differsFromList,
  differsWithin,
  earliestBelow,
  formatDate,
  formatQuantity,
  formatStamp,
  formatTime,
  moveBlock,
  moveItem,
  parseStamp,
  prioritiesForOrder,
  axisTicks,
  timeline,
  timelineOrigin,
  timelineWithin,
} from './plan.js';

const ROW_HEIGHT = 30;
const $ = (id) => document.getElementById(id);

const state = {
  rows: [], // the lines in the shown order
  savedIds: [], // their order as loaded or last saved
  moved: new Set(), // ids of lines moved since then
  selected: new Set(), // ids of the lines chosen to move together
  anchor: null, // the line a Shift selection extends from
  dragBefore: null, // the order when a drag began, for Escape
  differs: [], // per shown line: the service's list would put it lower
  plan: [], // per shown line: its place on the timeline
  origin: 0,
  clockOffset: 0, // server's naive time minus the browser's clock
  serverDay: null,
  filter: null,
  view: 'list',
  centres: [],
  teams: [],
  workers: [],
  devices: [],
  focusIndex: 0,
  loadSerial: 0,
  started: false,
  saving: false, // a save is on its way: moves go on, Save and Undo wait for its answer
  movedDuringSave: new Set(),
  tooLarge: false, // the list is too long to be saved in one request
  maxBody: 32 << 20, // the largest request body the service takes; its session says
  pendingPlacements: null, // moves to apply again to the next list loaded
};

// What one line of a save body takes at most. A list whose save would pass the service's body
// limit (state.maxBody, from the session) is shown, but cannot be reordered.
const SAVE_BYTES_PER_LINE = 64;
const VIEW_KEY = 'orvo-priority.view';

const esc = (v) =>
  String(v ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

// ---- columns -------------------------------------------------------------------------------

// What decides the order comes first (start, end, remaining time, priority), the rest after.

const COLUMNS = [
  { key: 'colPos', cls: 'pos num', width: '52px', cell: (r, i) => String(i + 1) },
  { key: 'colWorkBill', cls: 'wb', width: '96px', cell: (r) => r.FWorkBillNo },
  { key: 'colOperation', cls: 'op', width: '112px', cell: (r) => [r.FOperNumber, r.FOperName].filter(Boolean).join(' ') },
  { key: 'colItem', cls: 'item', width: '156px', cell: (r) => [r.FItemNumber, r.FItemName].filter(Boolean).join(' ') },
  { key: 'colPlanStart', cls: 'start', width: '124px', cell: (r) => formatStamp(parseStamp(r.FPlanStartDate)) },
  { key: 'colPlanEnd', cls: 'end', width: '124px', cell: (r) => formatStamp(parseStamp(r.FPlanEndDate)) },
  {
    key: 'colRemainTime',
    cls: 'num',
    width: '116px',
    cell: (r) => withUnit(r.FRemainTime, r.FTimeUnit),
  },
  { key: 'colPriority', cls: 'num prio', width: '64px', cell: (r) => r.FPriority },
  {
    key: 'colRemain',
    cls: 'num',
    width: '104px',
    cell: (r) => `${formatQuantity(r.FAuxQtyRemains, r.FQtyDecimal)} ${r.FUnitName ?? ''}`,
  },
  { key: 'colPlan', cls: 'num', width: '84px', cell: (r) => formatQuantity(r.FAuxQtyPlan, r.FQtyDecimal) },
  { key: 'colFinish', cls: 'num', width: '84px', cell: (r) => formatQuantity(r.FAuxQtyFinish, r.FQtyDecimal) },
  { key: 'colSetup', cls: 'num', width: '96px', cell: (r) => withUnit(r.FTimeSetup, r.FTimeUnit) },
  { key: 'colRemainRun', cls: 'num', width: '116px', cell: (r) => withUnit(r.FRemainFTimeRun, r.FTimeUnit) },
  { key: 'colBill', width: '116px', cell: (r) => r.ICMONumber },
  { key: 'colModel', width: '128px', cell: (r) => r.FModel },
  { key: 'colTeam', width: '90px', cell: (r) => r.FTeam },
  { key: 'colWorker', width: '80px', cell: (r) => r.FWorker },
  { key: 'colDevice', width: '96px', cell: (r) => r.FDevice },
];
// The first columns say which line is which: they stay in view while the list scrolls
// sideways, and the column chooser cannot hide them.
const FIXED_COLUMNS = 4;
const COLUMNS_KEY = 'orvo-priority.hiddenColumns';
let hiddenColumns = new Set();
let shownColumns = COLUMNS;
let GRID = '';

function withUnit(value, unit) {
  const text = formatTime(value);
  return text === '' ? '' : `${text} ${unit ?? ''}`.trim();
}

function readHiddenColumns() {
  try {
    const list = JSON.parse(localStorage.getItem(COLUMNS_KEY) || '[]');
    hiddenColumns = new Set(Array.isArray(list) ? list.filter((k) => COLUMNS.slice(FIXED_COLUMNS).some((c) => c.key === k)) : []);
  } catch {
    hiddenColumns = new Set();
  }
  layoutColumns();
}

function layoutColumns() {
  shownColumns = COLUMNS.filter((c) => !hiddenColumns.has(c.key));
  GRID = `28px ${shownColumns.map((c) => c.width).join(' ')} 44px`;
}

function renderColumnChooser() {
  $('column-list').innerHTML = COLUMNS.slice(FIXED_COLUMNS)
    .map(
      (c) =>
        `<label><input type="checkbox" data-column="${c.key}"${hiddenColumns.has(c.key) ? '' : ' checked'} /> ${esc(
          t(c.key),
        )}</label>`,
    )
    .join('');
}

function onColumnChoice(e) {
  const key = e.target.dataset.column;
  if (!key) return;
  if (e.target.checked) hiddenColumns.delete(key);
  else hiddenColumns.add(key);
  try {
    localStorage.setItem(COLUMNS_KEY, JSON.stringify([...hiddenColumns]));
  } catch {
    // Kept for this page only.
  }
  layoutColumns();
  renderHead();
  list.render();
}

// The change log's button: a small clock, drawn so that it needs no emoji font.
const CLOCK =
  '<svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true"><circle cx="8" cy="8" r="6.5" fill="none" ' +
  'stroke="currentColor" stroke-width="1.5"/><path d="M8 4.5V8l2.5 1.5" fill="none" stroke="currentColor" ' +
  'stroke-width="1.5" stroke-linecap="round"/></svg>';

function renderHead() {
  const head = $('list-head');
  head.style.gridTemplateColumns = GRID;
  head.innerHTML =
    `<span class="c grip" aria-hidden="true"></span>` +
    shownColumns
      .map((c) => `<span class="c ${c.cls || ''}" role="columnheader" title="${esc(t(c.key))}">${esc(t(c.key))}</span>`)
      .join('') +
    `<span class="c log" role="columnheader" title="${esc(t('colLog'))}">${esc(t('colLog'))}</span>`;
}

// A mark beside a value: its sign for the eye, its words for a screen reader (and a pointer).
function mark(cls, sign, words) {
  return ` <span class="mark ${cls}" title="${esc(words)}"><span aria-hidden="true">${sign}</span><span class="sr-only">${esc(
    words,
  )}</span></span>`;
}

function rowHtml(i, top) {
  const r = state.rows[i];
  const id = r.FWBInterID;
  const moved = state.moved.has(id);
  const differs = state.differs[i];
  const late = state.plan[i]?.late;
  const selected = state.selected.has(id);
  const classes = ['vl-row', moved && 'moved', differs && 'differs', late && 'late', selected && 'selected']
    .filter(Boolean)
    .join(' ');
  const cells = shownColumns.map((c) => {
    let text = esc(c.cell(r, i));
    if (c.key === 'colPos' && moved) text += mark('moved-mark', '●', t('movedMark'));
    if (c.key === 'colPlanEnd' && late) text += mark('late-mark', '!', t('late'));
    if (c.key === 'colPlanStart' && differs) text += mark('differs-mark', '▼', t('differsMark'));
    return `<span class="c ${c.cls || ''}" role="gridcell">${text}</span>`;
  }).join('');
  return (
    `<div class="${classes}" role="row" aria-rowindex="${i + 2}" aria-selected="${selected}" tabindex="-1"` +
    ` data-index="${i}" data-wbinterid="${esc(id)}" style="top:${top}px;grid-template-columns:${GRID}">` +
    `<span class="c grip" aria-hidden="true">⠿</span>${cells}` +
    `<span class="c log" role="gridcell"><button type="button" class="log-btn" tabindex="-1" data-log="${esc(id)}"` +
    ` title="${esc(t('logShow'))}" aria-label="${esc(t('logShow'))}">${CLOCK}</button></span></div>`
  );
}

// ---- timeline ------------------------------------------------------------------------------

let timelineWidthPx = 0; // the axis width, measured when the timeline's size changes
let spanEnd = 0; // the last end of the plan, kept with it

function timelineSpan() {
  return Math.max(spanEnd - state.origin, 8 * 3600000);
}

function timelineWidth() {
  if (!timelineWidthPx) timelineWidthPx = Math.max(120, $('timeline').clientWidth - 16);
  return timelineWidthPx;
}

function renderTimelineHead() {
  const head = $('timeline-head');
  const width = timelineWidth();
  const span = timelineSpan();
  const parts = [`<span class="tl-title">${esc(t('timeline'))} · ${esc(t('timelineFrom', { time: formatStamp(state.origin) }))}</span>`];
  const late = state.lateCount;
  if (late) parts.push(`<span class="tl-late-count">${esc(t('lateCount', { n: late }))}</span>`);
  for (const tick of axisTicks(state.origin, span, width))
    parts.push(`<span class="tl-tick" style="left:${tick.x.toFixed(1)}px">${esc(tick.label)}</span>`);
  const html = parts.join('');
  if (head.dataset.html !== html) {
    head.innerHTML = html;
    head.dataset.html = html;
  }
  const lanes = state.laneCount;
  const last = state.plan.length ? formatStamp(spanEnd) : '';
  $('timeline-summary').textContent = state.plan.length
    ? t(lanes > 1 ? 'timelineSummary' : 'timelineOne', { n: state.plan.length, late, lanes, end: last })
    : '';
}

// The timeline's rows in view. A row whose markup is unchanged keeps its node.
const timelineNodes = new Map();

function timelineRowHtml(i, width, span) {
  const p = state.plan[i];
  const r = state.rows[i];
  if (!p) return '';
  const x = (ms) => ((ms - state.origin) / span) * width;
  const left = x(p.start);
  const w = Math.max(2, x(p.end) - left);
  const moved = state.moved.has(r.FWBInterID);
  const words = [t('endsAt', { time: formatStamp(p.end) })];
  if (p.late) words.push(t('late'));
  if (moved) words.push(t('movedMark'));
  const title = `${r.FWorkBillNo ?? ''} ${r.FOperName ?? ''}${p.lane ? ` · ${p.lane}` : ''}: ${words.join(', ')}`;
  let tick = '';
  if (p.planEnd != null) {
    const px = x(p.planEnd);
    // A planned end off the axis is an arrow at its edge, not a stripe squeezed onto it.
    if (px < 0) tick = '<span class="tl-plan-end off before" aria-hidden="true">◀</span>';
    else if (px > width) tick = '<span class="tl-plan-end off after" aria-hidden="true">▶</span>';
    else tick = `<span class="tl-plan-end" style="left:${px.toFixed(1)}px"></span>`;
  }
  return (
    `<div class="tl-row${p.late ? ' late' : ''}${moved ? ' moved' : ''}" data-wbinterid="${esc(r.FWBInterID)}" style="top:${
      i * ROW_HEIGHT
    }px" title="${esc(title)}">` +
    `<span class="tl-bar" style="left:${left.toFixed(1)}px;width:${w.toFixed(1)}px">${p.late ? '<i>!</i>' : ''}</span>${tick}</div>`
  );
}

function renderTimeline(first, last, top) {
  const scroller = $('timeline');
  let canvas = scroller.querySelector('.tl-canvas');
  if (!canvas) {
    canvas = document.createElement('div');
    canvas.className = 'tl-canvas';
    scroller.appendChild(canvas);
  }
  canvas.style.height = `${state.rows.length * ROW_HEIGHT}px`;
  const width = timelineWidth();
  const span = timelineSpan();
  const seen = new Set();
  for (let i = first; i <= last; ++i) {
    const html = timelineRowHtml(i, width, span);
    seen.add(i);
    const node = timelineNodes.get(i);
    if (node && node.html === html) continue;
    const template = document.createElement('template');
    template.innerHTML = html;
    const el = template.content.firstElementChild;
    node?.el?.remove();
    timelineNodes.set(i, { el, html });
  }
  for (const [i, node] of timelineNodes)
    if (!seen.has(i)) {
      node.el?.remove();
      timelineNodes.delete(i);
    }
  // The nodes stay in the list's order, for a reader of the page's structure.
  let before = null;
  for (let i = last; i >= first; --i) {
    const el = timelineNodes.get(i)?.el;
    if (!el) continue;
    if (el.parentNode !== canvas || el.nextSibling !== before) canvas.insertBefore(el, before);
    before = el;
  }
  // The list's place as read before this frame's changes: reading it now would lay out again.
  if (scroller.scrollTop !== top) scroller.scrollTop = top;
}

// ---- order ---------------------------------------------------------------------------------

const laneOf = (r) => r.FWorkCenter ?? '';

function recompute() {
  state.differs = differsFromList(state.rows);
  state.below = earliestBelow(state.rows);
  state.plan = timeline(state.rows, state.origin, laneOf);
  state.laneCount = new Set(state.plan.map((p) => p.lane)).size;
  afterPlan();
}

// After lines moved inside [lo, hi] only: the rest of the marks and the plan stand.
function recomputeWithin(lo, hi) {
  differsWithin(state.differs, state.below, state.rows, lo, hi);
  timelineWithin(state.plan, state.rows, state.origin, laneOf, lo, hi);
  afterPlan();
}

function afterPlan() {
  let end = state.origin;
  let late = 0;
  for (const p of state.plan) {
    if (p.end > end) end = p.end;
    if (p.late) ++late;
  }
  spanEnd = end;
  state.lateCount = late;
}

function isDirty() {
  if (state.rows.length !== state.savedIds.length) return true;
  return state.rows.some((r, i) => r.FWBInterID !== state.savedIds[i]);
}

function countsText() {
  const counts = [t('lines', { n: state.rows.length })];
  if (state.moved.size) counts.push(t('moved', { n: state.moved.size }));
  if (state.selected.size) counts.push(t('selectedCount', { n: state.selected.size }));
  return counts.join(' · ');
}

function updateBar() {
  const dirty = isDirty();
  $('save').disabled = !dirty || state.saving;
  $('undo').disabled = !dirty || state.saving;
  $('view-list').disabled = dirty || state.saving;
  $('view-priority').disabled = dirty || state.saving;
  $('view-list').setAttribute('aria-pressed', String(state.view === 'list'));
  $('view-priority').setAttribute('aria-pressed', String(state.view === 'priority'));
  $('counts').textContent = countsText();
  $('list').setAttribute('aria-rowcount', String(state.rows.length + 1));
  const anyDiffers = state.differs.some(Boolean);
  let note = '';
  if (state.tooLarge) note = t('tooLargeToReorder', { n: state.rows.length });
  else if (anyDiffers) note = t(state.view === 'priority' ? 'savedOrderNote' : 'differs');
  $('differs').textContent = note;
  $('differs').title = note;
  $('empty').hidden = state.rows.length > 0 || state.loading;
}

let list;
let listLeft = 0; // the list's sideways scroll as the planner left it
let focusScrolling = false;

function redraw() {
  recompute();
  renderTimelineHead();
  list.render();
  updateBar();
}

// Moves the line at `from` to `to`; a selected line takes the other selected lines with it.
// Returns where the line went.
function onMove(from, to) {
  if (state.tooLarge) return from;
  const id = state.rows[from]?.FWBInterID;
  let at = to;
  let lo;
  let hi;
  if (state.selected.size > 1 && state.selected.has(id)) {
    const indexes = [];
    state.rows.forEach((r, i) => state.selected.has(r.FWBInterID) && indexes.push(i));
    at = moveBlock(state.rows, indexes, from, to);
    const first = at - indexes.filter((i) => i < from).length;
    lo = Math.min(indexes[0], first);
    hi = Math.max(indexes[indexes.length - 1], first + indexes.length - 1);
  } else if (!moveItem(state.rows, from, to)) {
    return from;
  } else {
    at = Math.max(0, Math.min(state.rows.length - 1, to));
    [lo, hi] = from < at ? [from, at] : [at, from];
  }
  recomputeWithin(lo, hi);
  renderTimelineHead();
  updateBar();
  return at;
}

function onDrop(id, from, to) {
  state.dragBefore = null;
  if (state.tooLarge) return;
  const together = state.selected.size > 1 && state.selected.has(id) ? [...state.selected] : [id];
  for (const x of together) {
    state.moved.add(x);
    if (state.saving) state.movedDuringSave.add(x);
  }
  const n = state.rows.length;
  if (together.length > 1) announce(t('movedSeveral', { count: together.length, pos: to + 1, n }));
  else if (from !== to) announce(t('movedTo', { line: lineLabel(id), pos: to + 1, n }));
  list.render();
  updateBar();
}

// Keys of a focused line beyond moving: Enter opens its change log, Alt+P asks for the
// position to move it to.
// Chooses lines to move together: a plain click or key chooses none, Ctrl (or Cmd) adds or
// drops one, Shift takes every line from the anchor to this one.
function select(index, { toggle = false, range = false } = {}) {
  const id = state.rows[index]?.FWBInterID;
  if (id == null) return;
  if (range && state.anchor != null) {
    const a = state.rows.findIndex((r) => r.FWBInterID === state.anchor);
    const [lo, hi] = a < index ? [a, index] : [index, a];
    if (!toggle) state.selected.clear();
    for (let i = Math.max(0, lo); i <= hi; ++i) state.selected.add(state.rows[i].FWBInterID);
  } else if (toggle) {
    if (state.selected.has(id)) state.selected.delete(id);
    else state.selected.add(id);
    state.anchor = id;
  } else {
    state.selected.clear();
    state.anchor = id;
  }
  list.render();
  $('counts').textContent = countsText();
}

function rowKey(e, index) {
  const n = state.rows.length;
  if (e.shiftKey && !e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    const to = Math.max(0, Math.min(n - 1, index + (e.key === 'ArrowUp' ? -1 : 1)));
    if (state.anchor == null || !state.selected.size) state.anchor = state.rows[index].FWBInterID;
    select(to, { range: true, toggle: e.ctrlKey || e.metaKey });
    list.focusIndex(to);
    return true;
  }
  if (e.key === ' ' && !e.altKey) {
    select(index, { toggle: true });
    return true;
  }
  if (e.key === 'Escape' && state.selected.size) {
    select(index);
    return true;
  }
  if (e.key === 'Enter' && !e.altKey && !e.ctrlKey) {
    showLog(state.rows[index].FWBInterID);
    return true;
  }
  if (e.altKey && (e.key === 'p' || e.key === 'P' || e.code === 'KeyP')) {
    const answer = window.prompt(t('moveToPrompt', { n: state.rows.length }), String(index + 1));
    const to = Number.parseInt(answer ?? '', 10);
    if (Number.isInteger(to) && to >= 1) {
      const target = Math.min(state.rows.length, to) - 1;
      if (target !== index) list.moveTo(index, target);
      else list.focusIndex(index);
    } else {
      list.focusIndex(index);
    }
    return true;
  }
  return false;
}

// ---- filter and URL ------------------------------------------------------------------------

function intParam(value) {
  return /^-?\d+$/.test(String(value ?? '')) ? String(Number(value)) : '';
}

function filterFromUrl() {
  const q = new URLSearchParams(location.search);
  const date = /^\d{4}-\d{2}-\d{2}$/.test(q.get('date') || '') ? q.get('date') : state.serverDay;
  const method = ['-1', '0', '1', '2'].includes(q.get('method')) ? q.get('method') : '-1';
  return {
    date,
    workCentre: intParam(q.get('workCentre')),
    team: intParam(q.get('team')),
    worker: intParam(q.get('worker')),
    device: intParam(q.get('device')),
    notClosed: q.get('notClosed') === '1' ? '1' : '',
    method,
  };
}

function writeUrl(push = false) {
  const q = new URLSearchParams();
  const f = state.filter;
  if (f) for (const k of ['date', 'workCentre', 'team', 'worker', 'device', 'notClosed', 'method']) if (f[k] !== '') q.set(k, f[k]);
  q.set('view', state.view);
  q.set('language', language());
  const next = `${location.pathname}?${q}`;
  if (push && next !== `${location.pathname}${location.search}`) history.pushState(null, '', next);
  else history.replaceState(null, '', next);
}

function option(value, label, selected) {
  return `<option value="${esc(value)}"${selected ? ' selected' : ''}>${esc(label)}</option>`;
}

function fillPickLists() {
  const f = state.filter;
  $('f-work-centre').innerHTML =
    option('', t('allWorkCentres'), f.workCentre === '') +
    state.centres
      .map((c) =>
        option(
          c.FItemID,
          `${c.FNumber ?? ''} ${c.FName ?? ''}${c.FDeptName ? ` (${c.FDeptName})` : ''}`,
          String(c.FItemID) === f.workCentre,
        ),
      )
      .join('');
  $('f-team').innerHTML =
    option('', t('allTeams'), f.team === '') +
    state.teams.map((tm) => option(tm.FInterID, `${tm.FNumber ?? ''} ${tm.FName ?? ''}`, String(tm.FInterID) === f.team)).join('');
  const teamName = new Map(state.teams.map((tm) => [String(tm.FInterID), tm.FName]));
  const workers = state.workers.filter((w) => f.team === '' || String(w.FParentID) === f.team);
  $('f-worker').innerHTML =
    option('', t('allWorkers'), f.worker === '') +
    workers
      .map((w) =>
        option(
          w.FItemID,
          `${w.FNumber ?? ''} ${w.FName ?? ''}${f.team === '' && teamName.has(String(w.FParentID)) ? ` · ${teamName.get(String(w.FParentID))}` : ''}`,
          String(w.FItemID) === f.worker,
        ),
      )
      .join('');
  $('f-device').innerHTML =
    option('', t('allDevices'), f.device === '') +
    state.devices
      .map((d) => option(d.FInterID, `${d.FNumber ?? ''} ${d.FName ?? ''}`.trim(), String(d.FInterID) === f.device))
      .join('');
  // A number from the URL that is not in a pick list still filters: show it as it is.
  for (const [id, key] of [
    ['f-work-centre', 'workCentre'],
    ['f-team', 'team'],
    ['f-worker', 'worker'],
    ['f-device', 'device'],
  ]) {
    const select = $(id);
    if (f[key] !== '' && select.value !== f[key]) select.insertAdjacentHTML('beforeend', option(f[key], `#${f[key]}`, true));
    select.value = f[key];
  }
  showChoices();
}

// Each pick list carries its chosen entry's whole text, for a name longer than the list's box.
function showChoices() {
  for (const select of $('filter').querySelectorAll('select')) {
    select.title = select.selectedOptions[0]?.text ?? '';
  }
}

function showFilter() {
  const f = state.filter;
  $('f-date').value = f.date;
  $('f-not-closed').checked = f.notClosed === '1';
  $('f-method').value = f.method;
  fillPickLists();
}

function readFilter() {
  return {
    date: $('f-date').value || state.filter.date,
    workCentre: $('f-work-centre').value,
    team: $('f-team').value,
    worker: $('f-worker').value,
    device: $('f-device').value,
    notClosed: $('f-not-closed').checked ? '1' : '',
    method: $('f-method').value,
  };
}

function confirmDiscard() {
  return !isDirty() || window.confirm(t('discardChanges'));
}

function onFilterChange(e) {
  showChoices();
  if (!confirmDiscard()) {
    showFilter();
    return;
  }
  const next = readFilter();
  // A worker of another team is no choice once the team changes.
  if (e.target.id === 'f-team' && next.worker !== '') {
    const w = state.workers.find((x) => String(x.FItemID) === next.worker);
    if (w && next.team !== '' && String(w.FParentID) !== next.team) next.worker = '';
  }
  state.filter = next;
  fillPickLists();
  writeUrl(true);
  load();
}

// Back and Forward step through the filters the planner chose; unsaved moves are asked about
// first, and a refusal puts the URL of the shown list back.
function onHistory() {
  if (!state.started) return;
  if (!confirmDiscard()) {
    writeUrl(true);
    return;
  }
  state.filter = filterFromUrl();
  state.view = viewFromUrl();
  showFilter();
  load();
}

function viewFromUrl() {
  const asked = new URLSearchParams(location.search).get('view');
  if (asked === 'priority' || asked === 'list') return asked;
  try {
    return localStorage.getItem(VIEW_KEY) === 'priority' ? 'priority' : 'list';
  } catch {
    return 'list';
  }
}

function keepView() {
  try {
    localStorage.setItem(VIEW_KEY, state.view);
  } catch {
    // A browser without storage keeps the view in the URL only.
  }
}

// ---- messages ------------------------------------------------------------------------------

// Tells a screen reader what just happened (a move, a save, a conflict).
function announce(text) {
  const region = $('announce');
  region.textContent = '';
  // A new text node, so that the same words twice are read twice.
  requestAnimationFrame(() => (region.textContent = text));
}

function setStatus(text) {
  $('status').textContent = text || '';
}

function showError(text) {
  $('error').hidden = !text;
  $('error').textContent = text || '';
}

// What a failed request means to the planner, in the page's language.
function failure(err, key) {
  if (!(err instanceof ApiError)) return t(key === 'saveFailed' ? 'saveUnreachable' : 'loadUnreachable');
  if (err.status === 413) return t('saveTooLarge');
  return t(key, { error: err.message });
}

function lineLabel(id) {
  const r = state.rows.find((x) => x.FWBInterID === id);
  return r ? `${r.FWorkBillNo ?? id} ${r.FOperName ?? ''}`.trim() : `#${id}`;
}

const CONFLICT_FIRST = 3;

function showConflict(kind, body) {
  const box = $('conflict');
  const ids = kind === 'unknown' ? body.unknown || [] : (body.conflicts || []).map((c) => c.FWBInterID);
  $('conflict-title').textContent = t(kind === 'unknown' ? 'unknownTitle' : 'conflictTitle', { n: ids.length });
  $('conflict-text').textContent = t(kind === 'unknown' ? 'unknownText' : 'conflictText');
  $('conflict-who').textContent = '';
  const items =
    kind === 'unknown'
      ? ids.map((id) => `<li data-wbinterid="${esc(id)}">${esc(lineLabel(id))}</li>`)
      : (body.conflicts || []).map(
          (c) =>
            `<li data-wbinterid="${esc(c.FWBInterID)}">${esc(
              t('conflictLine', { line: lineLabel(c.FWBInterID), expected: c.expected ?? '', current: c.current ?? '' }),
            )}</li>`,
        );
  $('conflict-lines').innerHTML = items.slice(0, CONFLICT_FIRST).join('');
  $('conflict-more').innerHTML = items.slice(CONFLICT_FIRST).join('');
  $('conflict-more-box').hidden = items.length <= CONFLICT_FIRST;
  $('conflict-more-label').textContent = t('conflictMore', { n: items.length - CONFLICT_FIRST });
  $('conflict-keep').hidden = kind === 'unknown';
  box.hidden = false;
  $('conflict-reload').focus();
  announce(t(kind === 'unknown' ? 'unknownTitle' : 'conflictTitle', { n: ids.length }));
  if (kind !== 'unknown') showWho(ids.slice(0, CONFLICT_FIRST));
}

// Who changed the first lines of a conflict, from their change logs (newest entry first).
async function showWho(ids) {
  const serial = state.loadSerial;
  const users = new Set();
  await Promise.all(
    ids.map(async (id) => {
      try {
        const entry = (await api.priorityLog(id, 1))?.entries?.[0];
        if (entry?.user) users.add(entry.user);
      } catch {
        // The log is a help here, not a need.
      }
    }),
  );
  if (serial !== state.loadSerial || $('conflict').hidden || !users.size) return;
  $('conflict-who').textContent = t('conflictWho', { users: [...users].sort().join(', ') });
}

// The planner's moves as placements ("this line after that one"), in the shown order, so that
// they can be made again on a list that others changed meanwhile.
function placements() {
  return state.rows
    .map((r, i) => (state.moved.has(r.FWBInterID) ? { id: r.FWBInterID, after: i ? state.rows[i - 1].FWBInterID : null } : null))
    .filter(Boolean);
}

function applyPlacements(list) {
  const moved = new Set();
  for (const p of list) {
    const from = state.rows.findIndex((r) => r.FWBInterID === p.id);
    if (from < 0) continue;
    const [row] = state.rows.splice(from, 1);
    const after = p.after == null ? -1 : state.rows.findIndex((r) => r.FWBInterID === p.after);
    state.rows.splice(p.after != null && after < 0 ? from : after + 1, 0, row);
    moved.add(p.id);
  }
  for (const id of moved) state.moved.add(id);
}

function keepMoves() {
  state.pendingPlacements = placements();
  load();
}

function hideConflict() {
  $('conflict').hidden = true;
}

// ---- loading and saving --------------------------------------------------------------------

function nowNaive() {
  return Date.now() + state.clockOffset;
}

async function load() {
  const serial = ++state.loadSerial;
  const f = state.filter;
  state.loading = true;
  document.body.dataset.state = 'loading';
  hideConflict();
  showError('');
  setStatus(t('loading'));
  try {
    const params = { date: f.date, method: f.method };
    for (const k of ['workCentre', 'team', 'worker', 'device']) if (f[k] !== '' && f[k] !== '0') params[k] = f[k];
    if (f.notClosed) params.notClosed = '1';
    const data = await api.workBills(params);
    if (serial !== state.loadSerial) return;
    let rows = data.rows || [];
    if (state.view === 'priority') rows = byPriority(rows);
    state.rows = rows;
    state.savedIds = rows.map((r) => r.FWBInterID);
    state.moved.clear();
    state.selected.clear();
    state.anchor = null;
    state.focusIndex = 0;
    state.tooLarge = rows.length * SAVE_BYTES_PER_LINE > state.maxBody;
    if (state.pendingPlacements && !state.tooLarge) applyPlacements(state.pendingPlacements);
    state.origin = timelineOrigin(parseStamp(f.date), nowNaive());
    setStatus('');
  } catch (err) {
    if (serial !== state.loadSerial) return;
    state.rows = [];
    state.savedIds = [];
    setStatus('');
    if (err instanceof ApiError && err.status === 401) return;
    showError(failure(err, 'loadFailed'));
  } finally {
    if (serial === state.loadSerial) {
      state.loading = false;
      state.pendingPlacements = null;
    }
  }
  $('list').scrollTop = 0;
  redraw();
  document.body.dataset.state = 'ready';
}

// Sends the order as it stands at the click. Moves made while the answer is on its way stay
// unsaved changes on top of what the save stores; Save and Undo wait for the answer.
async function save() {
  if (state.saving) return;
  if (!isDirty()) {
    setStatus(t('nothingToSave'));
    return;
  }
  if (state.tooLarge) {
    setStatus(t('tooLargeToReorder', { n: state.rows.length }));
    return;
  }
  const order = state.rows.map((r) => r.FWBInterID);
  const lines = prioritiesForOrder(state.rows);
  const changed = lines.filter((l) => l.FPriority !== l.expected).length;
  const hadFocus = $('list').contains(document.activeElement) || document.activeElement === $('save');
  state.saving = true;
  state.movedDuringSave = new Set();
  document.body.dataset.state = 'saving';
  showError('');
  hideConflict();
  setStatus(t('saving'));
  updateBar();
  const serial = state.loadSerial;
  try {
    await api.savePriorities(lines);
    // Another list was loaded meanwhile (the planner chose to discard this one): nothing of
    // the answer belongs to what is shown now.
    if (serial !== state.loadSerial) {
      setStatus(t('saved', { n: changed }));
      return;
    }
    const byId = new Map(state.rows.map((r) => [r.FWBInterID, r]));
    for (const l of lines) {
      const row = byId.get(l.FWBInterID);
      if (row) row.FPriority = l.FPriority;
    }
    state.savedIds = order;
    state.moved = new Set(state.movedDuringSave);
    // The service's list puts earlier starts first: show the saved order as it is stored.
    if (state.view !== 'priority' && differsFromList(order.map((id) => byId.get(id))).some(Boolean)) {
      state.view = 'priority';
      keepView();
      writeUrl();
    }
    const text = t('saved', { n: changed });
    setStatus(text);
    announce(text);
  } catch (err) {
    setStatus('');
    if (serial !== state.loadSerial) return;
    if (err instanceof ApiError && err.status === 409) showConflict('conflict', err.body);
    else if (err instanceof ApiError && err.status === 422) showConflict('unknown', err.body);
    else if (!(err instanceof ApiError && err.status === 401)) {
      const text = failure(err, 'saveFailed');
      showError(text);
      announce(text);
    }
  } finally {
    state.saving = false;
    state.movedDuringSave = new Set();
    if (serial !== state.loadSerial) updateBar();
  }
  if (serial !== state.loadSerial) return;
  redraw();
  document.body.dataset.state = 'ready';
  if (hadFocus && $('conflict').hidden) list.focusIndex(Math.min(state.focusIndex, state.rows.length - 1));
}

function undo() {
  if (state.saving) return;
  const byId = new Map(state.rows.map((r) => [r.FWBInterID, r]));
  state.rows = state.savedIds.map((id) => byId.get(id));
  state.moved.clear();
  redraw();
}

function setView(view) {
  if (isDirty() || state.saving) return;
  state.view = view;
  keepView();
  writeUrl();
  if (view === 'priority') {
    state.rows = byPriority(state.rows);
    state.savedIds = state.rows.map((r) => r.FWBInterID);
    redraw();
  } else {
    load();
  }
}

// ---- change log ----------------------------------------------------------------------------

async function showLog(id) {
  const dialog = $('log');
  $('log-title').textContent = t('logTitle', { line: lineLabel(id) });
  $('log-body').textContent = t('loading');
  if (!dialog.open) dialog.showModal();
  try {
    const data = await api.priorityLog(id);
    const entries = data?.entries || [];
    $('log-body').innerHTML = entries.length
      ? `<table class="log-table"><thead><tr><th>${esc(t('logTime'))}</th><th>${esc(t('logUser'))}</th><th>${esc(
          t('logChange'),
        )}</th></tr></thead><tbody>${entries
          .map(
            (e) =>
              `<tr><td>${esc(String(e.time ?? '').replace('T', ' '))}</td><td>${esc(e.user)}</td><td>${esc(e.old)} → ${esc(
                e.new,
              )}</td></tr>`,
          )
          .join('')}</tbody></table>`
      : `<p>${esc(t('logEmpty'))}</p>`;
  } catch (err) {
    $('log-body').innerHTML = `<p class="error" role="alert">${esc(err.message)}</p>`;
  }
}

// ---- sign-in -------------------------------------------------------------------------------

function showSignIn() {
  $('screen').hidden = true;
  $('sign-in').hidden = false;
  $('sign-out').hidden = true;
  $('user-name').hidden = true;
  $('si-user').focus();
}

async function signIn(e) {
  e.preventDefault();
  const user = $('si-user').value;
  try {
    await api.login(user, $('si-password').value);
    $('si-password').value = '';
    $('sign-in-error').hidden = true;
    $('sign-in').hidden = true;
    await start();
  } catch (err) {
    $('sign-in-error').textContent = t('signInFailed', { error: err.message });
    $('sign-in-error').hidden = false;
  }
}

async function signOut() {
  if (!confirmDiscard()) return;
  state.savedIds = state.rows.map((r) => r.FWBInterID);
  try {
    await api.logout();
  } catch {
    // Signed out on this side all the same.
  }
  state.started = false;
  showSignIn();
}

// ---- start ---------------------------------------------------------------------------------

function applyLanguage(code) {
  setLanguage(code);
  $('language').value = language();
  translateTree(document.body);
  renderHead();
  renderColumnChooser();
  if (state.filter) {
    fillPickLists();
    redraw();
    writeUrl();
  }
}

function showUser(session) {
  const named = Boolean(session?.signInRequired && session.user);
  $('user-name').textContent = named ? session.user : '';
  $('user-name').hidden = !named;
  $('sign-out').hidden = !named;
}

async function start() {
  try {
    const session = await api.session();
    if (session?.signInRequired && !session.user) {
      showSignIn();
      return;
    }
    showUser(session);
    if (Number.isFinite(session?.maxBody) && session.maxBody > 0) state.maxBody = session.maxBody;
    const [date, centres, teams, devices] = await Promise.all([
      api.serverDate(),
      api.workCentres(),
      api.teams(),
      // The device list helps to filter; a service without it still shows the lines.
      api.devices().catch((err) => {
        if (err instanceof ApiError && err.status === 401) throw err;
        return null;
      }),
    ]);
    state.devices = devices?.rows || [];
    const now = parseStamp(date?.date);
    if (now != null) {
      state.clockOffset = now - Date.now();
      state.serverDay = formatDate(now);
    } else {
      state.serverDay = formatDate(Date.now() - new Date().getTimezoneOffset() * 60000);
    }
    state.centres = centres?.rows || [];
    state.teams = teams?.Team?.rows || [];
    state.workers = teams?.Emp?.rows || [];
  } catch (err) {
    if (err instanceof ApiError && err.status === 401) return;
    $('screen').hidden = false;
    showError(t('loadFailed', { error: err.message }));
    return;
  }
  state.started = true;
  $('sign-in').hidden = true;
  $('screen').hidden = false;
  state.view = viewFromUrl();
  state.filter = filterFromUrl();
  showFilter();
  writeUrl();
  await load();
}

function init() {
  const q = new URLSearchParams(location.search);
  const asked = q.get('language');
  setLanguage(LANGUAGES.includes(asked) ? asked : languageFromBrowser(navigator.languages || [navigator.language]));
  hooks.onUnauthorized = showSignIn;

  list = new VirtualList($('list'), {
    rowHeight: ROW_HEIGHT,
    count: () => state.rows.length,
    html: rowHtml,
    rowId: (i) => state.rows[i]?.FWBInterID,
    onMove,
    onDrop,
    onWindow: renderTimeline,
    focused: () => state.focusIndex,
    onKey: rowKey,
    onDragStart: () => (state.dragBefore = [...state.rows]),
    onCancel: () => {
      if (state.dragBefore) state.rows = state.dragBefore;
      state.dragBefore = null;
      redraw();
    },
  });
  readHiddenColumns();
  applyLanguage(language());
  $('column-list').addEventListener('change', onColumnChoice);

  $('language').addEventListener('change', (e) => applyLanguage(e.target.value));
  $('filter').addEventListener('change', onFilterChange);
  $('filter').addEventListener('submit', (e) => e.preventDefault());
  $('save').addEventListener('click', save);
  $('undo').addEventListener('click', undo);
  $('view-list').addEventListener('click', () => setView('list'));
  $('view-priority').addEventListener('click', () => setView('priority'));
  $('conflict-reload').addEventListener('click', () => load());
  $('conflict-keep').addEventListener('click', keepMoves);
  window.addEventListener('popstate', onHistory);
  $('sign-in-form').addEventListener('submit', signIn);
  $('sign-out').addEventListener('click', signOut);
  $('list').addEventListener('click', (e) => {
    const button = e.target.closest('[data-log]');
    if (button) return showLog(Number(button.dataset.log));
    const row = e.target.closest('.vl-row');
    if (row && (e.ctrlKey || e.metaKey || e.shiftKey))
      select(Number(row.dataset.index), { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey });
    else if (row && state.selected.size && !state.selected.has(Number(row.dataset.wbinterid))) select(Number(row.dataset.index));
  });
  $('list').addEventListener('focusin', (e) => {
    const row = e.target.closest('.vl-row');
    if (!row) return;
    // Tabbing into the list focuses a row as wide as every column: the list stays where the
    // planner had scrolled it sideways.
    if (focusScrolling && !$('list').contains(e.relatedTarget)) $('list').scrollLeft = listLeft;
    const index = Number(row.dataset.index);
    if (index !== state.focusIndex) {
      state.focusIndex = index;
      list.markFocus(); // the roving Tab stop moves with the focus
    }
  });
  // The timeline scrolls with the list; a wheel over it scrolls the list.
  $('list').addEventListener('scroll', () => {
    $('timeline').scrollTop = $('list').scrollTop;
    if (!focusScrolling) listLeft = $('list').scrollLeft;
  });
  // A focus that comes with Tab may scroll the list sideways before the focus event: the last
  // sideways place is the one the planner chose before the key.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab') return;
    focusScrolling = true;
    setTimeout(() => (focusScrolling = false), 100);
  }, true);
  $('timeline').addEventListener(
    'wheel',
    (e) => {
      $('list').scrollTop += e.deltaY;
      e.preventDefault();
    },
    { passive: false },
  );
  new ResizeObserver(() => {
    timelineWidthPx = 0;
    if (!state.filter) return;
    for (const node of timelineNodes.values()) node.html = null; // drawn for the old width
    renderTimelineHead();
    list.render();
  }).observe($('timeline'));
  window.addEventListener('beforeunload', (e) => {
    if (!isDirty()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  start();
}

init();
