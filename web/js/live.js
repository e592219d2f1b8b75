// Live changes: other planners' saves of the shown view, as the service's event stream
// (api/events) sends them, told to the planner and merged into the list.
//
// The stream follows the page's filter; it is opened before the list is loaded, so that no
// save falls between the list's read and the stream's first row. The browser reconnects a
// dropped stream by itself with the last event's id, and the service goes on from that row;
// a stream the browser gave up (the service refused it, or was gone too long) is opened again
// after a pause, and the list is then loaded again, as saves may have been missed meanwhile.
//
// The page's own saves come back on the stream too: they are known by the save id their
// answer names, and an event that arrives while a save is on its way waits for that answer.
// Another planner's save is told at once; it is merged (the list loaded again with this
// planner's moves placed again on top) when the page is not busy, and a save that changed a
// line this planner moved is a collision, left to the planner.

import { t } from './i18n.js';

// A stream the browser gave up is opened again after a pause that doubles up to a limit.
const REOPEN_MS = 5000;
const REOPEN_MAX_MS = 300000;
const READY_WAIT_MS = 1500;
const RETRY_MS = 1000;
// Save ids of the page's own saves, the last this many. A save of more lines than the service
// reads from its log at once comes as several events with the same save id.
const OWN_KEPT = 64;

function eventsUrl(filter) {
  const u = new URL('api/events', document.baseURI);
  u.searchParams.set('date', filter.date);
  u.searchParams.set('workCentre', filter.workCentre);
  for (const k of ['team', 'worker', 'device']) if (filter[k] !== '' && filter[k] !== '0') u.searchParams.set(k, filter[k]);
  if (filter.notClosed) u.searchParams.set('notClosed', '1');
  return u.toString();
}

export class LiveChanges {
  // hooks: busy() (a load, a save or a drag is on: a merge waits), shown() (the ids of the
  // lines in the list, a Set), moved(id) (whether this planner moved it and has not saved it),
  // merge() (load the list again, keeping this planner's moves; resolves to false when it is
  // to be tried again),
  // collide(user, lines) (show the collision: [{FWBInterID, old, new}]), notice(text).
  constructor(hooks) {
    this.hooks = hooks;
    this.source = null;
    this.url = '';
    this.own = [];
    this.waiting = []; // events that came while the page's own save was on its way
    this.saving = 0;
    this.mergeDue = false;
    this.timer = null;
    this.reopenTimer = null;
    this.pause = REOPEN_MS;
    this.told = null; // the save last told: { save, user, n }, its parts added up
  }

  // Follows the view of `filter` (a work centre chosen: the stream is for one centre). Resolves
  // when the stream is ready, or soon when it does not answer.
  follow(filter) {
    const url = filter && /^[1-9]\d*$/.test(filter.workCentre) ? eventsUrl(filter) : '';
    if (url === this.url && (this.source || !url)) return Promise.resolve();
    this.close();
    this.told = null;
    this.hooks.notice('');
    this.url = url;
    this.pause = REOPEN_MS;
    if (!url) return Promise.resolve();
    return this.open(false);
  }

  close() {
    clearTimeout(this.reopenTimer);
    this.reopenTimer = null;
    if (this.source) this.source.close();
    this.source = null;
    this.url = '';
    this.waiting = [];
    this.mergeDue = false;
  }

  open(reopened) {
    const source = new EventSource(this.url);
    this.source = source;
    return new Promise((resolve) => {
      const done = setTimeout(resolve, READY_WAIT_MS);
      source.addEventListener('ready', () => {
        clearTimeout(done);
        resolve();
        this.pause = REOPEN_MS;
        // A new stream starts at the log's end: what was saved while there was none is only
        // in the list.
        if (reopened) this.wantMerge();
      });
      source.addEventListener('message', (e) => this.onEvent(e));
      source.addEventListener('error', () => {
        if (source.readyState !== EventSource.CLOSED || this.source !== source) return;
        clearTimeout(done);
        resolve();
        this.source = null;
        this.reopenTimer = setTimeout(() => {
          this.reopenTimer = null;
          if (this.url && !this.source) this.open(true);
        }, this.pause);
        this.pause = Math.min(this.pause * 2, REOPEN_MAX_MS);
      });
    });
  }

  // The page sends a save / has its answer (the save id, or null).
  saveStarted() {
    ++this.saving;
  }
  saveEnded(save) {
    if (save != null) {
      this.own.push(save);
      if (this.own.length > OWN_KEPT) this.own.shift();
    }
    this.saving = Math.max(0, this.saving - 1);
    if (this.saving) return;
    const waiting = this.waiting;
    this.waiting = [];
    for (const data of waiting) this.take(data);
    this.poke();
  }

  onEvent(e) {
    let data;
    try {
      data = JSON.parse(e.data);
    } catch {
      return;
    }
    if (!data || !Array.isArray(data.lines)) return;
    if (this.saving) this.waiting.push(data);
    else this.take(data);
  }

  take(data) {
    if (this.own.includes(data.save)) return;
    const shown = this.hooks.shown();
    const lines = data.lines.filter((l) => shown.has(l.FWBInterID));
    if (!lines.length) return;
    const user = data.user || '?';
    if (this.told?.save === data.save && data.save != null) this.told.n += lines.length;
    else this.told = { save: data.save, user, n: lines.length };
    this.retell();
    const collided = lines.filter((l) => this.hooks.moved(l.FWBInterID));
    if (collided.length) {
      this.mergeDue = false;
      this.hooks.collide(user, collided);
      return;
    }
    this.wantMerge();
  }

  // Tells the last save again (in the page's language, after a change of it).
  retell() {
    if (this.told) this.hooks.notice(t('liveSaved', { user: this.told.user, n: this.told.n }));
  }

  wantMerge() {
    this.mergeDue = true;
    this.poke();
  }

  // Merges when a merge is due and the page is free; tries again shortly while it is busy.
  poke() {
    if (!this.mergeDue || this.timer) return;
    if (this.hooks.busy() || this.saving) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.poke();
      }, 200);
      return;
    }
    this.mergeDue = false;
    // A merge that could not be made now (its load failed, a drag began) is tried again.
    Promise.resolve(this.hooks.merge())
      .catch(() => false)
      .then((done) => {
        if (done === false) setTimeout(() => this.wantMerge(), RETRY_MS);
      });
  }
}
