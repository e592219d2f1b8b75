// The filter form above the list: one control for each of the service's filters
// (state.meta.filters): the day, the pick lists (work centre, team, worker, device) filled from
// state.centres and the others, "open lines of earlier days" and the sort, and a plain field for
// a filter the form has no control of its own for. A change asks about unsaved moves, then
// loads the list the filter names and records it in the URL; Back and Forward step through the
// filters chosen.

import { t } from './i18n.js';
import { confirmDiscard, load } from './save.js';
import { $, esc, state } from './state.js';
import { filterFromUrl, viewFromUrl, writeUrl } from './url.js';

// The form's control of a filter: its element named by the filter's parameter.
function controlOf(key) {
  return $('filter').elements.namedItem(key.parameter);
}

// Gives every filter of the service a control: the form's own (the day, the pick lists, the
// box, the sort), or for a filter it has none for a field of the filter's type; a control with
// choices (the sort) offers the filter's. Run once the service's rules are known.
export function makeControls() {
  const form = $('filter');
  for (const key of state.meta.filters) {
    let control = controlOf(key);
    if (!control) {
      const type = key.type === 'flag' ? 'checkbox' : key.type === 'day' ? 'date' : 'number';
      const label = document.createElement('label');
      label.innerHTML = `<span data-t="${esc(key.label)}"></span> <input type="${type}" name="${esc(key.parameter)}" />`;
      form.append(label);
      control = controlOf(key);
      if (type === 'number') Object.assign(control, { min: key.low, max: key.high, step: 1 });
    }
    if (key.choices && control.tagName === 'SELECT') {
      control.innerHTML = key.choices
        .map((c) => `<option value="${esc(c.value)}" data-t="${esc(c.label)}">${esc(t(c.label))}</option>`)
        .join('');
    }
  }
}

function option(value, label, selected) {
  return `<option value="${esc(value)}"${selected ? ' selected' : ''}>${esc(label)}</option>`;
}

// Fills the pick lists for state.filter (a worker list only with the chosen team's workers).
export function fillPickLists() {
  const f = state.filter;
  $('f-work-centre').innerHTML =
    option('', t('allWorkCentres'), f.workCentre === '') +
    state.centres
      .map((c) =>
        option(
          c.FItemID,
          `${c.FNumber ?? ''} ${c.FName ?? ''}${c.FDeptName ? ` (${c.FDeptName})` : ''}`,
          String(c.FItemID) === f.workCentre,
        ),
      )
      .join('');
  $('f-team').innerHTML =
    option('', t('allTeams'), f.team === '') +
    state.teams.map((tm) => option(tm.FInterID, `${tm.FNumber ?? ''} ${tm.FName ?? ''}`, String(tm.FInterID) === f.team)).join('');
  const teamName = new Map(state.teams.map((tm) => [String(tm.FInterID), tm.FName]));
  const workers = state.workers.filter((w) => f.team === '' || String(w.FParentID) === f.team);
  $('f-worker').innerHTML =
    option('', t('allWorkers'), f.worker === '') +
    workers
      .map((w) =>
        option(
          w.FItemID,
          `${w.FNumber ?? ''} ${w.FName ?? ''}${f.team === '' && teamName.has(String(w.FParentID)) ? ` · ${teamName.get(String(w.FParentID))}` : ''}`,
          String(w.FItemID) === f.worker,
        ),
      )
      .join('');
  $('f-device').innerHTML =
    option('', t('allDevices'), f.device === '') +
    state.devices
      .map((d) => option(d.FInterID, `${d.FNumber ?? ''} ${d.FName ?? ''}`.trim(), String(d.FInterID) === f.device))
      .join('');
  // A number from the URL that is not in a pick list still filters: show it as it is.
  for (const [id, key] of [
    ['f-work-centre', 'workCentre'],
    ['f-team', 'team'],
    ['f-worker', 'worker'],
    ['f-device', 'device'],
  ]) {
    const select = $(id);
    if (f[key] !== '' && select.value !== f[key]) select.insertAdjacentHTML('beforeend', option(f[key], `#${f[key]}`, true));
    select.value = f[key];
  }
  showChoices();
}

// Each pick list carries its chosen entry's whole text, for a name longer than the list's box.
function showChoices() {
  for (const select of $('filter').querySelectorAll('select')) {
    select.title = select.selectedOptions[0]?.text ?? '';
  }
}

// Puts state.filter into the form.
export function showFilter() {
  const f = state.filter;
  for (const key of state.meta.filters) {
    const control = controlOf(key);
    if (key.type === 'flag') control.checked = f[key.parameter] === '1';
    else control.value = f[key.parameter];
  }
  fillPickLists();
}

// The filter the form shows; an emptied day keeps the one shown.
function readFilter() {
  const f = {};
  for (const key of state.meta.filters) {
    const control = controlOf(key);
    if (key.type === 'flag') f[key.parameter] = control.checked ? '1' : '';
    else if (key.type === 'day') f[key.parameter] = control.value || state.filter[key.parameter];
    else f[key.parameter] = control.value;
  }
  return f;
}

export function onFilterChange(e) {
  showChoices();
  if (!confirmDiscard()) {
    showFilter();
    return;
  }
  const next = readFilter();
  // A worker of another team is no choice once the team changes.
  if (e.target.id === 'f-team' && next.worker !== '') {
    const w = state.workers.find((x) => String(x.FItemID) === next.worker);
    if (w && next.team !== '' && String(w.FParentID) !== next.team) next.worker = '';
  }
  state.filter = next;
  fillPickLists();
  writeUrl(true);
  load();
}

// Back and Forward step through the filters the planner chose; unsaved moves are asked about
// first, and a refusal puts the URL of the shown list back.
export function onHistory() {
  if (!state.started) return;
  if (!confirmDiscard()) {
    writeUrl(true);
    return;
  }
  state.filter = filterFromUrl();
  state.view = viewFromUrl();
  showFilter();
  load();
}
