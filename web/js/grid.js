// A list of fixed-height rows that renders only the rows in view, and lets the user move a row
// by dragging it (mouse, pen or touch) or by keys on the focused row: Alt+ArrowUp/ArrowDown one
// place, Alt+PageUp/PageDown a page, Alt+Home/End to the top or the bottom. Without Alt the
// same keys move the focus. The list is one Tab stop: only the focused row has tabindex 0, and
// that row is always drawn, so that the focus never falls out of the list while it scrolls.
//
// The list does not own the order: it asks `count()` and `html(index)` and reports moves
// through `onMove(from, to)`, which changes the caller's order and may return where the row
// went (when it moves other selected rows with it); the list then redraws. A drag
// moves the row live, slot by slot, so whatever follows the order (a view beside the list)
// follows the drag. `onDrop(id, fromIndex, toIndex)` ends a drag or a key move; Escape during
// a drag puts the row back. `html(index)` gives one element of class vl-row with data-index;
// `rowId(index)` names the row at an index, so that the focus and a drag stay with the row
// while the order changes under it. What the rows are is the caller's: the list knows them
// only by index and id.
//
// No library moves the DOM nodes here: the nodes of rows out of view do not exist, and a
// library that reorders nodes cannot move what is not there.

const OVERSCAN = 8;
const DRAG_THRESHOLD = 4; // pixels before a press becomes a drag
const EDGE = 36; // pixels from the edge where a drag scrolls the list
const SCROLL_SPEED = 3000; // pixels a second with the pointer at the very edge

export class VirtualList {
  constructor(scroller, options) {
    this.scroller = scroller;
    this.rowHeight = options.rowHeight;
    this.count = options.count;
    this.html = options.html;
    this.rowId = options.rowId;
    this.onMove = options.onMove;
    this.onDrop = options.onDrop;
    this.onWindow = options.onWindow || (() => {});
    this.focused = options.focused || (() => -1);
    this.onKey = options.onKey || (() => false);
    this.onDragStart = options.onDragStart || (() => {});
    this.onCancel = options.onCancel || null;
    this.canvas = document.createElement('div');
    this.canvas.className = 'vl-canvas';
    this.canvas.setAttribute('role', 'rowgroup');
    scroller.appendChild(this.canvas);
    this.first = 0;
    this.last = -1;
    this.drag = null;
    this.pending = false;
    this.nodes = new Map(); // index -> { el, html, id } of the rows drawn
    scroller.addEventListener('scroll', () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(scroller);
    scroller.addEventListener('pointerdown', (e) => this.pointerDown(e));
    scroller.addEventListener('pointermove', (e) => this.pointerMove(e));
    scroller.addEventListener('pointerup', (e) => this.pointerUp(e));
    scroller.addEventListener('pointercancel', () => this.cancelDrag());
    scroller.addEventListener('keydown', (e) => this.keyDown(e));
  }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.render();
    });
  }

  // Redraws the rows in view now; keeps the focus on the row that had it.
  render() {
    const n = this.count();
    this.canvas.style.height = `${n * this.rowHeight}px`;
    const top = this.scroller.scrollTop;
    const height = this.scroller.clientHeight || 600;
    const first = Math.max(0, Math.floor(top / this.rowHeight) - OVERSCAN);
    const last = Math.min(n - 1, Math.ceil((top + height) / this.rowHeight) + OVERSCAN);
    const active = document.activeElement;
    let focused = null; // the drawn row that holds the focus
    if (active && this.canvas.contains(active))
      for (const node of this.nodes.values()) if (node.el.contains(active)) focused = node;
    // A row whose markup is unchanged keeps its node, so that a scroll or a move lays out only
    // the rows that came into view or changed.
    const next = new Map();
    const keep = this.focused();
    const indexes = [];
    if (keep >= 0 && keep < first && keep < n) indexes.push(keep);
    for (let i = first; i <= last; ++i) indexes.push(i);
    if (keep > last && keep < n) indexes.push(keep);
    for (const i of indexes) {
      const html = this.html(i, i * this.rowHeight);
      const id = this.rowId(i);
      const node = this.nodes.get(i);
      next.set(i, node && node.html === html && node.id === id ? node : { el: null, html, id });
    }
    for (const [i, node] of this.nodes) if (next.get(i) !== node) node.el.remove();
    let before = null;
    for (let k = indexes.length - 1; k >= 0; --k) {
      const node = next.get(indexes[k]);
      if (!node.el) {
        const template = document.createElement('template');
        template.innerHTML = node.html;
        node.el = template.content.firstElementChild;
      }
      if (node.el.parentNode !== this.canvas || node.el.nextSibling !== before)
        this.canvas.insertBefore(node.el, before);
      before = node.el;
    }
    this.nodes = next;
    this.first = first;
    this.last = last;
    this.markFocus();
    if (focused) this.rowElement(focused.id)?.focus({ preventScroll: true });
    this.onWindow(first, last, top);
  }

  // Gives the focused row the list's one Tab stop. Set on the nodes, not in their markup, so
  // that a focus change does not replace the node under a click.
  markFocus() {
    const keep = this.focused();
    for (const [i, node] of this.nodes) {
      const tabIndex = i === keep ? 0 : -1;
      if (node.el.tabIndex !== tabIndex) node.el.tabIndex = tabIndex;
    }
  }

  // Rows in a page of the list as it is shown now.
  pageRows() {
    const header = this.scroller.querySelector('.vl-head')?.offsetHeight || 0;
    return Math.max(1, Math.floor((this.scroller.clientHeight - header) / this.rowHeight) - 1);
  }

  // The drawn element of the row named `id`, or null when it is out of view.
  rowElement(id) {
    for (const node of this.nodes.values()) if (node.id === id) return node.el;
    return null;
  }

  // Scrolls so that row `index` is in view, redraws, and focuses it.
  focusIndex(index) {
    const y = index * this.rowHeight;
    const s = this.scroller;
    const header = s.querySelector('.vl-head')?.offsetHeight || 0;
    if (y < s.scrollTop) s.scrollTop = y;
    else if (y + this.rowHeight > s.scrollTop + s.clientHeight - header)
      s.scrollTop = y + this.rowHeight - s.clientHeight + header;
    this.render();
    this.rowElement(this.rowId(index))?.focus({ preventScroll: true });
  }

  indexOfEvent(e) {
    const row = e.target.closest?.('.vl-row');
    return row && this.canvas.contains(row) ? Number(row.dataset.index) : -1;
  }

  keyDown(e) {
    if (e.key === 'Escape' && this.drag) {
      this.cancelDrag();
      e.preventDefault();
      return;
    }
    const index = this.indexOfEvent(e);
    if (index < 0 || e.target !== e.target.closest('.vl-row')) return;
    if (this.onKey(e, index)) {
      e.preventDefault();
      return;
    }
    const n = this.count();
    const page = this.pageRows();
    const targets = { ArrowUp: index - 1, ArrowDown: index + 1, PageUp: index - page, PageDown: index + page, Home: 0, End: n - 1 };
    if (!(e.key in targets) || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    const to = Math.max(0, Math.min(n - 1, targets[e.key]));
    if (to === index) return;
    if (e.altKey) this.moveTo(index, to);
    else this.focusIndex(to);
  }

  // Moves the row at `from` to `to` as one move, and keeps the focus on it.
  moveTo(from, to) {
    const id = this.rowId(from);
    const at = this.onMove(from, to) ?? to;
    this.focusIndex(at);
    this.onDrop(id, from, at);
  }

  pointerDown(e) {
    if (e.button !== 0 || this.drag) return;
    const index = this.indexOfEvent(e);
    if (index < 0 || e.target.closest('button, a, input, select')) return;
    // Touch drags only from the grip, so that a finger elsewhere still scrolls the list.
    if (e.pointerType === 'touch' && !e.target.closest('.grip')) return;
    this.drag = {
      id: this.rowId(index),
      from: index,
      at: index,
      startY: e.clientY,
      y: e.clientY,
      active: false,
      pointer: e.pointerId,
    };
  }

  pointerMove(e) {
    const d = this.drag;
    if (!d || e.pointerId !== d.pointer) return;
    d.y = e.clientY;
    if (!d.active) {
      if (Math.abs(e.clientY - d.startY) < DRAG_THRESHOLD) return;
      d.active = true;
      this.scroller.setPointerCapture(e.pointerId);
      this.scroller.classList.add('dragging');
      this.onDragStart(d.id);
      this.rowElement(d.id)?.focus({ preventScroll: true });
      this.autoScroll();
    }
    e.preventDefault();
    this.follow();
  }

  // Moves the dragged row to the slot under the pointer.
  follow() {
    const d = this.drag;
    const box = this.canvas.getBoundingClientRect();
    const slot = Math.max(0, Math.min(this.count() - 1, Math.floor((d.y - box.top) / this.rowHeight)));
    if (slot !== d.at) {
      d.at = this.onMove(d.at, slot) ?? slot;
      this.render();
    }
  }

  // Scrolls the list while a drag is held near (or past) its top or bottom edge, at a speed
  // set by how deep into the edge the pointer is and measured in time, not in frames, so that
  // a slow frame does not slow the drag down.
  autoScroll() {
    let last = performance.now();
    const step = (now) => {
      const d = this.drag;
      if (!d || !d.active) return;
      const dt = Math.min(100, now - last);
      last = now;
      const box = this.scroller.getBoundingClientRect();
      const header = this.scroller.querySelector('.vl-head')?.offsetHeight || 0;
      let depth = 0;
      if (d.y < box.top + header + EDGE) depth = -(box.top + header + EDGE - d.y);
      else if (d.y > box.bottom - EDGE) depth = d.y - box.bottom + EDGE;
      if (depth) {
        const speed = Math.min(3, Math.abs(depth) / EDGE) * SCROLL_SPEED; // pixels a second
        this.carry += Math.sign(depth) * speed * (dt / 1000);
        const dy = Math.trunc(this.carry);
        this.carry -= dy;
        if (dy) {
          this.scroller.scrollTop += dy;
          this.follow();
        }
      }
      requestAnimationFrame(step);
    };
    this.carry = 0;
    requestAnimationFrame(step);
  }

  pointerUp(e) {
    const d = this.drag;
    if (!d || e.pointerId !== d.pointer) return;
    this.drag = null;
    if (!d.active) return;
    this.scroller.classList.remove('dragging');
    this.scroller.releasePointerCapture?.(e.pointerId);
    this.render();
    this.rowElement(d.id)?.focus({ preventScroll: true });
    if (d.at !== d.from) this.onDrop(d.id, d.from, d.at);
  }

  cancelDrag() {
    const d = this.drag;
    this.drag = null;
    if (!d || !d.active) return;
    this.scroller.classList.remove('dragging');
    if (this.onCancel) this.onCancel();
    else if (d.at !== d.from) this.onMove(d.at, d.from);
    this.render();
  }
}
