// The chosen work centre's load: one cell a day over the fortnight from the chosen date, the
// hours of its open lines planned for that day against the hours it can do (api/load). A day
// whose load passes its capacity is marked by a sign and by words, not by colour alone. A
// capacity of 0 is one the ERP does not record (the column's default): such a day shows its
// load alone and is not called overloaded. A cell is a button: it opens its day in the list,
// through the filter's date as if it were typed.
//
// Opening a day from the strip keeps the strip's fortnight, so that the planner can step
// through it; a date chosen anywhere else starts the fortnight at that date.

import { api, ApiError } from './api.js';
import { language, t } from './i18n.js';
import { parseStamp, DAY } from './plan.js';
import { $, esc } from './state.js';

const LOAD_DAYS = 14;

let serial = 0;
let shown = null; // { centre, from, days, error, loading } drawn now
let chosen = ''; // the list's date, marked in the strip
let openedHere = null; // the date a cell of the strip opened, until the list has taken it

// Hours as a cell has room for them: one decimal below 100 (7.5, 16, 0), whole above (673).
function hours(value) {
  const n = Number(value) || 0;
  return String(Math.abs(n) >= 100 ? Math.round(n) : Math.round(n * 10) / 10);
}

function capacityOf(day) {
  return Number(day.capacity) > 0 ? Number(day.capacity) : 0;
}

function overloaded(day) {
  return capacityOf(day) > 0 && Number(day.load) > capacityOf(day);
}

function weekday(date) {
  const locale = { chs: 'zh-Hans', cht: 'zh-Hant', en: 'en' }[language()];
  return new Intl.DateTimeFormat(locale, { weekday: 'short', timeZone: 'UTC' }).format(new Date(parseStamp(date)));
}

// Draws the strip again (in the page's language, after a switch).
export function renderLoad() {
  const box = $('load-strip');
  if (!shown) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  const focused = document.activeElement?.closest?.('#load-days [data-day]')?.dataset.day;
  const last = shown.days.length ? shown.days[shown.days.length - 1].date : shown.from;
  $('load-title').textContent = t('loadTitle', { from: shown.from.slice(5), to: last.slice(5) });
  const over = shown.days.filter(overloaded).length;
  let note = over ? t('loadOverCount', { n: over }) : t('loadNoneOver');
  if (shown.days.length && !shown.days.some(capacityOf)) note = t('loadNoCapacity');
  $('load-note').textContent = shown.error || (shown.loading ? t('loading') : note);
  $('load-note').classList.toggle('error-text', Boolean(shown.error));
  $('load-days').innerHTML = shown.days
    .map((d) => {
      const isOver = overloaded(d);
      const capacity = capacityOf(d);
      const share = capacity > 0 ? Math.min(1, Number(d.load) / capacity) : 0;
      const current = d.date === chosen ? ' aria-current="date"' : '';
      const load = hours(d.load);
      const cap = capacity > 0 ? hours(capacity) : '–';
      const title = capacity > 0 ? t('loadCell', { load, capacity: cap }) : t('loadCellNoCapacity', { load });
      return (
        `<li><button type="button" class="ld-day${isOver ? ' over' : ''}" data-day="${esc(d.date)}"${current}` +
        ` title="${esc(title)}">` +
        `<span class="ld-date">${esc(weekday(d.date))} ${esc(d.date.slice(5))}</span>` +
        `<span class="ld-bar" aria-hidden="true"><i style="width:${(share * 100).toFixed(0)}%"></i></span>` +
        `<span class="ld-hours">${esc(load)}/${esc(cap)}<span class="sr-only"> ${esc(t('loadHoursWord'))}</span>` +
        `${isOver ? `<span class="ld-over"><span aria-hidden="true">!</span><span class="sr-only">${esc(t('loadOver'))}</span></span>` : ''}` +
        `</span></button></li>`
      );
    })
    .join('');
  if (focused) $('load-days').querySelector(`[data-day="${CSS.escape(focused)}"]`)?.focus();
}

// Shows the strip for a filter (the page calls it with each list it loads): nothing without
// one chosen centre; otherwise the fortnight from the filter's date, or the one shown when the
// date was opened from it. The figures are read again with every list, so that a reload shows
// what others planned meanwhile; until they come the strip shows the last ones it had.
export async function showLoad(filter) {
  const centre = filter?.workCentre ?? '';
  chosen = filter?.date ?? '';
  if (centre === '' || !chosen) {
    ++serial;
    shown = null;
    renderLoad();
    return;
  }
  let from = chosen;
  if (openedHere === chosen && shown && shown.centre === centre && inWindow(chosen, shown)) from = shown.from;
  openedHere = null;
  const same = shown && shown.centre === centre && shown.from === from;
  // The chosen day's mark moves at once; another centre or fortnight shows no figures until
  // its own come.
  if (!same) shown = { centre, from, days: [], loading: true };
  renderLoad();
  const mine = ++serial;
  try {
    const data = await api.load(from, centre, LOAD_DAYS);
    if (mine !== serial) return;
    shown = { centre, from, days: Array.isArray(data?.days) ? data.days : [] };
  } catch (err) {
    if (mine !== serial) return;
    if (err instanceof ApiError && err.status === 401) return;
    shown = {
      centre,
      from,
      days: same ? shown.days : [],
      error: err instanceof ApiError ? t('loadFailedStrip', { error: err.message }) : t('loadUnreachableStrip'),
    };
  }
  renderLoad();
}

function inWindow(date, view) {
  const d = parseStamp(date);
  const start = parseStamp(view.from);
  return d >= start && d < start + LOAD_DAYS * DAY;
}

// Opens a day: the filter's date changes as if the planner had typed it, so that unsaved moves
// are asked about and the URL and the history follow.
function open(date) {
  const input = $('f-date');
  if (input.value === date) return;
  openedHere = date;
  input.value = date;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  // A refusal to discard unsaved moves puts the old date back.
  if (input.value !== date) openedHere = null;
}

export function initLoadStrip() {
  $('load-days').addEventListener('click', (e) => {
    const cell = e.target.closest('[data-day]');
    if (cell) open(cell.dataset.day);
  });
}
