// A line's change log: who changed its priority when, from what to what, in a dialog. Each
// entry names the save it belongs to and offers to undo that save (undo.js does the undoing;
// this module only draws the button, data-undo-save holding the save's id).

import { api } from './api.js';
import { t } from './i18n.js';
import { $, esc, lineLabel } from './state.js';

// Who last changed each of `ids`, from their change logs (newest entry first), sorted; a log
// that cannot be read is left out, since who changed a line is a help, not a need.
export async function whoChanged(ids) {
  const users = new Set();
  await Promise.all(
    ids.map(async (id) => {
      try {
        const entry = (await api.priorityLog(id, 1))?.entries?.[0];
        if (entry?.user) users.add(entry.user);
      } catch {
        // left out
      }
    }),
  );
  return [...users].sort();
}

// The line whose log the dialog shows, so that it can be shown again after an undo.
export const logState = { line: null };

function undoCell(e) {
  if (e.save == null) return '<td></td>';
  const when = String(e.time ?? '').replace('T', ' ');
  return `<td><button type="button" class="undo-save" data-undo-save="${esc(e.save)}" aria-label="${esc(
    t('undoSaveLabel', { time: when, user: e.user ?? '' }),
  )}">${esc(t('undoSave'))}</button></td>`;
}

export async function showLog(id) {
  const dialog = $('log');
  logState.line = id;
  $('log-title').textContent = t('logTitle', { line: lineLabel(id) });
  $('log-result').textContent = '';
  $('log-body').textContent = t('loading');
  if (!dialog.open) dialog.showModal();
  try {
    const data = await api.priorityLog(id);
    if (logState.line !== id) return;
    const entries = data?.entries || [];
    $('log-body').innerHTML = entries.length
      ? `<table class="log-table"><thead><tr><th>${esc(t('logTime'))}</th><th>${esc(t('logUser'))}</th><th>${esc(
          t('logChange'),
        )}</th><th>${esc(t('logSave'))}</th></tr></thead><tbody>${entries
          .map(
            (e) =>
              `<tr><td>${esc(String(e.time ?? '').replace('T', ' '))}</td><td>${esc(e.user)}</td><td>${esc(e.old)} → ${esc(
                e.new,
              )}</td>${undoCell(e)}</tr>`,
          )
          .join('')}</tbody></table>`
      : `<p>${esc(t('logEmpty'))}</p>`;
  } catch (err) {
    $('log-body').innerHTML = `<p class="error" role="alert">${esc(err.message)}</p>`;
  }
}
