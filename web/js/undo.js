// Undoing a save from a line's change log: the service gives the save's lines back the
// priorities they had before it, provided nobody changed them since (else it refuses, and the
// dialog says which lines and who changed them). After an undo the list is loaded again, with
// the planner's unsaved moves made again on top.

import { api, ApiError } from './api.js';
import { t } from './i18n.js';
import { logState, showLog } from './log.js';
import { announce, failure, setStatus } from './messages.js';
import { keepMoves, load } from './save.js';
import { $, esc, isDirty, lineLabel, state } from './state.js';

const REFUSED_FIRST = 5;

let undoing = false;

// Who last changed each of `ids`, from their change logs (newest entry first).
async function whoChanged(ids) {
  const users = new Set();
  await Promise.all(
    ids.map(async (id) => {
      try {
        const entry = (await api.priorityLog(id, 1))?.entries?.[0];
        if (entry?.user) users.add(entry.user);
      } catch {
        // Who changed them is a help here, not a need.
      }
    }),
  );
  return [...users].sort();
}

function showResult(html) {
  $('log-result').innerHTML = html;
}

async function refused(kind, body) {
  const lines =
    kind === 'unknown'
      ? (body.unknown || []).map((id) => ({ id, text: lineLabel(id) }))
      : (body.conflicts || []).map((c) => ({
          id: c.FWBInterID,
          text: t('undoConflictLine', { line: lineLabel(c.FWBInterID), expected: c.expected ?? '', current: c.current ?? '' }),
        }));
  const title = t(kind === 'unknown' ? 'undoGone' : 'undoRefused', { n: lines.length });
  const users = kind === 'unknown' ? [] : await whoChanged(lines.slice(0, REFUSED_FIRST).map((l) => l.id));
  const items = lines.map((l) => `<li data-wbinterid="${esc(l.id)}">${esc(l.text)}</li>`);
  showResult(
    `<div class="undo-refused" role="alert"><p><strong>${esc(title)}</strong></p>` +
      (users.length ? `<p>${esc(t('conflictWho', { users: users.join(', ') }))}</p>` : '') +
      `<ul>${items.slice(0, REFUSED_FIRST).join('')}</ul>` +
      (items.length > REFUSED_FIRST
        ? `<p>${esc(t('conflictMore', { n: items.length - REFUSED_FIRST }))}</p>` +
          `<div class="conflict-more" tabindex="0" role="region" aria-label="${esc(
            t('conflictMore', { n: items.length - REFUSED_FIRST }),
          )}"><ul>${items.slice(REFUSED_FIRST).join('')}</ul></div>`
        : '') +
      `</div>`,
  );
  announce(title);
}

async function undoSave(save, button) {
  if (undoing) return;
  if (state.saving) {
    showResult(`<p>${esc(t('undoWaitSave'))}</p>`);
    return;
  }
  undoing = true;
  button.disabled = true;
  showResult(`<p>${esc(t('undoing'))}</p>`);
  try {
    const answer = await api.undoSave(save);
    const text = t('undoDone', { n: answer?.updated ?? 0 });
    showResult(`<p>${esc(text)}</p>`);
    setStatus(text);
    // The list shows the priorities as they are now; unsaved moves are made again on top.
    if (isDirty()) keepMoves();
    else load();
    announce(text);
    if (logState.line != null) {
      await showLog(logState.line);
      showResult(`<p>${esc(text)}</p>`);
      $('log-close').focus();
    }
  } catch (err) {
    if (err instanceof ApiError && err.status === 409) await refused('conflict', err.body);
    else if (err instanceof ApiError && err.status === 422) await refused('unknown', err.body);
    else if (!(err instanceof ApiError && err.status === 401)) {
      const text = failure(err, 'undoFailed');
      showResult(`<p class="error" role="alert">${esc(text)}</p>`);
      announce(text);
    }
    button.disabled = false;
  } finally {
    undoing = false;
  }
}

export function initUndo() {
  $('log-body').addEventListener('click', (e) => {
    const button = e.target.closest('[data-undo-save]');
    if (button) undoSave(Number(button.dataset.undoSave), button);
  });
}
