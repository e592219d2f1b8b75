// The filter and the view in the page's URL, so that a link opens the same list, and the view
// in the browser's storage, so that a new page opens in the view last chosen. The URL also
// names the page's language.

import { language } from './i18n.js';
import { dayOrNull } from './plan.js';
import { state } from './state.js';

const VIEW_KEY = 'orvo-priority.view';

// A whole number within the filter's range, as the URL gives it; else ''.
function intParam(value, key) {
  if (!/^-?\d+$/.test(String(value ?? ''))) return '';
  const n = Number(value);
  return n >= key.low && n <= key.high ? String(n) : '';
}

// The filter the URL asks for, by the service's filters (state.meta.filters), each value a
// text as the form holds it. A missing or bad value is left out: the day is then the
// service's, a choice its default, a number none.
export function filterFromUrl() {
  const q = new URLSearchParams(location.search);
  const f = {};
  for (const key of state.meta.filters) {
    const text = q.get(key.parameter);
    let value = '';
    if (key.type === 'day') value = dayOrNull(text, state.meta.days) ?? state.serverDay;
    else if (key.type === 'flag') value = text === '1' ? '1' : '';
    else if (key.choices) value = key.choices.some((c) => String(c.value) === text) ? text : String(key.default);
    else value = intParam(text, key);
    f[key.parameter] = value;
  }
  return f;
}

// Puts the shown filter, view and language into the URL: as a new history entry with `push`
// (a filter the planner chose), else in place of the current one.
export function writeUrl(push = false) {
  const q = new URLSearchParams();
  const f = state.filter;
  if (f) for (const { parameter } of state.meta.filters) if (f[parameter] !== '') q.set(parameter, f[parameter]);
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
