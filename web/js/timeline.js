// What the shown order means, and the timeline that draws it. recompute() works out, from
// state.rows, the lines the service's list would put lower (state.differs), each line's place
// on the timeline (state.plan) and its summary (state.spanEnd, lateCount, laneCount);
// recomputeWithin() does the same after a move inside a range. The timeline beside the list
// draws the rows the list has in view (renderTimeline is the list's window callback), with the
// same row height, so that its rows stand beside the list's.

import { language, t } from './i18n.js';
import { axisTicks, differsFromList, differsWithin, earliestBelow, formatStamp, timeline, timelineWithin } from './plan.js';
import { $, esc, ROW_HEIGHT, state } from './state.js';

// ---- order ---------------------------------------------------------------------------------

const laneOf = (r) => r.FWorkCenter ?? '';

export function recompute() {
  state.differs = differsFromList(state.rows);
  state.below = earliestBelow(state.rows);
  state.plan = timeline(state.rows, state.origin, laneOf);
  state.laneCount = new Set(state.plan.map((p) => p.lane)).size;
  afterPlan();
}

// After lines moved inside [lo, hi] only: the rest of the marks and the plan stand.
export function recomputeWithin(lo, hi) {
  differsWithin(state.differs, state.below, state.rows, lo, hi);
  timelineWithin(state.plan, state.rows, state.origin, laneOf, lo, hi);
  afterPlan();
}

function afterPlan() {
  let end = state.origin;
  let late = 0;
  for (const p of state.plan) {
    if (p.end > end) end = p.end;
    if (p.late) ++late;
  }
  state.spanEnd = end;
  state.lateCount = late;
}

// ---- timeline ------------------------------------------------------------------------------

let timelineWidthPx = 0; // the axis width, measured when the timeline's size changes

// The timeline's rows in view. A row whose markup is unchanged keeps its node.
const timelineNodes = new Map();

// The timeline's size changed: its width is measured again and every row drawn afresh.
export function timelineResized() {
  timelineWidthPx = 0;
  for (const node of timelineNodes.values()) node.html = null; // drawn for the old width
}

function timelineSpan() {
  return Math.max(state.spanEnd - state.origin, 8 * 3600000);
}

function timelineWidth() {
  if (!timelineWidthPx) timelineWidthPx = Math.max(120, $('timeline').clientWidth - 16);
  return timelineWidthPx;
}

export function renderTimelineHead() {
  const head = $('timeline-head');
  const width = timelineWidth();
  const span = timelineSpan();
  const parts = [`<span class="tl-title">${esc(t('timeline'))} · ${esc(t('timelineFrom', { time: formatStamp(state.origin) }))}</span>`];
  const late = state.lateCount;
  if (late) parts.push(`<span class="tl-late-count">${esc(t('lateCount', { n: late }))}</span>`);
  for (const tick of axisTicks(state.origin, span, width))
    parts.push(`<span class="tl-tick" style="left:${tick.x.toFixed(1)}px">${esc(tick.label)}</span>`);
  const html = parts.join('');
  if (head.dataset.html !== html) {
    head.innerHTML = html;
    head.dataset.html = html;
  }
  const lanes = state.laneCount;
  const last = state.plan.length ? formatStamp(state.spanEnd) : '';
  const summary = state.plan.length
    ? t(lanes > 1 ? 'timelineSummary' : 'timelineOne', { n: state.plan.length, late, lanes, end: last })
    : '';
  // Drawn at every slot of a drag: a text that did not change is not set again.
  if ($('timeline-summary').textContent !== summary) $('timeline-summary').textContent = summary;
}

// Each line's last timeline markup and what it was made from, as rowHtml keeps the list's.
const rowMarkup = new WeakMap();

function timelineRowHtml(i, width, span) {
  const p = state.plan[i];
  const r = state.rows[i];
  if (!p) return '';
  const moved = state.moved.has(r.FWBInterID);
  const key = `${i} ${width} ${span} ${state.origin} ${p.start} ${p.end} ${p.planEnd} ${p.late} ${p.lane} ${moved} ${language()}`;
  const last = rowMarkup.get(r);
  if (last?.key === key) return last.html;
  const html = makeTimelineRowHtml(p, r, i, width, span, moved);
  rowMarkup.set(r, { key, html });
  return html;
}

function makeTimelineRowHtml(p, r, i, width, span, moved) {
  const x = (ms) => ((ms - state.origin) / span) * width;
  const left = x(p.start);
  const w = Math.max(2, x(p.end) - left);
  const words = [t('endsAt', { time: formatStamp(p.end) })];
  if (p.late) words.push(t('late'));
  if (moved) words.push(t('movedMark'));
  const title = `${r.FWorkBillNo ?? ''} ${r.FOperName ?? ''}${p.lane ? ` · ${p.lane}` : ''}: ${words.join(', ')}`;
  let tick = '';
  if (p.planEnd != null) {
    const px = x(p.planEnd);
    // A planned end off the axis is an arrow at its edge, not a stripe squeezed onto it.
    if (px < 0) tick = '<span class="tl-plan-end off before" aria-hidden="true">◀</span>';
    else if (px > width) tick = '<span class="tl-plan-end off after" aria-hidden="true">▶</span>';
    else tick = `<span class="tl-plan-end" style="left:${px.toFixed(1)}px"></span>`;
  }
  return (
    `<div class="tl-row${p.late ? ' late' : ''}${moved ? ' moved' : ''}" data-wbinterid="${esc(r.FWBInterID)}" style="top:${
      i * ROW_HEIGHT
    }px" title="${esc(title)}">` +
    `<span class="tl-bar" style="left:${left.toFixed(1)}px;width:${w.toFixed(1)}px">${p.late ? '<i>!</i>' : ''}</span>${tick}</div>`
  );
}

// Draws the timeline's rows first..last, and scrolls it to the list's place `top`.
export function renderTimeline(first, last, top) {
  const scroller = $('timeline');
  let canvas = scroller.querySelector('.tl-canvas');
  if (!canvas) {
    canvas = document.createElement('div');
    canvas.className = 'tl-canvas';
    scroller.appendChild(canvas);
  }
  canvas.style.height = `${state.rows.length * ROW_HEIGHT}px`;
  const width = timelineWidth();
  const span = timelineSpan();
  const seen = new Set();
  for (let i = first; i <= last; ++i) {
    const html = timelineRowHtml(i, width, span);
    seen.add(i);
    const node = timelineNodes.get(i);
    if (node && node.html === html) continue;
    const template = document.createElement('template');
    template.innerHTML = html;
    const el = template.content.firstElementChild;
    node?.el?.remove();
    timelineNodes.set(i, { el, html });
  }
  for (const [i, node] of timelineNodes)
    if (!seen.has(i)) {
      node.el?.remove();
      timelineNodes.delete(i);
    }
  // The nodes stay in the list's order, for a reader of the page's structure.
  let before = null;
  for (let i = last; i >= first; --i) {
    const el = timelineNodes.get(i)?.el;
    if (!el) continue;
    if (el.parentNode !== canvas || el.nextSibling !== before) canvas.insertBefore(el, before);
    before = el;
  }
  // The list's place as read before this frame's changes: reading it now would lay out again.
  if (scroller.scrollTop !== top) scroller.scrollTop = top;
}
