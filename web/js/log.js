// A line's change log: who changed its priority when, from what to what, in a dialog.

import { api } from './api.js';
import { t } from './i18n.js';
import { $, esc, lineLabel } from './state.js';

export async function showLog(id) {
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
