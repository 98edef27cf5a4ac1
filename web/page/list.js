// The list of the image's blocks: the map's blocks in rows, sorted and
// searched, held only where in view, with their thumbnails.

// ---- the image and its blocks ----

// The blocks of the image's map (the scan's, with their references and
// whether anything reaches them), in order of offset.
// `mapped`, when given, is the map a worker made of the same bytes.
function scan(mapped = null) {
  const m = state.wasm;
  let count, text;
  if (mapped) {
    count = mapped.count;
    text = mapped.lines;
    W.with([mapped.hits], (p) => m._zw_set_hits(p, count));
  } else {
    count = m._zw_map_blocks(imagePtr(), state.image.length);
    text = W.text(m._zw_lines());
  }
  state.hits = [];
  for (let i = 0; i < count; ++i) {
    state.hits.push({ offset: m._zw_hit(i, 0), packed: m._zw_hit(i, 1), decoded: m._zw_hit(i, 2),
      runIndex: m._zw_hit(i, 3), runLength: m._zw_hit(i, 4), line: null, refs: [] });
  }
  // One line a block: OFFSET REFS REACHED.
  const byOffset = new Map();
  for (const l of text.split("\n")) {
    const [at, refs, reached] = l.split(" ");
    if (at) byOffset.set(Number.parseInt(at, 16), { refs: refs === "-" ? [] : refs.split(","), reached: reached === "1" });
  }
  for (const h of state.hits) {
    const known = byOffset.get(h.offset);
    h.refs = known ? known.refs.map((r) => hex(Number.parseInt(r, 16))) : [];
    h.reached = known ? known.reached : false;
  }
  state.smallest = new Map();
}

// The map of a large image made in a worker (another instance of the same
// module, started from the page's own copy of it and dropped afterwards
// with its memory), so that the tab stays alive while it is made: the
// hits' bytes for the page's module and the map's lines. Rejects when the
// browser gives the page no worker.
function mapInWorker(bytes) {
  const code = $("zembrik-module").textContent + `\n(${workerMain.toString()})();\n`;
  const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
  return new Promise((resolve, reject) => {
    const worker = new Worker(url);
    const done = () => { worker.terminate(); URL.revokeObjectURL(url); };
    worker.onmessage = (e) => { done(); resolve(e.data); };
    worker.onerror = (e) => { done(); reject(new Error(e.message || "the worker stopped")); };
    worker.postMessage(bytes);
  });
}

// The worker's side (its source is this function's text).
function workerMain() {
  self.onmessage = async (e) => {
    const m = await ZembrikModule();
    const image = e.data;
    const p = m._malloc(Math.max(1, image.length));
    m.HEAPU8.set(image, p);
    const count = m._zw_map_blocks(p, image.length);
    const lines = m.UTF8ToString(m._zw_lines());
    const at = m._zw_hits_data();
    const hits = m.HEAPU8.slice(at, at + count * m._zw_hit_size());
    self.postMessage({ count, lines, hits }, [hits.buffer]);
  };
}

// Hit i's --scan line, its evidence judged the first time it is shown.
function lineOf(i) {
  const hit = state.hits[i];
  if (hit.line === null) hit.line = W.text(state.wasm._zw_line(imagePtr(), state.image.length, i));
  return hit.line;
}

const runText = (hit) => (hit.runLength > 1 ? `${hit.runIndex} of ${hit.runLength}` : "alone");

// Nothing refers to the block: the map reaches it neither by a reference
// to it nor through a block of its run before it.
function unreferenced(i) {
  return !state.hits[i].reached;
}

// An offset as the search finds it: as the list shows it (four digits at
// least) and as --map and --refs print it (six), bare, after 0x or $.
function offsetWords(value) {
  const four = hex(value), six = value.toString(16).toUpperCase().padStart(6, "0");
  return `${four} 0x${four} $${four} ${six} 0x${six}`;
}

// The text of a row that the search box matches, in lower case as the query.
function rowWords(hit, i) {
  const refs = hit.refs.map((r) => offsetWords(Number.parseInt(r, 16))).join(" ");
  return (`${offsetWords(hit.offset)} ${hit.packed} ${hit.decoded} ${runText(hit)} ` +
    `${hit.refs.length} ${refs}${unreferenced(i) ? " unreferenced" : ""}${onScreen(hit) ? " on screen" : ""}`).toLowerCase();
}

const sortKeys = {
  offset: (h) => h.offset, packed: (h) => h.packed, decoded: (h) => h.decoded,
  run: (h) => h.runLength * 100000 + h.runIndex, refs: (h) => h.refs.length,
};

// The hits the search box lets through, in the order chosen.
function computeOrder() {
  const query = ui.search.value.trim().toLowerCase().replace(/\s+/g, " ");
  let order = state.hits.map((_, i) => i);
  if (query) order = order.filter((i) => rowWords(state.hits[i], i).includes(query));
  const key = sortKeys[state.sort.key];
  const sign = state.sort.up ? 1 : -1;
  order.sort((a, b) => sign * (key(state.hits[a]) - key(state.hits[b])) || a - b);
  state.order = order;
}

const RowHeight = 37; // 36 pixels and the border
const RowsAround = 8;  // rows made above and below the ones in view

// The list holds only the rows in view and a few around them, each at its
// place in a list as tall as all of them: thousands of rows laid out at
// once take seconds. A row's thumbnail is drawn when the row is made.
function renderRows() {
  const top = ui.scroller.scrollTop, height = ui.scroller.clientHeight || 600;
  const first = Math.max(0, Math.floor(top / RowHeight) - RowsAround);
  const last = Math.min(state.order.length - 1, Math.ceil((top + height) / RowHeight) + RowsAround);
  if (state.rows && state.rows.first === first && state.rows.last === last && state.rows.order === state.order) return;
  state.rows = { first, last, order: state.order };
  ui.list.style.height = state.order.length * RowHeight + "px";
  const parts = [];
  for (let p = first; p <= last; ++p) parts.push(rowMarkup(state.order[p], p));
  ui.list.innerHTML = parts.join("");
  const active = state.selected >= 0 && $("block-" + state.selected);
  if (active) ui.list.setAttribute("aria-activedescendant", active.id);
  else ui.list.removeAttribute("aria-activedescendant");
  drawThumbnails(state.order.slice(first, last + 1));
}

function rowMarkup(i, position) {
  const hit = state.hits[i];
  const refs = hit.refs.length ? "referred to at 0x" + hit.refs.join(", 0x") : "no reference to this block";
  const none = unreferenced(i), seen = onScreen(hit);
  const classes = [none ? "unreferenced" : "", seen ? "on-screen" : ""].filter((c) => c).join(" ");
  return `<li role="option" id="block-${i}" data-index="${i}" aria-selected="${i === state.selected}" ` +
    `aria-posinset="${position + 1}" aria-setsize="${state.order.length}" style="top:${position * RowHeight}px"` +
    `${classes ? ` class="${classes}"` : ""} title="${escaped(lineOf(i))}" aria-label="0x${hex(hit.offset)}: ` +
    `${hit.packed} bytes packed, ${hit.decoded} decoded, ${runText(hit)}, ${hit.refs.length} references` +
    `${none ? ", nothing refers to it" : ""}${seen ? ", on the screen" : ""}"><canvas width="128" height="36"></canvas><span class="off">${hex(hit.offset)}</span>` +
    `<span class="packed">${hit.packed}</span><span class="decoded">${hit.decoded}</span>` +
    `<span class="run">${runText(hit)}</span><span class="refs" title="${refs}">${hit.refs.length}</span></li>`;
}

// The thumbnails of the rows of `indices`, in one call into the library.
function drawThumbnails(indices) {
  if (!state.image || !indices.length) return;
  const m = state.wasm;
  const offsets = new Float64Array(indices.map((i) => state.hits[i].offset));
  W.with([new Uint8Array(offsets.buffer), state.rgba], (o, rgba) =>
    m._zw_thumbnails(imagePtr(), state.image.length, o, indices.length, 128, 36, rgba));
  const sheet = W.result();
  const each = 128 * 36 * 4;
  indices.forEach((i, k) => {
    const canvas = $("block-" + i).querySelector("canvas");
    canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(sheet.buffer, k * each, each), 128, 36), 0, 0);
    state.thumbsDone.add(i);
  });
  state.thumbnailsDrawn = state.thumbsDone.size;
}

const escapes = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const escaped = (text) => text.replace(/[&<>"']/g, (c) => escapes[c]);

function renderList() {
  computeOrder();
  state.thumbsDone = new Set();
  state.thumbnailsDrawn = 0;
  state.rows = null;
  renderRows();
  ui.count.textContent = state.order.length === state.hits.length ? `(${state.hits.length})`
    : `(${state.order.length} of ${state.hits.length})`;
  for (const b of ui.head.querySelectorAll(".sort")) {
    const on = b.dataset.key === state.sort.key;
    b.setAttribute("aria-pressed", on ? "true" : "false");
    b.textContent = b.textContent.replace(/ [▲▼]$/, "") + (on ? (state.sort.up ? " ▲" : " ▼") : "");
  }
}

// The thumbnails drawn again in the list as it is (a new palette).
function redrawList() {
  state.rows = null;
  renderRows();
  renderView();
}

// Scrolls the list so that the row of hit i is in view.
function scrollToRow(i) {
  const p = state.order.indexOf(i);
  if (p < 0) return;
  const top = p * RowHeight, view = ui.scroller.clientHeight;
  if (top < ui.scroller.scrollTop) ui.scroller.scrollTop = top;
  else if (top + RowHeight > ui.scroller.scrollTop + view) ui.scroller.scrollTop = top + RowHeight - view;
  renderRows();
}

function select(i, focus = false) {
  if (i < 0 || i >= state.hits.length) return;
  if (state.mapStale) {
    // Bytes were written in place since the list was made: the list of the
    // image as it is, and the same block in it.
    const offset = state.hits[i].offset;
    remapNow();
    i = state.hits.findIndex((h) => h.offset === offset);
    if (i < 0) return;
  }
  const old = ui.list.querySelector('[aria-selected="true"]');
  if (old) old.setAttribute("aria-selected", "false");
  state.selected = i;
  state.view = { kind: "block", offset: state.hits[i].offset };
  scrollToRow(i);
  const li = $("block-" + i);
  if (li) {
    li.setAttribute("aria-selected", "true");
    ui.list.setAttribute("aria-activedescendant", li.id);
  }
  if (focus) ui.list.focus();
  fitZoom();
  renderView();
  updateFit();
  updateButtons();
}

function selectedHit() {
  return state.selected >= 0 ? state.hits[state.selected] : null;
}


// ---- wiring ----

function wireList() {
  ui.list.addEventListener("click", guarded((e) => {
    const li = e.target.closest("li");
    if (li) select(Number(li.dataset.index), true);
  }));
  ui.scroller.addEventListener("scroll", () => requestAnimationFrame(guarded(renderRows)), { passive: true });
  ui.head.addEventListener("click", guarded((e) => {
    const b = e.target.closest(".sort");
    if (!b || !state.image) return;
    state.sort = { key: b.dataset.key, up: state.sort.key === b.dataset.key ? !state.sort.up : true };
    renderList();
  }));
  let searchTimer = 0;
  ui.search.addEventListener("input", () => {
    clearTimeout(searchTimer);
    state.searchPending = true;
    searchTimer = setTimeout(guarded(() => {
      state.searchPending = false;
      if (state.image) { ui.scroller.scrollTop = 0; renderList(); }
    }), 80);
  });
  ui.list.addEventListener("keydown", guarded((e) => {
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 };
    const pos = state.order.indexOf(state.selected);
    const last = state.order.length - 1;
    let to;
    if (e.key in moves) to = Math.min(last, Math.max(0, (pos < 0 ? 0 : pos) + moves[e.key]));
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = last;
    else return;
    e.preventDefault();
    if (to >= 0) select(state.order[to]);
  }));
}
