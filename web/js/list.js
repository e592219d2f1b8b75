// The list of lines: the virtual list that draws the rows in view (grid.js) with the timeline
// beside it, the planner's moves (drag, keys, "move to"), the selection of lines that move
// together, and the bar above the list (Save, Undo, the views, the counts, the notes). A move
// changes state.rows here; loading and saving them is save.js's.

import { VirtualList } from './grid.js';
import { t } from './i18n.js';
import { moveBlock, moveItem } from './plan.js';
import { chooseColumn, rowHtml } from './columns.js';
import { showLog } from './log.js';
import { announce } from './messages.js';
import { $, isDirty, lineLabel, ROW_HEIGHT, state } from './state.js';
import { recompute, recomputeWithin, renderTimeline, renderTimelineHead, timelineResized } from './timeline.js';

// The VirtualList of the shown lines, made by initList.
export let list;
let focusScrolling = false; // a Tab key's focus may scroll the list sideways right now

// Draws the list, its timeline and its bar after the order or its marks changed.
export function redraw() {
  recompute();
  renderTimelineHead();
  list.render();
  updateBar();
}

function countsText() {
  const counts = [t('lines', { n: state.rows.length })];
  if (state.moved.size) counts.push(t('moved', { n: state.moved.size }));
  if (state.selected.size) counts.push(t('selectedCount', { n: state.selected.size }));
  return counts.join(' · ');
}

// Changes an element's text or attribute only when it differs: the bar is brought up to date
// at every slot of a drag, and a change that changes nothing would still lay the toolbar out.
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}
function setAttr(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

export function updateBar() {
  const dirty = isDirty();
  $('save').disabled = !dirty || state.saving || state.loading;
  $('undo').disabled = !dirty || state.saving;
  $('view-list').disabled = dirty || state.saving;
  $('view-priority').disabled = dirty || state.saving;
  setAttr($('view-list'), 'aria-pressed', String(state.view === 'list'));
  setAttr($('view-priority'), 'aria-pressed', String(state.view === 'priority'));
  setText($('counts'), countsText());
  setAttr($('list'), 'aria-rowcount', String(state.rows.length + 1));
  const anyDiffers = state.differs.some(Boolean);
  let note = '';
  if (state.tooLarge) note = t('tooLargeToReorder', { n: state.rows.length });
  else if (anyDiffers) note = t(state.view === 'priority' ? 'savedOrderNote' : 'differs');
  // The note may take a line of its own above the list: it changes when a drag ends, not on
  // the way, so that the list never moves under the pointer.
  if (state.dragBefore == null) setText($('differs'), note);
  $('empty').hidden = state.rows.length > 0 || state.loading;
  const why = suggestBlocked();
  $('suggest').disabled = Boolean(why) || state.saving || state.suggesting || state.loading;
  $('suggest').title = why || t('suggestHint');
  $('suggest').setAttribute('aria-busy', String(state.suggesting));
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

// Pins or unpins a line, so that a suggested order keeps it in place; with several lines chosen
// together and this one among them, all of them take its new state.
function togglePin(id) {
  const on = !state.pinned.has(id);
  const lines = state.selected.size > 1 && state.selected.has(id) ? [...state.selected] : [id];
  for (const x of lines) {
    if (on) state.pinned.add(x);
    else state.pinned.delete(x);
  }
  list.render();
  if (lines.length > 1) announce(t(on ? 'pinnedSeveral' : 'unpinnedSeveral', { n: lines.length }));
  else announce(t(on ? 'pinnedLine' : 'unpinnedLine', { line: lineLabel(id) }));
}

// Why Suggest cannot be asked for the list shown, or '' when it can.
function suggestBlocked() {
  if (!state.filter || state.filter.workCentre === '') return t('suggestNeedsCentre');
  if (!state.rows.length) return t('noLines');
  if (state.tooLarge) return t('tooLargeToReorder', { n: state.rows.length });
  return '';
}

// Keys of a focused line beyond moving: Shift+arrows, Space and Escape choose lines, Enter
// opens its change log, Alt+P asks for the position to move it to, P pins it.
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
  if (!e.altKey && !e.ctrlKey && !e.metaKey && (e.key === 'p' || e.key === 'P' || e.code === 'KeyP')) {
    togglePin(state.rows[index].FWBInterID);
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

// Makes the list and wires its events: clicks and keys on the rows, the column chooser, the
// timeline that scrolls with the list.
export function initList() {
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
  $('column-list').addEventListener('change', (e) => {
    if (chooseColumn(e)) list.render();
  });
  $('list').addEventListener('click', (e) => {
    const button = e.target.closest('[data-log]');
    if (button) return showLog(Number(button.dataset.log));
    const pin = e.target.closest('[data-pin]');
    if (pin) return togglePin(Number(pin.dataset.pin));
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
    if (focusScrolling && !$('list').contains(e.relatedTarget)) $('list').scrollLeft = state.listLeft;
    const index = Number(row.dataset.index);
    if (index !== state.focusIndex) {
      state.focusIndex = index;
      list.markFocus(); // the roving Tab stop moves with the focus
    }
  });
  // The timeline scrolls with the list; a wheel over it scrolls the list.
  $('list').addEventListener('scroll', () => {
    $('timeline').scrollTop = $('list').scrollTop;
    if (!focusScrolling) state.listLeft = $('list').scrollLeft;
  });
  // A focus that comes with Tab may scroll the list sideways before the focus event: the last
  // sideways place is the one the planner chose before the key.
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Tab') return;
      focusScrolling = true;
      setTimeout(() => (focusScrolling = false), 100);
    },
    true,
  );
  $('timeline').addEventListener(
    'wheel',
    (e) => {
      $('list').scrollTop += e.deltaY;
      e.preventDefault();
    },
    { passive: false },
  );
  new ResizeObserver(() => {
    timelineResized();
    if (!state.filter) return;
    renderTimelineHead();
    list.render();
  }).observe($('timeline'));
}
