// The planner's screen: a work centre's lines of a day, put in order and saved.
//
// This module starts the page: the language, the session and sign-in, the pick lists' data,
// and the events of the controls outside the list. The state is state.js's; the list, its
// moves and the bar are list.js's; loading and saving are save.js's; the filter form is
// filter.js's and the URL url.js's (state.js lists every module and what it may import).

import { api, ApiError, hooks } from './api.js';
import { renderColumnChooser, readHiddenColumns, renderHead, setColumns } from './columns.js';
import { initExport } from './export.js';
import { fillPickLists, makeControls, onFilterChange, onHistory, showFilter } from './filter.js';
import { initFind } from './find.js';
import { language, languageCodes, languageName, setLanguage, setLanguages, t, translateTree } from './i18n.js';
import { initList, redraw } from './list.js';
import { initLoadStrip, renderLoad } from './load_strip.js';
import { showError } from './messages.js';
import { formatDate, parseStamp, setTimeUnits } from './plan.js';
import { confirmDiscard, keepMoves, live, load, save, setView, undo } from './save.js';
import { $, esc, isDirty, state } from './state.js';
import { initSuggest } from './suggest.js';
import { initUndo } from './undo.js';
import { filterFromUrl, viewFromUrl, writeUrl } from './url.js';

// ---- sign-in -------------------------------------------------------------------------------

function showSignIn() {
  live.close();
  $('screen').hidden = true;
  $('sign-in').hidden = false;
  $('sign-out').hidden = true;
  $('user-name').hidden = true;
  $('si-user').focus();
}

async function signIn(e) {
  e.preventDefault();
  const user = $('si-user').value;
  try {
    await api.login(user, $('si-password').value);
    $('si-password').value = '';
    $('sign-in-error').hidden = true;
    $('sign-in').hidden = true;
    await start();
  } catch (err) {
    $('sign-in-error').textContent = t('signInFailed', { error: err.message });
    $('sign-in-error').hidden = false;
  }
}

async function signOut() {
  if (!confirmDiscard()) return;
  state.savedIds = state.rows.map((r) => r.FWBInterID);
  try {
    await api.logout();
  } catch {
    // Signed out on this side all the same.
  }
  state.started = false;
  showSignIn();
}

// ---- start ---------------------------------------------------------------------------------

function applyLanguage(code) {
  setLanguage(code);
  $('language').value = language();
  translateTree(document.body);
  renderHead();
  renderColumnChooser();
  renderLoad();
  live.retell();
  if (state.filter) {
    fillPickLists();
    redraw();
    writeUrl();
  }
}

function showUser(session) {
  const named = Boolean(session?.signInRequired && session.user);
  $('user-name').textContent = named ? session.user : '';
  $('user-name').hidden = !named;
  $('sign-out').hidden = !named;
}

async function start() {
  try {
    const session = await api.session();
    if (session?.signInRequired && !session.user) {
      showSignIn();
      return;
    }
    showUser(session);
    if (Number.isFinite(session?.maxBody) && session.maxBody > 0) state.maxBody = session.maxBody;
    const [date, centres, teams, devices] = await Promise.all([
      api.serverDate(),
      api.workCentres(),
      api.teams(),
      // The device list helps to filter; a service without it still shows the lines.
      api.devices().catch((err) => {
        if (err instanceof ApiError && err.status === 401) throw err;
        return null;
      }),
    ]);
    state.devices = devices?.rows || [];
    const now = parseStamp(date?.date);
    if (now != null) {
      state.clockOffset = now - Date.now();
      state.serverDay = formatDate(now);
    } else {
      state.serverDay = formatDate(Date.now() - new Date().getTimezoneOffset() * 60000);
    }
    state.centres = centres?.rows || [];
    state.teams = teams?.Team?.rows || [];
    state.workers = teams?.Emp?.rows || [];
  } catch (err) {
    if (err instanceof ApiError && err.status === 401) return;
    $('screen').hidden = false;
    showError(t('loadFailed', { error: err.message }));
    return;
  }
  state.started = true;
  $('sign-in').hidden = true;
  $('screen').hidden = false;
  state.view = viewFromUrl();
  state.filter = filterFromUrl();
  showFilter();
  writeUrl();
  await load();
}

// Takes the service's rules: its languages (the URL's, else the one the service chose for the
// page), its time units, its columns and its filters.
function applyMeta(meta) {
  state.meta = meta;
  setLanguages(meta.languages);
  const asked = new URLSearchParams(location.search).get('language');
  setLanguage(languageCodes().includes(asked) ? asked : meta.language);
  $('language').innerHTML = languageCodes()
    .map((code) => `<option value="${esc(code)}">${esc(languageName(code))}</option>`)
    .join('');
  setTimeUnits(meta.timeUnits);
  setColumns(meta.columns);
  makeControls();
}

async function init() {
  hooks.onUnauthorized = showSignIn;
  try {
    applyMeta(await api.meta());
  } catch (err) {
    $('screen').hidden = false;
    showError(t('loadFailed', { error: err.message }));
    return;
  }

  initList();
  initSuggest();
  initLoadStrip();
  initFind();
  initUndo();
  initExport();
  readHiddenColumns();
  applyLanguage(language());

  $('language').addEventListener('change', (e) => applyLanguage(e.target.value));
  $('filter').addEventListener('change', onFilterChange);
  $('filter').addEventListener('submit', (e) => e.preventDefault());
  $('save').addEventListener('click', save);
  $('undo').addEventListener('click', undo);
  $('view-list').addEventListener('click', () => setView('list'));
  $('view-priority').addEventListener('click', () => setView('priority'));
  $('conflict-reload').addEventListener('click', () => load());
  $('conflict-keep').addEventListener('click', keepMoves);
  window.addEventListener('popstate', onHistory);
  $('sign-in-form').addEventListener('submit', signIn);
  $('sign-out').addEventListener('click', signOut);
  window.addEventListener('beforeunload', (e) => {
    if (!isDirty()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  start();
}

init();
