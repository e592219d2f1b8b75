// What the screen tells the planner besides the list: the status line, the error line, what a
// screen reader is told, and what a failed request means, all in the page's language.

import { ApiError } from './api.js';
import { t } from './i18n.js';
import { $ } from './state.js';

// Tells a screen reader what just happened (a move, a save, a conflict).
export function announce(text) {
  const region = $('announce');
  region.textContent = '';
  // A new text node, so that the same words twice are read twice.
  requestAnimationFrame(() => (region.textContent = text));
}

export function setStatus(text) {
  $('status').textContent = text || '';
}

export function showError(text) {
  $('error').hidden = !text;
  $('error').textContent = text || '';
}

// What a failed request means to the planner, in the page's language.
export function failure(err, key) {
  if (!(err instanceof ApiError)) return t(key === 'saveFailed' ? 'saveUnreachable' : 'loadUnreachable');
  if (err.status === 413) return t('saveTooLarge');
  return t(key, { error: err.message });
}
