// Taking the list away: the shown order as the program's CSV, and a printed list.
//
// The CSV is the service's (GET api/work-bills with format=csv, the program's CSV byte for
// byte), its records put in the order the planner sees; a line the service no longer lists is
// left out. The printed list is a table of the shown lines in the chosen columns under a header
// with the work centre, the day and the time of printing; the print stylesheet shows only it.

import { api, ApiError } from './api.js';
import { shownColumnTexts } from './columns.js';
import { t } from './i18n.js';
import { announce, failure, setStatus, showError } from './messages.js';
import { formatDate, formatStamp } from './plan.js';
import { listQuery } from './save.js';
import { $, esc, state } from './state.js';

// The records of an RFC 4180 text with CR LF line ends (a quoted field may hold line breaks),
// each as its own text without the line end.
export function csvRecords(text) {
  const records = [];
  let start = 0;
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && c === '\r' && text[i + 1] === '\n') {
      records.push(text.slice(start, i));
      start = i + 2;
      ++i;
    }
  }
  if (start < text.length) records.push(text.slice(start));
  return records;
}

// The fields of one record, unquoted.
export function csvFields(record) {
  const fields = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < record.length; ++i) {
    const c = record[i];
    if (quoted) {
      if (c === '"' && record[i + 1] === '"') (field += '"'), ++i;
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') fields.push(field), (field = '');
    else field += c;
  }
  fields.push(field);
  return fields;
}

// The CSV `text` (a header and a record per line) with its records in the order of `ids`.
export function csvInOrder(text, ids) {
  const [header, ...records] = csvRecords(text);
  if (header == null) return text;
  const column = csvFields(header).indexOf('FWBInterID');
  if (column < 0) return text;
  const byId = new Map(records.map((r) => [Number(csvFields(r)[column]), r]));
  const out = [header];
  for (const id of ids) if (byId.has(id)) out.push(byId.get(id));
  return `${out.join('\r\n')}\r\n`;
}

function fileName() {
  const f = state.filter;
  return `work-bills-${f.date}${f.workCentre ? `-${f.workCentre}` : ''}.csv`;
}

export async function downloadCsv() {
  if (!state.filter) return;
  const ids = state.rows.map((r) => r.FWBInterID);
  $('export-csv').disabled = true;
  try {
    const text = csvInOrder(await api.workBillsCsv(listQuery(state.filter)), ids);
    const href = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
    const a = document.createElement('a');
    a.href = href;
    a.download = fileName();
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(href), 10000);
    const said = t('csvDone', { n: ids.length });
    setStatus(said);
    announce(said);
  } catch (err) {
    if (err instanceof ApiError && err.status === 401) return;
    const said = failure(err, 'csvFailed');
    showError(said);
    announce(said);
  } finally {
    $('export-csv').disabled = false;
  }
}

function centreName() {
  const f = state.filter;
  if (!f.workCentre) return t('allWorkCentres');
  const c = state.centres.find((x) => String(x.FItemID) === String(f.workCentre));
  return c ? `${c.FNumber ?? ''} ${c.FName ?? ''}`.trim() : String(f.workCentre);
}

// Fills the printed list from the shown order and the chosen columns.
export function renderPrint() {
  if (!state.filter) return;
  const columns = shownColumnTexts();
  const now = Date.now() + state.clockOffset;
  $('print-title').textContent = t('printTitle', { centre: centreName(), date: state.filter.date });
  $('print-meta').textContent = t('printMeta', {
    n: state.rows.length,
    time: `${formatDate(now)} ${formatStamp(now).slice(6)}`,
  });
  const head = columns.map((c) => `<th scope="col" class="${esc(c.cls)}">${esc(c.title)}</th>`).join('');
  const body = state.rows
    .map(
      (r, i) =>
        `<tr data-wbinterid="${esc(r.FWBInterID)}">${columns
          .map((c) => `<td class="${esc(c.cls)}">${esc(c.cell(r, i))}</td>`)
          .join('')}</tr>`,
    )
    .join('');
  $('print-table').innerHTML = `<thead><tr>${head}</tr></thead><tbody>${body}</tbody>`;
}

export function initExport() {
  $('export-csv').addEventListener('click', downloadCsv);
  $('print').addEventListener('click', () => {
    renderPrint();
    window.print();
  });
  // The browser's own print command prints the same list.
  window.addEventListener('beforeprint', renderPrint);
  window.addEventListener('afterprint', () => ($('print-table').innerHTML = ''));
}
