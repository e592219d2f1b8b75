// The screen's state, in one object that every module of the page reads and changes, and the
// few helpers that only read it. Nothing here touches the service or draws; a module that
// keeps anything of its own keeps only what it can measure again from the page (sizes, drawn
// nodes).
//
// The page's modules, from the bottom up (each imports only those above it):
//   state.js     this state, `$`, `esc`
//   messages.js  the status line, the error line and what a screen reader is told
//   load_strip.js  the chosen centre's load over a fortnight, a day a button
//   columns.js   the list's columns: which are shown, the head, one row's markup
//   timeline.js  the marks and the timeline computed from the order, and the timeline drawn
//   log.js       a line's change log, with a button per save for undo.js
//   list.js      the list: drawing, moves, selection, pins, keys, the bar above it
//   suggest.js   the suggested order: asking for it, its preview, taking or leaving it
//   url.js       the filter and the view as the page's URL and the browser's storage keep them
//   save.js      loading the list, saving the order, undo, the views, conflicts
//   find.js      finding a line by its work bill or item (imports list.js, not save.js)
//   undo.js      undoing a save from a line's change log
//   export.js    the shown order as CSV, and the printed list
//   filter.js    the filter form and its pick lists, Back and Forward
//   main.js      start, sign-in, the language, and the page's events
// Below them all: api.js (the service), i18n.js (the texts), plan.js (the computations, no DOM),
// grid.js (a virtual list of movable rows that knows nothing of what the rows are) and live.js
// (other planners' saves as the service's event stream sends them, told through hooks).

export const ROW_HEIGHT = 30;

export const state = {
  // The list
  rows: [], // the lines in the shown order
  savedIds: [], // their order as loaded or last saved
  moved: new Set(), // ids of lines moved since then
  selected: new Set(), // ids of the lines chosen to move together
  anchor: null, // the line a Shift selection extends from
  dragBefore: null, // the order when a drag began, for Escape
  focusIndex: 0, // the line with the list's one Tab stop
  listLeft: 0, // the list's sideways scroll as the planner left it
  hiddenColumns: new Set(), // keys of the columns the planner hid
  pinned: new Set(), // ids of the lines a suggested order keeps in place (kept while shown)

  // What the order means, computed from it (timeline.js)
  differs: [], // per shown line: the service's list would put it lower
  below: [], // per shown line: the earliest planned start at or below it
  plan: [], // per shown line: its place on the timeline
  origin: 0, // where the timeline starts
  spanEnd: 0, // the last end of the plan
  lateCount: 0, // lines of the plan that end after their planned end
  laneCount: 0, // work centres the plan runs on

  // The view
  filter: null, // the filter of the list shown (url.js reads it from the URL)
  view: 'list', // 'list': the service's order; 'priority': by the stored priorities
  centres: [], // the pick lists' entries
  teams: [],
  workers: [],
  devices: [],

  // The service
  meta: null, // its rules (GET api/meta): languages, days, filters, sort keys, columns, time units
  clockOffset: 0, // server's naive time minus the browser's clock
  serverDay: null, // the service's day, for a URL without a date
  maxBody: 32 << 20, // the largest request body the service takes; its session says
  started: false, // signed in and the pick lists loaded
  loadSerial: 0, // counts loads: an answer to an older one is dropped
  loading: false, // a load is on its way
  saving: false, // a save is on its way: moves go on, Save and Undo wait for its answer
  movedDuringSave: new Set(),
  tooLarge: false, // the list is too long to be saved in one request
  suggesting: false, // a suggested order is being worked out
  pendingPlacements: null, // moves to apply again to the next list loaded
};

export const $ = (id) => document.getElementById(id);

export const esc = (v) =>
  String(v ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

// Whether the shown order differs from the one loaded or last saved.
export function isDirty() {
  if (state.rows.length !== state.savedIds.length) return true;
  return state.rows.some((r, i) => r.FWBInterID !== state.savedIds[i]);
}

// A line as the planner knows it: its work bill and operation.
export function lineLabel(id) {
  const r = state.rows.find((x) => x.FWBInterID === id);
  return r ? `${r.FWorkBillNo ?? id} ${r.FOperName ?? ''}`.trim() : `#${id}`;
}
