// Undoing a save from a line's change log: the dialog first shows what the undo would write
// (the service's dry run) and asks; the service then gives the save's lines back the
// priorities they had before it, provided nobody changed them since (else it refuses, and the
// dialog says which lines and who changed them). After an undo the list is loaded again, with
// the planner's unsaved moves made again on top.

import { api, ApiError } from './api.js';
import { t } from './i18n.js';
import { list } from './list.js';
import { logState, showLog, whoChanged } from './log.js';
import { announce, failure, setStatus } from './messages.js';
import { keepMoves, live, load } from './save.js';
import { $, esc, isDirty, lineLabel, state } from './state.js';

const REFUSED_FIRST = 5;

let undoing = false;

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

// What a refused or failed request shows; true when it was one of those the dialog explains.
async function explain(err) {
  if (err instanceof ApiError && err.status === 409) await refused('conflict', err.body);
  else if (err instanceof ApiError && err.status === 422) await refused('unknown', err.body);
  else if (!(err instanceof ApiError && err.status === 401)) {
    const text = failure(err, 'undoFailed');
    showResult(`<p class="error" role="alert">${esc(text)}</p>`);
    announce(text);
  }
}

// The first step: the service says what the undo would write (a dry run, refused as the undo
// itself would be), and the planner confirms it.
async function previewUndo(save) {
  if (undoing) return;
  if (state.saving) {
    showResult(`<p>${esc(t('undoWaitSave'))}</p>`);
    return;
  }
  undoing = true;
  showResult(`<p>${esc(t('loading'))}</p>`);
  try {
    const lines = (await api.undoSave(save, true))?.lines || [];
    const items = lines.map(
      (l) =>
        `<li data-wbinterid="${esc(l.FWBInterID)}">${esc(
          t('undoPreviewLine', { line: lineLabel(l.FWBInterID), current: l.current ?? '', earlier: l.FPriority ?? '' }),
        )}</li>`,
    );
    const title = t('undoPreview', { n: lines.length });
    showResult(
      `<div class="undo-preview"><p><strong>${esc(title)}</strong></p><ul>${items.slice(0, REFUSED_FIRST).join('')}</ul>` +
        (items.length > REFUSED_FIRST ? `<p>${esc(t('conflictMore', { n: items.length - REFUSED_FIRST }))}</p>` : '') +
        `<button type="button" class="primary" data-undo-confirm="${esc(save)}">${esc(
          t('undoConfirm', { n: lines.length }),
        )}</button> <button type="button" data-undo-cancel>${esc(t('undoCancel'))}</button></div>`,
    );
    announce(title);
    $('log-result').querySelector('[data-undo-confirm]').focus();
  } catch (err) {
    await explain(err);
  } finally {
    undoing = false;
  }
}

async function undoSave(save, button) {
  if (undoing) return;
  if (state.saving) {
    showResult(`<p>${esc(t('undoWaitSave'))}</p>`);
    return;
  }
  undoing = true;
  button.disabled = true;
  button.textContent = t('undoing');
  // The undo is a save of this page's own: its event is not another planner's.
  let own = null;
  live.saveStarted();
  try {
    const answer = await api.undoSave(save);
    own = answer?.save ?? null;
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
    await explain(err);
  } finally {
    undoing = false;
    live.saveEnded(own);
  }
}

export function initUndo() {
  // An undo loads the list again, which draws the line that opened the dialog afresh: closed,
  // the dialog gives the focus back to that line rather than leave it on the page.
  // The browser gives the focus back after the close event, so it is looked at a task later.
  $('log').addEventListener('close', () =>
    setTimeout(() => {
      const at = document.activeElement;
      if ((at && at !== document.body) || !state.rows.length || $('log').open) return;
      const index = state.rows.findIndex((r) => r.FWBInterID === logState.line);
      list.focusIndex(index >= 0 ? index : Math.min(state.focusIndex, state.rows.length - 1));
    }),
  );
  $('log').addEventListener('click', (e) => {
    const ask = e.target.closest('[data-undo-save]');
    if (ask) return previewUndo(Number(ask.dataset.undoSave));
    const confirm = e.target.closest('[data-undo-confirm]');
    if (confirm) return undoSave(Number(confirm.dataset.undoConfirm), confirm);
    if (e.target.closest('[data-undo-cancel]')) {
      showResult('');
      $('log-close').focus();
    }
  });
}
