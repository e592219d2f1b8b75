// The filter and the view in the page's URL, so that a link opens the same list, and the view
// in the browser's storage, so that a new page opens in the view last chosen. The URL also
// names the page's language.

import { language } from './i18n.js';
import { state } from './state.js';

const VIEW_KEY = 'orvo-priority.view';
const FILTER_KEYS = ['date', 'workCentre', 'team', 'worker', 'device', 'notClosed', 'method'];

function intParam(value) {
  return /^-?\d+$/.test(String(value ?? '')) ? String(Number(value)) : '';
}

// The filter the URL asks for; a missing or bad value is left out (the day: the service's).
export function filterFromUrl() {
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

// Puts the shown filter, view and language into the URL: as a new history entry with `push`
// (a filter the planner chose), else in place of the current one.
export function writeUrl(push = false) {
  const q = new URLSearchParams();
  const f = state.filter;
  if (f) for (const k of FILTER_KEYS) if (f[k] !== '') q.set(k, f[k]);
  q.set('view', state.view);
  q.set('language', language());
  const next = `${location.pathname}?${q}`;
  if (push && next !== `${location.pathname}${location.search}`) history.pushState(null, '', next);
  else history.replaceState(null, '', next);
}

export function viewFromUrl() {
  const asked = new URLSearchParams(location.search).get('view');
  if (asked === 'priority' || asked === 'list') return asked;
  try {
    return localStorage.getItem(VIEW_KEY) === 'priority' ? 'priority' : 'list';
  } catch {
    return 'list';
  }
}

export function keepView() {
  try {
    localStorage.setItem(VIEW_KEY, state.view);
  } catch {
    // A browser without storage keeps the view in the URL only.
  }
}
