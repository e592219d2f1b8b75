// Loading the list and saving its order: load() asks the service for the filter's lines,
// save() sends the priorities of the shown order, undo() puts the loaded or last saved order
// back, setView() switches between the service's order and the stored priorities. A save that
// others' changes refuse shows the conflict, and "keep my moves" makes the planner's moves
// again on the list loaded afresh. Other planners' saves of the shown lines, as `live` hears
// them, are merged the same way (merge()), or shown as a conflict when they changed a line
// this planner moved too.

import { api, ApiError } from './api.js';
import { t } from './i18n.js';
import { byPriority, differsFromList, parseStamp, prioritiesForOrder, timelineOrigin } from './plan.js';
import { list, redraw, updateBar } from './list.js';
import { whoChanged } from './log.js';
import { showLoad } from './load_strip.js';
import { announce, failure, setStatus, showError } from './messages.js';
import { LiveChanges } from './live.js';
import { $, esc, isDirty, lineLabel, state } from './state.js';
import { keepView, writeUrl } from './url.js';

// What one line of a save body takes at most. A list whose save would pass the service's body
// limit (state.maxBody, from the session) is shown, but cannot be reordered.
const SAVE_BYTES_PER_LINE = 64;

// Whether the planner lets unsaved moves go (asked only when there are some).
export function confirmDiscard() {
  return !isDirty() || window.confirm(t('discardChanges'));
}

// ---- conflicts -----------------------------------------------------------------------------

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
  const users = await whoChanged(ids);
  if (serial !== state.loadSerial || $('conflict').hidden || !users.length) return;
  $('conflict-who').textContent = t('conflictWho', { users: users.join(', ') });
}

// The planner's moves as placements ("this line after that one"), in the shown order, so that
// they can be made again on a list that others changed meanwhile.
function placements() {
  return state.rows
    .map((r, i) => (state.moved.has(r.FWBInterID) ? { id: r.FWBInterID, after: i ? state.rows[i - 1].FWBInterID : null } : null))
    .filter(Boolean);
}

function applyPlacements(moves) {
  const moved = new Set();
  for (const p of moves) {
    const from = state.rows.findIndex((r) => r.FWBInterID === p.id);
    if (from < 0) continue;
    const [row] = state.rows.splice(from, 1);
    const after = p.after == null ? -1 : state.rows.findIndex((r) => r.FWBInterID === p.after);
    state.rows.splice(p.after != null && after < 0 ? from : after + 1, 0, row);
    moved.add(p.id);
  }
  for (const id of moved) state.moved.add(id);
}

// The conflict's "keep my moves": the list loaded afresh, with the planner's moves made again.
export function keepMoves() {
  state.pendingPlacements = placements();
  load();
}

function hideConflict() {
  $('conflict').hidden = true;
}

// ---- other planners' saves -----------------------------------------------------------------

export const live = new LiveChanges({
  busy: () => state.loading || state.saving || state.dragBefore != null,
  shown: () => new Set(state.rows.map((r) => r.FWBInterID)),
  moved: (id) => state.moved.has(id),
  // A collision on the panel waits for the planner's choice, which loads the list anyway.
  merge: () => ($('conflict').hidden ? merge() : true),
  collide: (user, lines) => {
    const byId = new Map(state.rows.map((r) => [r.FWBInterID, r]));
    const conflicts = lines.map((l) => ({ FWBInterID: l.FWBInterID, expected: byId.get(l.FWBInterID)?.FPriority, current: l.new }));
    showConflict('conflict', { conflicts });
    $('conflict-text').textContent = t('liveConflictText', { user });
  },
  notice: (text) => {
    $('live-note').textContent = text;
  },
});

// ---- loading and saving --------------------------------------------------------------------

function nowNaive() {
  return Date.now() + state.clockOffset;
}

// The service's query of the list that filter `f` shows: each filter that is set and not the
// service's own default.
export function listQuery(f) {
  const params = {};
  for (const key of state.meta.filters) {
    const value = f[key.parameter];
    if (value !== '' && !(key.type === 'integer' && value === String(key.default))) params[key.parameter] = value;
  }
  return params;
}

export async function load() {
  const serial = ++state.loadSerial;
  const f = state.filter;
  state.loading = true;
  document.body.dataset.state = 'loading';
  hideConflict();
  showError('');
  setStatus(t('loading'));
  showLoad(f);
  try {
    // The stream first: a save made while the list is read is then told, not missed.
    await live.follow(f);
    if (serial !== state.loadSerial) return;
    const data = await api.workBills(listQuery(f));
    if (serial !== state.loadSerial) return;
    let rows = data.rows || [];
    if (state.view === 'priority') rows = byPriority(rows);
    state.rows = rows;
    // A line no longer shown keeps no pin.
    const shown = new Set(rows.map((r) => r.FWBInterID));
    for (const id of state.pinned) if (!shown.has(id)) state.pinned.delete(id);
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

// Loads the list again because another planner saved lines of it: the fresh rows are the
// saved state (so the next save expects their priorities), this planner's unsaved moves are
// placed again on top, as they stand when the rows arrive, and the planner keeps its place
// (scroll, focused and chosen lines). Save waits meanwhile. False when the merge is to be
// tried again: the load failed (the list stays as it was) or a drag is under way.
async function merge() {
  const serial = ++state.loadSerial;
  state.loading = true;
  updateBar();
  let data;
  try {
    data = await api.workBills(listQuery(state.filter));
  } catch {
    data = null;
  }
  if (serial !== state.loadSerial) return true;
  state.loading = false;
  if (!data || state.dragBefore) {
    updateBar();
    return false;
  }
  const moves = placements();
  const focus = state.rows[state.focusIndex]?.FWBInterID;
  const hadFocus = $('list').contains(document.activeElement);
  const top = $('list').scrollTop;
  let rows = data.rows || [];
  if (state.view === 'priority') rows = byPriority(rows);
  const ids = new Set(rows.map((r) => r.FWBInterID));
  const selected = [...state.selected].filter((id) => ids.has(id));
  state.rows = rows;
  state.savedIds = rows.map((r) => r.FWBInterID);
  state.moved.clear();
  state.tooLarge = rows.length * SAVE_BYTES_PER_LINE > state.maxBody;
  if (!state.tooLarge) applyPlacements(moves);
  state.selected = new Set(selected);
  if (state.anchor != null && !ids.has(state.anchor)) state.anchor = null;
  state.focusIndex = Math.max(0, state.rows.findIndex((r) => r.FWBInterID === focus));
  $('list').scrollTop = top;
  redraw();
  if (hadFocus && state.rows.length) list.focusIndex(state.focusIndex);
  return true;
}

// Sends the order as it stands at the click. Moves made while the answer is on its way stay
// unsaved changes on top of what the save stores; Save and Undo wait for the answer.
export async function save() {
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
  let saveId = null;
  live.saveStarted();
  try {
    saveId = (await api.savePriorities(lines))?.save ?? null;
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
    live.saveEnded(saveId);
  }
  if (serial !== state.loadSerial) return;
  redraw();
  document.body.dataset.state = 'ready';
  if (hadFocus && $('conflict').hidden) list.focusIndex(Math.min(state.focusIndex, state.rows.length - 1));
}

export function undo() {
  if (state.saving) return;
  const byId = new Map(state.rows.map((r) => [r.FWBInterID, r]));
  state.rows = state.savedIds.map((id) => byId.get(id));
  state.moved.clear();
  redraw();
}

export function setView(view) {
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
