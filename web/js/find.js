// Finding a line by its work bill or its item. The list draws only the rows in view, so the
// browser's own find cannot see the others: the find field searches the shown lines, scrolls
// the list to the match and focuses it. Enter in the field (or F3, or the button) goes to the
// next match, Shift with it to the one before; Ctrl+F (Cmd+F) goes to the field.

import { t } from './i18n.js';
import { list } from './list.js';
import { announce } from './messages.js';
import { $, lineLabel, state } from './state.js';

// What a line is found by: its work bill, its item's number and name, its order.
function matches(r, needle) {
  for (const v of [r.FWorkBillNo, r.FItemNumber, r.FItemName, r.FItemShortNumber, r.ICMONumber])
    if (v != null && String(v).toLowerCase().includes(needle)) return true;
  return false;
}

let lastNeedle = '';

// The next line after the focused one (before it when `back`) that matches, going round the
// end of the list; a new text starts at the focused line itself.
export function findNext(back = false) {
  const needle = $('find').value.trim().toLowerCase();
  if (!needle) return;
  const n = state.rows.length;
  const from = Math.min(state.focusIndex, n - 1);
  const hits = [];
  for (let i = 0; i < n; ++i) if (matches(state.rows[i], needle)) hits.push(i);
  if (!hits.length) {
    lastNeedle = '';
    const text = t('findNone', { text: $('find').value.trim() });
    $('find-count').textContent = text;
    announce(text);
    return;
  }
  const fresh = needle !== lastNeedle;
  lastNeedle = needle;
  let at;
  if (back) at = [...hits].reverse().find((i) => (fresh ? i <= from : i < from)) ?? hits[hits.length - 1];
  else at = hits.find((i) => (fresh ? i >= from : i > from)) ?? hits[0];
  const text = t('findFound', {
    line: lineLabel(state.rows[at].FWBInterID),
    pos: at + 1,
    n,
    hit: hits.indexOf(at) + 1,
    hits: hits.length,
  });
  $('find-count').textContent = t('findCount', { hit: hits.indexOf(at) + 1, hits: hits.length });
  state.focusIndex = at;
  list.focusIndex(at);
  list.markFocus();
  announce(text);
}

export function initFind() {
  $('find').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      findNext(e.shiftKey);
    } else if (e.key === 'Escape' && state.rows.length) {
      e.preventDefault();
      list.focusIndex(Math.min(state.focusIndex, state.rows.length - 1));
    }
  });
  $('find').addEventListener('input', () => ($('find-count').textContent = ''));
  $('find-next').addEventListener('click', () => findNext(false));
  document.addEventListener('keydown', (e) => {
    if ($('screen').hidden || $('log').open) return;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'f' || e.key === 'F')) {
      e.preventDefault();
      $('find').focus();
      $('find').select();
    } else if (e.key === 'F3') {
      e.preventDefault();
      findNext(e.shiftKey);
    }
  });
}
