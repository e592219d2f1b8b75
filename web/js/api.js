// The screen's client of the priority service's HTTP API.
//
// Every call names the page's language, so that the service's messages come back in it (all
// but api/meta, which tells the page the language when its address names none).
// Paths are relative to the page, so the screen also works behind a proxy under a prefix.
// A 401 answer means the service has users and nobody is signed in: the caller's
// onUnauthorized hook shows the sign-in form. Writes carry the session's CSRF token, which the
// service hands out with the sign-in and with GET api/session (so a reloaded page has it too).

import { language, t } from './i18n.js';

export class ApiError extends Error {
  constructor(status, body) {
    super(body && typeof body.error === 'string' ? body.error : t('unknownError', { status }));
    this.status = status;
    this.body = body || {};
  }
}

let csrfToken = null;
export const hooks = { onUnauthorized: null };

function url(path, params, withLanguage = true) {
  const u = new URL(path, document.baseURI);
  for (const [k, v] of Object.entries(params || {}))
    if (v !== undefined && v !== null && v !== '') u.searchParams.set(k, v);
  if (withLanguage) u.searchParams.set('language', language());
  return u;
}

export function rowObjects(columns, rows) {
  const names = (columns || []).map((c) => c.name);
  return (rows || []).map((values) => {
    const row = {};
    for (let c = 0; c < names.length; ++c) row[names[c]] = values[c];
    return row;
  });
}

async function call(method, path, params, body, withLanguage = true) {
  const headers = { Accept: 'application/json' };
  const init = { method, headers, credentials: 'same-origin' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    if (csrfToken) headers['X-CSRF-Token'] = csrfToken;
    init.body = JSON.stringify(body);
  }
  const res = await fetch(url(path, params, withLanguage), init);
  let data = null;
  const text = await res.text();
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = null;
    }
  }
  if (res.status === 401 && path !== 'api/login' && hooks.onUnauthorized) hooks.onUnauthorized();
  if (!res.ok) throw new ApiError(res.status, data);
  return data;
}

export const api = {
  // The rules the page shows the list by (languages, days, filters, sort keys, columns, time
  // units). Asked without a language, so that the service chooses one for the page as it does
  // for any request: `language` of the answer.
  meta: () => call('GET', 'api/meta', undefined, undefined, false),
  // Who is signed in: { user, signInRequired, csrfToken }.
  async session() {
    const data = await call('GET', 'api/session');
    csrfToken = (data && data.csrfToken) || null;
    return data;
  },
  serverDate: () => call('GET', 'api/server-date'),
  workCentres: () => call('GET', 'api/work-centres'),
  teams: () => call('GET', 'api/teams'),
  devices: () => call('GET', 'api/devices'),
  // The lines come as arrays in the columns' order (a third of the bytes of objects) and become
  // objects of their columns here, the keys read once from the column list.
  async workBills(filter) {
    const data = await call('GET', 'api/work-bills', { ...filter, rows: 'arrays' });
    return { columns: data.columns, rows: rowObjects(data.columns, data.rows) };
  },
  // The same list as the program's CSV, as text: its bytes are the download's.
  async workBillsCsv(filter) {
    const res = await fetch(url('api/work-bills', { ...filter, format: 'csv' }), {
      headers: { Accept: 'text/csv' },
      credentials: 'same-origin',
    });
    if (res.status === 401 && hooks.onUnauthorized) hooks.onUnauthorized();
    if (!res.ok) throw new ApiError(res.status, await res.json().catch(() => null));
    return res.text();
  },
  savePriorities: (lines) => call('POST', 'api/priorities', undefined, { lines }),
  // Gives the lines of a save the priorities they had before it (409 when one changed since);
  // a dry run answers the lines it would write and writes nothing.
  undoSave: (save, dryRun = false) => call('POST', 'api/undo', undefined, dryRun ? { save, dryRun } : { save }),
  priorityLog: (line, limit) => call('GET', 'api/priority-log', { line, limit }),
  // An order for the shown lines with fewer late ones: { order, late, lateBefore, optimal }.
  suggest: (date, workCentre, lines, pinned) => call('POST', 'api/suggest', undefined, { date, workCentre, lines, pinned }),
  // A centre's load and capacity a day, in hours: { days: [{ date, load, capacity }] }.
  load: (date, workCentre, days) => call('GET', 'api/load', { date, workCentre, days }),
  async login(user, password) {
    const data = await call('POST', 'api/login', undefined, { user, password });
    csrfToken = (data && data.csrfToken) || null;
    return data;
  },
  async logout() {
    try {
      await call('POST', 'api/logout', undefined, {});
    } finally {
      csrfToken = null;
    }
  },
};
