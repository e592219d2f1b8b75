// The suggested order: the planner pins the lines that must stay where they are (list.js keeps
// the pins), asks the service for an order of the shown lines with fewer late ones, sees which
// lines it would move and how many lines end late before and after, and takes it (its moves
// become unsaved moves, which Save writes like any other) or leaves it.
//
// The service works the order out from the lines as it holds them (api/suggest); the preview
// reads the lateness of each listed line from the page's own timeline, the same one the list
// shows next to it. An answer is used only for the order it was asked for: a list that changed
// meanwhile (a move, a reload, another planner's save merged in) is asked again.

import { api, ApiError } from './api.js';
import { t } from './i18n.js';
import { formatStamp, linesThatMove, parseStamp, sameLines, timeline } from './plan.js';
import { list, redraw, updateBar } from './list.js';
import { announce, setStatus, showError } from './messages.js';
import { $, esc, lineLabel, state } from './state.js';

// The preview's table lists this many lines at most; a count says how many more there are.
const PREVIEW_ROWS = 200;

let proposal = null; // { ids, order, moved, late, lateBefore, optimal, pinned, serial } while previewed

function orderIds() {
  return state.rows.map((r) => r.FWBInterID);
}

function sameOrder(a, b) {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

function tell(text) {
  setStatus(text);
  announce(text);
}

async function ask() {
  const button = $('suggest');
  if (button.disabled || state.suggesting) return;
  const ids = orderIds();
  const pinned = ids.filter((id) => state.pinned.has(id));
  const serial = state.loadSerial;
  state.suggesting = true;
  showError('');
  setStatus(t('suggesting'));
  updateBar();
  let answer;
  try {
    answer = await api.suggest(state.filter.date, Number(state.filter.workCentre), ids, pinned);
  } catch (err) {
    setStatus('');
    if (err instanceof ApiError && err.status === 401) return;
    let text;
    if (!(err instanceof ApiError)) text = t('suggestUnreachable');
    else if (err.status === 422) text = t('suggestGone', { n: (err.body.unknown || []).length });
    else if (err.status === 413) text = t('suggestTooLarge');
    else text = t('suggestFailed', { error: err.message });
    showError(text);
    announce(text);
    return;
  } finally {
    state.suggesting = false;
    updateBar();
  }
  setStatus('');
  // The answer is for the order it was asked for only.
  if (serial !== state.loadSerial || !sameOrder(ids, orderIds())) return tell(t('suggestStale'));
  if (!answer || !sameLines(ids, answer.order)) {
    showError(t('suggestFailed', { error: t('unknownError', { status: 200 }) }));
    return;
  }
  if (sameOrder(ids, answer.order)) return tell(t('suggestNothing', { late: answer.late }));
  proposal = {
    ids,
    order: answer.order,
    moved: linesThatMove(ids, answer.order, new Set(pinned)),
    late: answer.late,
    lateBefore: answer.lateBefore,
    optimal: answer.optimal !== false,
    pinned: pinned.length,
    serial,
  };
  showPreview();
}

function lateness(order, byId) {
  const plan = timeline(
    order.map((id) => byId.get(id)),
    state.origin,
  );
  return new Map(order.map((id, i) => [id, plan[i]]));
}

function lateWords(p) {
  if (!p || p.planEnd == null) return t('noPlanEnd');
  return p.late ? t('lateShort') : t('onTime');
}

function showPreview() {
  const p = proposal;
  const byId = new Map(state.rows.map((r) => [r.FWBInterID, r]));
  const before = lateness(p.ids, byId);
  const after = lateness(p.order, byId);
  const from = new Map(p.ids.map((id, i) => [id, i]));
  const summary = [t('suggestLate', { before: p.lateBefore, after: p.late }), t('suggestMoves', { n: p.moved.size })];
  if (p.pinned) summary.push(t('suggestPinned', { n: p.pinned }));
  if (!p.optimal) summary.push(t('suggestSearch'));
  $('suggest-summary').textContent = summary.join(' · ');
  // The lines the suggestion moves, and those it makes late or on time where they stand.
  const listed = p.order
    .map((id, to) => ({ id, to, moves: p.moved.has(id), change: before.get(id)?.late !== after.get(id)?.late }))
    .filter((x) => x.moves || x.change);
  const more = listed.length - PREVIEW_ROWS;
  const rows = listed
    .slice(0, PREVIEW_ROWS)
    .map(({ id, to, moves, change }) => {
      let tag = moves ? ` <span class="sg-moves">${esc(t('suggestMovesTag'))}</span>` : '';
      if (state.pinned.has(id)) tag = ` <span class="sg-pinned">${esc(t('pinned'))}</span>`;
      return (
        `<tr data-wbinterid="${esc(id)}"${moves ? ' class="moves"' : ''}><td>${esc(lineLabel(id))}${tag}</td>` +
        `<td class="num">${from.get(id) + 1} → ${to + 1}</td>` +
        `<td>${esc(formatStamp(parseStamp(byId.get(id).FPlanEndDate)))}</td>` +
        `<td${change ? ' class="change"' : ''}>${esc(lateWords(before.get(id)))} → ${esc(lateWords(after.get(id)))}</td></tr>`
      );
    })
    .join('');
  const tail = more > 0 ? `<tr><td colspan="4">${esc(t('suggestMore', { n: more }))}</td></tr>` : '';
  $('suggest-moves').innerHTML =
    `<table class="suggest-table"><thead><tr><th scope="col">${esc(t('suggestColLine'))}</th>` +
    `<th scope="col">${esc(t('suggestColPlace'))}</th><th scope="col">${esc(t('colPlanEnd'))}</th>` +
    `<th scope="col">${esc(t('suggestColLate'))}</th></tr></thead><tbody>${rows}${tail}</tbody></table>`;
  const dialog = $('suggest-dialog');
  if (!dialog.open) dialog.showModal();
  $('suggest-accept').focus();
  announce(`${t('suggestTitle')}: ${summary.join(', ')}`);
}

function closePreview() {
  proposal = null;
  const dialog = $('suggest-dialog');
  if (dialog.open) dialog.close();
}

// Takes the previewed order: the lines it moves become unsaved moves of the planner.
function accept() {
  const p = proposal;
  if (!p) return;
  closePreview();
  if (p.serial !== state.loadSerial || !sameOrder(p.ids, orderIds()) || state.saving) {
    $('suggest').focus();
    return tell(t('suggestStale'));
  }
  const byId = new Map(state.rows.map((r) => [r.FWBInterID, r]));
  state.rows = p.order.map((id) => byId.get(id));
  for (const id of p.moved) state.moved.add(id);
  state.selected.clear();
  redraw();
  state.focusIndex = Math.max(
    0,
    state.rows.findIndex((r) => p.moved.has(r.FWBInterID)),
  );
  list.focusIndex(state.focusIndex);
  tell(t('suggestTaken', { n: p.moved.size, late: p.late }));
}

function discard() {
  if (!proposal) return;
  closePreview();
  $('suggest').focus();
  tell(t('suggestDiscarded'));
}

// Wires Suggest and its preview to the page.
export function initSuggest() {
  $('suggest').addEventListener('click', ask);
  $('suggest-accept').addEventListener('click', accept);
  $('suggest-discard').addEventListener('click', discard);
  // Escape leaves the preview as Discard does.
  $('suggest-dialog').addEventListener('cancel', (e) => {
    e.preventDefault();
    discard();
  });
}
