// The page: every rule is the library's (compiled to WebAssembly, reached
// through web/bindings.cpp); this script reads files, draws, and offers
// downloads. Nothing leaves the machine.
"use strict";

const $ = (id) => document.getElementById(id);
const ui = {
  openFile: $("open-file"), imageName: $("image-name"), list: $("block-list"), count: $("block-count"),
  scroller: $("block-scroll"), search: $("search"), head: $("list-head"),
  redo: $("redo"), saveBps: $("save-bps"), applyPatch: $("apply-patch"), applyPatchLabel: $("apply-patch-label"),
  grid: $("grid"), gridLayer: $("grid-layer"), rawOffset: $("raw-offset"), rawCount: $("raw-count"),
  rawShow: $("raw-show"), colours: $("colours"), pointer: $("pointer"), putEdit: $("put-edit"), fit: $("fit"),
  fillScope: $("fill-scope"), hint: $("drop-hint"), paletteEdit: $("palette-edit"),
  colourControls: $("colour-controls"), colourName: $("colour-name"), red: $("red"), green: $("green"),
  blue: $("blue"), paletteDownload: $("palette-download"), paletteWrite: $("palette-write"),
  foundPalettes: $("found-palettes"), foundCount: $("found-count"),
  tools: { pencil: $("tool-pencil"), fill: $("tool-fill"), pick: $("tool-pick") },
  paletteGrey: $("palette-grey"), paletteFileChoice: $("palette-file-choice"), paletteFile: $("palette-file"),
  paletteOffsetChoice: $("palette-offset-choice"), paletteOffset: $("palette-offset"), swatches: $("palette-swatches"),
  undo: $("undo"), saveImage: $("save-image"), saveIps: $("save-ips"), title: $("block-title"),
  zoom: $("zoom"), zoomValue: $("zoom-value"), perRow: $("per-row"), spriteWidth: $("sprite-width"),
  spriteHeight: $("sprite-height"), downloadBin: $("download-bin"), downloadPng: $("download-png"),
  putBack: $("put-back-file"), putBackLabel: $("put-back-label"), move: $("move"), keepOld: $("keep-old"), box: $("canvas-box"),
  canvas: $("tiles"), status: $("status"), error: $("error"),
};

const state = {
  wasm: null,
  name: "",          // the image's file name
  original: null,    // the image as opened
  image: null,       // the image now
  edit: null,        // the drawn tiles of one block not yet put back: {offset, tiles}
  undoStack: [],     // earlier {image, edit, what}, the last change last
  redoStack: [],     // the same, of what was undone
  hits: [],          // {offset, packed, decoded, runIndex, runLength, line (null until shown), refs}
  order: [],         // the hits' indices as the list shows them (sorted, filtered)
  sort: { key: "offset", up: true },
  selected: -1,      // a hit's index, or -1
  view: null,        // {kind: "block", offset} or {kind: "raw", offset, count}
  tool: "pencil",
  colour: 1,
  paletteOffset: -1, // where the palette shown was read from, or -1
  editColour: -1,    // the palette entry whose controls are open
  paletteWords: null, // 32 bytes, or null for the greys
  paletteFileWords: null,
  rgba: null,        // 17 colours as RGBA (the 17th, the filler, transparent)
};

// ---- messages: a sentence on the page, never an exception ----

function showError(text) {
  ui.error.textContent = text;
}
function showStatus(text) {
  ui.status.textContent = text;
  ui.error.textContent = "";
}
function guarded(fn) {
  return async (...args) => {
    try {
      await fn(...args);
    } catch (e) {
      showError("Something went wrong that the page did not expect: " + (e && e.message ? e.message : String(e)) +
        ". Nothing was changed.");
    }
  };
}
window.addEventListener("error", (e) => { showError("Something went wrong: " + e.message); e.preventDefault(); });
window.addEventListener("unhandledrejection", (e) => {
  showError("Something went wrong: " + (e.reason && e.reason.message ? e.reason.message : String(e.reason)));
  e.preventDefault();
});

// ---- the WebAssembly side ----

const W = {
  heap() { return state.wasm.HEAPU8; },
  // Calls fn with pointers to copies of `arrays` (null stays 0), then frees them.
  with(arrays, fn) {
    const m = state.wasm;
    const ptrs = arrays.map((a) => {
      if (a === null) return 0;
      const p = m._malloc(Math.max(1, a.length));
      m.HEAPU8.set(a, p);
      return p;
    });
    try {
      return fn(...ptrs);
    } finally {
      for (const p of ptrs) if (p) m._free(p);
    }
  },
  string(text) { return new TextEncoder().encode(text + "\0"); },
  result() {
    const m = state.wasm;
    const p = m._zw_result();
    return m.HEAPU8.slice(p, p + m._zw_result_size());
  },
  message() { return state.wasm.UTF8ToString(state.wasm._zw_message()); },
  text(p) { return state.wasm.UTF8ToString(p); },
};

// The image now, in the module's memory: copied once for each new image,
// not for every call (a list of a thousand blocks decodes each of them).
const resident = { of: null, ptr: 0 };
function imagePtr() {
  if (resident.of !== state.image) {
    const m = state.wasm;
    if (resident.ptr) m._free(resident.ptr);
    resident.ptr = m._malloc(Math.max(1, state.image.length));
    m.HEAPU8.set(state.image, resident.ptr);
    resident.of = state.image;
  }
  return resident.ptr;
}

function decodeBlock(offset) {
  const n = state.wasm._zw_decode(imagePtr(), state.image.length, offset);
  return n < 0 ? null : W.result();
}

function blockName(offset, extension) {
  return W.with([W.string(state.name), W.string(extension)], (n, e) => W.text(state.wasm._zw_block_name(n, offset, e)));
}

function stem() {
  return W.with([W.string(state.name)], (n) => W.text(state.wasm._zw_stem(n)));
}

function hex(value) {
  return value.toString(16).toUpperCase().padStart(4, "0");
}

// ---- the palette ----

function setPalette(words, offset = -1) {
  state.paletteWords = words;
  state.paletteOffset = words ? offset : -1;
  const rgb = W.with([words, new Uint8Array(48)], (w, out) => {
    state.wasm._zw_palette(w, out);
    return state.wasm.HEAPU8.slice(out, out + 48);
  });
  state.rgba = new Uint8Array(17 * 4);
  for (let i = 0; i < 16; ++i) {
    state.rgba.set([rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255], 4 * i);
  }
  ui.swatches.replaceChildren(...Array.from({ length: 16 }, (_, i) => {
    const s = document.createElement("span");
    s.style.background = `rgb(${rgb[3 * i]},${rgb[3 * i + 1]},${rgb[3 * i + 2]})`;
    return s;
  }));
  renderPaletteEditor(rgb);
}

function choosePalette() {
  if (ui.paletteFileChoice.checked) {
    if (!state.paletteFileWords) {
      showError("Choose a palette file first (32 bytes: 16 Mega Drive colour words).");
      return false;
    }
    setPalette(state.paletteFileWords);
  } else if (ui.paletteOffsetChoice.checked) {
    const text = ui.paletteOffset.value.trim();
    if (text === "") {
      showError("Type the hexadecimal offset of the palette in the image.");
      return false;
    }
    const at = W.with([W.string(text)], (t) => state.wasm._zw_parse_hex(t));
    if (at < 0) {
      showError(`"${text}" is not a hexadecimal offset (1 to 16 digits 0-9, A-F, after an optional $, 0x or 0X).`);
      return false;
    }
    if (!state.image) {
      showError("Open an image first: the palette is read from it.");
      return false;
    }
    if (at + 32 > state.image.length) {
      const shown = W.with([W.string(text)], (t) => W.text(state.wasm._zw_hex_text(t)));
      showError(`The image holds ${state.image.length} bytes; 32 palette bytes at ${shown} would run past its end.`);
      return false;
    }
    setPalette(state.image.slice(at, at + 32), at);
  } else {
    setPalette(null);
  }
  ui.error.textContent = "";
  return true;
}

// ---- pictures ----

function layout() {
  const int = (el, lo, hi, fallback) => {
    const v = Number.parseInt(el.value, 10);
    return Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;
  };
  return { perRow: int(ui.perRow, 1, 4096, 16), sw: int(ui.spriteWidth, 0, 4, 0), sh: int(ui.spriteHeight, 0, 4, 0) };
}

function draw(canvas, image, zoom) {
  canvas.width = image.width;
  canvas.height = image.height;
  canvas.getContext("2d").putImageData(image, 0, 0);
  canvas.style.width = image.width * zoom + "px";
  canvas.style.height = image.height * zoom + "px";
}

// ---- PNG data: the library writes stored deflate streams, which the
// browser's deflate packs; to read, the library checks the chunks, the
// browser inflates the picture data and the library reads its rows ----

const PngSignature = [137, 80, 78, 71, 13, 10, 26, 10];

function chunks(bytes) {
  if (bytes.length < 8 || PngSignature.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const list = [];
  for (let at = 8; ;) {
    if (at + 12 > bytes.length) return null;
    const length = view.getUint32(at);
    if (at + 12 + length > bytes.length) return null;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    list.push({ type, data: bytes.subarray(at + 8, at + 8 + length), raw: bytes.subarray(at, at + 12 + length) });
    at += 12 + length;
    if (type === "IEND") return list;
  }
}

async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, W.with([out.subarray(4, 8 + data.length)], (p) =>
    state.wasm._zw_crc32(p, 4 + data.length)) >>> 0);
  return out;
}

function join(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

// The PNG file with its picture data re-packed by `pack`; the file as it
// was when it is no PNG the page can take apart (the library then says why).
async function repack(bytes, pack) {
  const list = chunks(bytes);
  if (!list) return bytes;
  const data = join(list.filter((c) => c.type === "IDAT").map((c) => c.data));
  let packed;
  try {
    packed = await pack(data);
  } catch {
    return bytes;
  }
  const parts = [new Uint8Array(PngSignature)];
  let idatDone = false;
  for (const c of list) {
    if (c.type !== "IDAT") parts.push(c.raw);
    else if (!idatDone) { parts.push(chunk("IDAT", packed)); idatDone = true; }
  }
  return join(parts);
}

// A PNG file's picture data inflated by the browser, for the library's
// reader: { bytes, outcome } with outcome 0 the whole stream, 1 a broken
// one (the browser refuses bytes after its end too), 2 stopped as soon as
// it gave more than `most` bytes.
async function inflatePictureData(stream, most) {
  const reader = new Blob([stream]).stream().pipeThrough(new DecompressionStream("deflate")).getReader();
  const parts = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return { bytes: join(parts), outcome: 0 };
      total += value.length;
      state.inflatedBytes = total;  // what the last picture took from the browser's inflater
      if (total > most) {
        reader.cancel().catch(() => {});
        return { bytes: new Uint8Array(0), outcome: 2 };
      }
      parts.push(value);
    }
  } catch {
    return { bytes: new Uint8Array(0), outcome: 1 };
  }
}
const storedToDeflated = async (data) =>
  through(new CompressionStream("deflate"), await through(new DecompressionStream("deflate"), data));

// ---- files ----

function download(bytes, name, type = "application/octet-stream") {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

async function readFile(file) {
  return new Uint8Array(await file.arrayBuffer());
}

// ---- the page's own words for the library's refusals ----

// The picture library words its layout refusals for the command line
// (--width, --sprite); the page names its own fields instead.
function pageWords(text) {
  return text
    .replace(/--width takes/, '"Tiles a row" takes')
    .replace(/give a --width that/, 'give a "Tiles a row" that')
    .replace(/--width (\d+) is not/, '"Tiles a row" ($1) is not')
    .replace(/--sprite takes WxH, a sprite's width and height in tiles, each 1 to 4 \(as 2x4\)/,
      '"Sprite" takes a width and a height in tiles, each 1 to 4 (or 0 and 0 for none)');
}

// Errors that a later success of the same kind takes away.
let errorSource = "";
function showErrorOf(source, text) {
  showError(text);
  errorSource = source;
}
function clearErrorOf(source) {
  if (errorSource === source) {
    ui.error.textContent = "";
    errorSource = "";
  }
}

// ---- the image and its blocks ----

// The blocks of the image's map (the scan's, with their references and
// whether anything reaches them), in order of offset.
function scan() {
  const m = state.wasm;
  const count = m._zw_map_blocks(imagePtr(), state.image.length);
  state.hits = [];
  for (let i = 0; i < count; ++i) {
    state.hits.push({ offset: m._zw_hit(i, 0), packed: m._zw_hit(i, 1), decoded: m._zw_hit(i, 2),
      runIndex: m._zw_hit(i, 3), runLength: m._zw_hit(i, 4), line: null, refs: [] });
  }
  // One line a block: OFFSET REFS REACHED.
  const byOffset = new Map();
  for (const l of W.text(m._zw_lines()).split("\n")) {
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

function rowWords(hit, i) {
  return `${hex(hit.offset)} 0x${hex(hit.offset)} ${hit.packed} ${hit.decoded} ${runText(hit)} ` +
    `${hit.refs.length} ${hit.refs.join(" ")}${unreferenced(i) ? " unreferenced" : ""}`.toLowerCase();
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
  const none = unreferenced(i);
  return `<li role="option" id="block-${i}" data-index="${i}" aria-selected="${i === state.selected}" ` +
    `aria-posinset="${position + 1}" aria-setsize="${state.order.length}" style="top:${position * RowHeight}px"` +
    `${none ? ' class="unreferenced"' : ""} title="${escaped(lineOf(i))}" aria-label="0x${hex(hit.offset)}: ` +
    `${hit.packed} bytes packed, ${hit.decoded} decoded, ${runText(hit)}, ${hit.refs.length} references` +
    `${none ? ", nothing refers to it" : ""}"><canvas width="128" height="36"></canvas><span class="off">${hex(hit.offset)}</span>` +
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
  renderView();
  updateFit();
  updateButtons();
}

function selectedHit() {
  return state.selected >= 0 ? state.hits[state.selected] : null;
}

// ---- the picture shown: a block's tiles (as drawn) or raw tiles ----

function viewBytes() {
  const v = state.view;
  if (!v) return null;
  if (v.kind === "block") return state.edit && state.edit.offset === v.offset ? state.edit.tiles : decodeBlock(v.offset);
  const end = Math.min(state.image.length, v.offset + v.count * 32);
  return state.image.slice(v.offset, v.offset + Math.floor((end - v.offset) / 32) * 32);
}

// Which tile each 8 x 8 cell of the picture holds (-1: filler), read from
// the library's own layout of tiles that carry their numbers.
function tileMap(count, lay, w, h) {
  const probe = new Uint8Array(count * 32);
  for (let k = 0; k < count; ++k) new DataView(probe.buffer).setUint32(k * 32, k);
  const arranged = arrange(probe, lay);
  const cols = w / 8, map = new Int32Array(cols * (h / 8));
  for (let cy = 0; cy < h / 8; ++cy) {
    for (let cx = 0; cx < cols; ++cx) {
      const at = cy * 8 * w + cx * 8;
      if (arranged.indices[at] >= 16) { map[cy * cols + cx] = -1; continue; }
      let k = 0;
      for (let i = 0; i < 8; ++i) k = k * 16 + arranged.indices[at + i];
      map[cy * cols + cx] = k;
    }
  }
  return map;
}

// The tiles' picture: {w, h, indices}, or a sentence when the library refuses it.
function arrange(bytes, lay) {
  return W.with([bytes, new Uint8Array(8)], (b, sides) => {
    const m = state.wasm;
    if (!m._zw_arrange(b, bytes.length, lay.perRow, lay.sw, lay.sh, sides)) return pageWords(W.message());
    const view = new DataView(m.HEAPU8.buffer, sides, 8);
    return { w: view.getUint32(0, true), h: view.getUint32(4, true), indices: W.result() };
  });
}

function paint(pic) {
  const image = new ImageData(pic.w, pic.h);
  const px = image.data, rgba = state.rgba;
  for (let i = 0; i < pic.indices.length; ++i) {
    const c = pic.indices[i] < 16 ? pic.indices[i] * 4 : 64;
    px[4 * i] = rgba[c]; px[4 * i + 1] = rgba[c + 1]; px[4 * i + 2] = rgba[c + 2]; px[4 * i + 3] = rgba[c + 3];
  }
  return image;
}

function drawGrid() {
  const pic = state.pic, g = ui.gridLayer;
  const zoom = Number(ui.zoom.value);
  if (!pic || !ui.grid.checked) { g.width = g.height = 0; return; }
  g.width = pic.w * zoom;
  g.height = pic.h * zoom;
  g.style.width = g.width + "px";
  g.style.height = g.height + "px";
  const ctx = g.getContext("2d");
  ctx.strokeStyle = "rgba(240, 160, 32, 0.8)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 8; x < pic.w; x += 8) { ctx.moveTo(x * zoom + 0.5, 0); ctx.lineTo(x * zoom + 0.5, g.height); }
  for (let y = 8; y < pic.h; y += 8) { ctx.moveTo(0, y * zoom + 0.5); ctx.lineTo(g.width, y * zoom + 0.5); }
  ctx.stroke();
}

function renderView() {
  const v = state.view;
  const enabled = !!v && v.kind === "block";
  ui.downloadBin.disabled = ui.downloadPng.disabled = ui.putBack.disabled = !enabled;
  ui.putBackLabel.setAttribute("aria-disabled", enabled ? "false" : "true");
  state.pic = null;
  const zoom = Number(ui.zoom.value);
  ui.zoomValue.textContent = zoom + "×";
  ui.zoom.setAttribute("aria-valuetext", zoom + " times");
  if (!v) {
    ui.title.textContent = "Block";
    ui.canvas.width = ui.canvas.height = 0;
    drawGrid();
    return;
  }
  const hit = v.kind === "block" ? state.hits.find((h) => h.offset === v.offset) : null;
  ui.title.textContent = v.kind === "raw" ? `Raw tiles at 0x${hex(v.offset)}: written in place, no packing`
    : `Block at 0x${hex(v.offset)}: ${hit ? hit.packed : "?"} bytes packed, ${hit ? hit.decoded : "?"} decoded` +
      (state.edit && state.edit.offset === v.offset ? " (drawn on, not put back)" : "");
  const bytes = viewBytes();
  const lay = layout();
  const pic = bytes && bytes.length >= 32 ? arrange(bytes, lay) : "it holds no whole tile";
  if (typeof pic === "string") {
    ui.canvas.width = ui.canvas.height = 0;
    drawGrid();
    showErrorOf("layout", "The tiles cannot be shown: " + pic + ".");
    return;
  }
  clearErrorOf("layout");
  pic.map = tileMap(bytes.length / 32, lay, pic.w, pic.h);
  state.pic = pic;
  draw(ui.canvas, paint(pic), zoom);
  drawGrid();
  ui.hint.hidden = true;
}

// ---- drawing ----

const drawing = { on: false, changed: false, last: null };

function pixelAt(e) {
  const pic = state.pic;
  if (!pic) return null;
  const rect = ui.canvas.getBoundingClientRect();
  const zoom = rect.width / pic.w;
  const x = Math.floor((e.clientX - rect.left) / zoom), y = Math.floor((e.clientY - rect.top) / zoom);
  if (x < 0 || y < 0 || x >= pic.w || y >= pic.h) return null;
  return { x, y, tile: pic.map[(y >> 3) * (pic.w / 8) + (x >> 3)] };
}

function setPixel(x, y) {
  const pic = state.pic, i = y * pic.w + x;
  if (pic.indices[i] >= 16 || pic.indices[i] === state.colour) return;
  pic.indices[i] = state.colour;
  const c = state.colour * 4, rgba = state.rgba;
  const ctx = ui.canvas.getContext("2d");
  ctx.fillStyle = `rgb(${rgba[c]},${rgba[c + 1]},${rgba[c + 2]})`;
  ctx.fillRect(x, y, 1, 1);
  drawing.changed = true;
}

function line(a, b) {
  let x = a.x, y = a.y;
  const dx = Math.abs(b.x - x), dy = -Math.abs(b.y - y), sx = x < b.x ? 1 : -1, sy = y < b.y ? 1 : -1;
  let err = dx + dy;
  for (;;) {
    setPixel(x, y);
    if (x === b.x && y === b.y) return;
    const e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
}

// Flood fill of the pixel's colour, within its tile or the whole picture.
function fill(p) {
  const pic = state.pic, from = pic.indices[p.y * pic.w + p.x];
  if (from >= 16 || from === state.colour) return;
  const inTile = ui.fillScope.value === "tile";
  const x0 = inTile ? p.x & ~7 : 0, y0 = inTile ? p.y & ~7 : 0;
  const x1 = inTile ? x0 + 8 : pic.w, y1 = inTile ? y0 + 8 : pic.h;
  const stack = [[p.x, p.y]];
  while (stack.length) {
    const [x, y] = stack.pop();
    if (x < x0 || y < y0 || x >= x1 || y >= y1 || pic.indices[y * pic.w + x] !== from) continue;
    setPixel(x, y);
    stack.push([x + 1, y], [x - 1, y], [x, y + 1], [x, y - 1]);
  }
}

function showPointer(p) {
  ui.pointer.textContent = p && p.tile >= 0
    ? `tile ${p.tile}, pixel (${p.x & 7}, ${p.y & 7}); picture (${p.x}, ${p.y}); colour ${state.pic.indices[p.y * state.pic.w + p.x]}`
    : "\u00a0";
}

// The stroke done: the drawn picture back into tiles (the library reads
// it as --from-png reads an indexed picture), as a change that Undo takes
// back; for raw tiles written in place into the image.
function endStroke() {
  if (!drawing.changed) return;
  drawing.changed = false;
  const pic = state.pic, lay = layout(), v = state.view;
  const ok = W.with([pic.indices], (p) => state.wasm._zw_tiles_from_indices(p, pic.w, pic.h, lay.perRow, lay.sw, lay.sh));
  if (!ok) {
    showError("The drawn picture cannot be read back as tiles: " + pageWords(W.message()) + ". Nothing was changed.");
    renderView();
    return;
  }
  const tiles = W.result();
  if (v.kind === "block") {
    commit({ image: state.image, edit: { offset: v.offset, tiles } }, "a stroke");
  } else {
    const image = state.image.slice();
    image.set(tiles, v.offset);
    commit({ image, edit: state.edit }, `raw tiles at 0x${hex(v.offset)}`);
    showStatus(`raw tiles at 0x${hex(v.offset)}: ${tiles.length} bytes written in place`);
  }
}

function setColour(c) {
  state.colour = c;
  for (const b of ui.colours.children) b.setAttribute("aria-pressed", Number(b.dataset.colour) === c ? "true" : "false");
}

function setTool(name) {
  state.tool = name;
  for (const [k, b] of Object.entries(ui.tools)) b.setAttribute("aria-pressed", k === name ? "true" : "false");
}

function renderColourButtons(rgb) {
  ui.colours.replaceChildren(...Array.from({ length: 16 }, (_, i) => {
    const b = document.createElement("button");
    b.type = "button";
    b.dataset.colour = String(i);
    b.textContent = `Colour ${i}`;
    b.setAttribute("aria-label", `Colour ${i}`);
    b.title = `Colour ${i} (${i.toString(16).toUpperCase()})`;
    b.style.background = `rgb(${rgb[3 * i]},${rgb[3 * i + 1]},${rgb[3 * i + 2]})`;
    b.setAttribute("aria-pressed", i === state.colour ? "true" : "false");
    return b;
  }));
}

// ---- the fit: how the drawn tiles pack, after every stroke ----

function smallestOf(bytes) {
  return W.with([bytes], (p) => state.wasm._zw_encode(p, bytes.length, 1));
}

function fitWords(space, size) {
  return size <= space ? `fits: ${space - size} bytes to spare` : `needs a move: ${size - space} bytes over`;
}

function updateFit() {
  const v = state.view;
  ui.fit.classList.remove("over");
  state.fitFigures = null;
  if (!v) { ui.fit.textContent = ""; return; }
  if (v.kind === "raw") { ui.fit.textContent = "raw tiles: a change is written in place, same length"; return; }
  const i = state.hits.findIndex((h) => h.offset === v.offset);
  if (!state.edit || state.edit.offset !== v.offset || i < 0) {
    ui.fit.textContent = "draw on the picture: the fit is shown here after every stroke";
    return;
  }
  const t0 = performance.now();
  const hit = state.hits[i];
  const smallest = smallestOf(state.edit.tiles);
  let text = `block: ${fitWords(hit.packed, smallest)} (smallest block ${smallest} bytes, space ${hit.packed})`;
  const figures = { smallest, space: hit.packed };
  if (hit.runLength > 1) {
    const first = i - hit.runIndex + 1;
    let runSpace = 0, runSmallest = 0;
    for (let k = first; k < first + hit.runLength; ++k) {
      const h = state.hits[k];
      runSpace += h.packed;
      if (k === i) { runSmallest += smallest; continue; }
      if (!state.smallest.has(h.offset)) state.smallest.set(h.offset, smallestOf(decodeBlock(h.offset)));
      runSmallest += state.smallest.get(h.offset);
    }
    text += `; its run of ${hit.runLength}: ${fitWords(runSpace, runSmallest)}`;
    Object.assign(figures, { runSmallest, runSpace });
  }
  ui.fit.textContent = text;
  ui.fit.classList.toggle("over", smallest > hit.packed);
  state.fitFigures = figures;
  state.fitMs = performance.now() - t0;
}

// ---- changes, undo and redo ----

// Makes `next` ({image, edit}) the page's state, with what was before on
// the undo stack.
function commit(next, what, focusOffset) {
  state.undoStack.push({ image: state.image, edit: state.edit, what });
  state.redoStack = [];
  restore(next, focusOffset);
}

function restore(doc, focusOffset) {
  const imageChanged = doc.image !== state.image;
  state.image = doc.image;
  state.edit = doc.edit;
  const v = state.view;
  if (imageChanged) {
    scan();
    renderList();
    listPalettes();
  }
  if (v && v.kind === "raw") {
    renderView();
  } else {
    const offset = focusOffset ?? (state.edit ? state.edit.offset : v ? v.offset : 0);
    let i = state.hits.findIndex((h) => h.offset === offset);
    if (i < 0) i = Math.max(0, state.hits.findIndex((h) => h.offset > offset));
    state.selected = -1;
    if (state.hits.length) select(i);
  }
  if (state.paletteOffset >= 0 && imageChanged) {
    setPalette(state.image.slice(state.paletteOffset, state.paletteOffset + 32), state.paletteOffset);
    redrawList();
  }
  updateFit();
  updateButtons();
}

function undo() {
  const entry = state.undoStack.pop();
  if (!entry) return;
  state.redoStack.push({ image: state.image, edit: state.edit, what: entry.what });
  restore(entry);
  showStatus(`undone: ${entry.what} (${state.undoStack.length} left to undo)`);
}

function redo() {
  const entry = state.redoStack.pop();
  if (!entry) return;
  state.undoStack.push({ image: state.image, edit: state.edit, what: entry.what });
  restore(entry);
  showStatus(`redone: ${entry.what}`);
}

function updateButtons() {
  ui.undo.disabled = state.undoStack.length === 0;
  ui.redo.disabled = state.redoStack.length === 0;
  ui.saveImage.disabled = ui.saveIps.disabled = ui.rawShow.disabled = !state.image;
  ui.saveBps.disabled = !state.image || !state.wasm._zw_bps;
  ui.applyPatch.disabled = !state.image || !state.wasm._zw_apply_patch;
  ui.applyPatchLabel.setAttribute("aria-disabled", ui.applyPatch.disabled ? "true" : "false");
  const v = state.view;
  ui.putEdit.disabled = !(v && v.kind === "block" && state.edit && state.edit.offset === v.offset);
  ui.paletteWrite.disabled = !(state.image && state.paletteOffset >= 0 && state.paletteWords &&
    state.paletteWords.some((b, i) => b !== state.image[state.paletteOffset + i]));
}

async function openImage(file) {
  const t0 = performance.now();
  const bytes = await readFile(file);
  if (bytes.length === 0) {
    showError(`"${file.name}" is empty; it is no game image. Nothing was opened.`);
    return;
  }
  if (bytes.length > 256 * 1024 * 1024) {
    showError(`"${file.name}" holds ${bytes.length} bytes; the page takes images of at most 256 MiB.`);
    return;
  }
  const previous = { ...state };
  state.name = file.name;
  state.original = bytes;
  state.image = bytes;
  scan();
  if (state.hits.length === 0) {
    Object.assign(state, previous);
    showError(`No block was found in "${file.name}"; it may be no image of this game. The page shows what it had.`);
    return;
  }
  state.undoStack = [];
  state.redoStack = [];
  state.edit = null;
  state.view = null;
  state.selected = -1;
  if (ui.paletteOffsetChoice.checked && !choosePalette()) {
    ui.paletteGrey.checked = true;
    setPalette(null);
  }
  const scanned = performance.now();
  ui.scroller.scrollTop = 0;
  renderList();
  ui.imageName.textContent = `${file.name}: ${bytes.length} bytes`;
  select(0);
  updateButtons();
  const listed = performance.now();
  listPalettes();
  showStatus(`opened: ${file.name}; blocks: ${state.hits.length}`);
  // For the benchmark: the file read and scanned, and its list drawn.
  state.timings = { scanMs: scanned - t0, listMs: listed - scanned };
}

// The piece a dropped file gives: a PNG's tiles, or a .bin's bytes.
async function pieceOf(file) {
  const bytes = await readFile(file);
  const isPng = PngSignature.every((b, i) => bytes[i] === b) || /\.png$/i.test(file.name);
  if (!isPng) return { bytes };
  // The library checks the chunks and gives the zlib stream; the browser
  // inflates it; the library reads the rows, with the same rules as
  // --from-png.
  const most = W.with([bytes], (p) => state.wasm._zw_png_data(p, bytes.length));
  let ok = 0;
  if (most >= 0) {
    const inflated = await inflatePictureData(W.result(), most);
    const lay = layout();
    ok = W.with([bytes, inflated.bytes, state.paletteWords], (p, d, w) =>
      state.wasm._zw_from_png(p, bytes.length, d, inflated.bytes.length, inflated.outcome, w, lay.perRow, lay.sw,
        lay.sh));
  }
  if (!ok) return { refusal: `"${file.name}" cannot be read as tiles: ${pageWords(W.message())}. Nothing was changed.` };
  return { bytes: W.result() };
}

// Puts `bytes` back into the block `hit` by the insert rules; `what` names
// them in the page's messages.
function insertPiece(hit, bytes, what) {
  const m = state.wasm;
  const ok = W.with([bytes], (p) =>
    m._zw_insert(imagePtr(), state.image.length, hit.offset, p, bytes.length, ui.move.checked ? 1 : 0,
      ui.keepOld.checked ? 1 : 0));
  if (!ok) {
    showErrorOf("insert", `${what} cannot go back at 0x${hex(hit.offset)}: ${pageWords(W.message())}. Nothing was changed.`);
    return false;
  }
  const lines = W.text(m._zw_lines()).split("\n").filter((l) => l !== "");
  const facts = lines.filter((l) => l !== "unreached");
  const moved = facts.find((l) => l.startsWith("moved to: "));
  const image = W.result();
  commit({ image, edit: null }, `${what} put back at 0x${hex(hit.offset)}`,
    moved ? Number.parseInt(moved.slice(10), 16) : hit.offset);
  showStatus(`0x${hex(hit.offset)} ← ${what}: ${facts.join("; ")}`);
  if (lines.includes("unreached")) {
    showErrorOf("insert", `Note: nothing in the image refers to the block at 0x${hex(hit.offset)} (no reference to it ` +
      "or to its run), so the game may never load what was put back.");
  }
  return true;
}

async function putBack(file) {
  const hit = selectedHit();
  if (!hit || !state.view || state.view.kind !== "block") {
    showError("Choose a block in the list first; the file goes back in its place.");
    return;
  }
  const piece = await pieceOf(file);
  if (piece.refusal) {
    showErrorOf("insert", piece.refusal);
    return;
  }
  insertPiece(hit, piece.bytes, `"${file.name}"`);
}

function putEdit() {
  const hit = selectedHit();
  if (!hit || !state.edit || state.edit.offset !== hit.offset) {
    showError("Draw on the block's picture first; Put back the edit writes the drawn tiles into its place.");
    return;
  }
  insertPiece(hit, state.edit.tiles, "the edit");
}

// ---- raw tiles ----

function showRaw() {
  const text = ui.rawOffset.value.trim();
  const at = text === "" ? -1 : W.with([W.string(text)], (t) => state.wasm._zw_parse_hex(t));
  if (at < 0) {
    showErrorOf("raw", `"${text}" is not a hexadecimal offset for "Raw tiles at" (1 to 16 digits 0-9, A-F, after an optional $, 0x or 0X).`);
    return;
  }
  const count = Math.max(1, Math.min(4096, Number.parseInt(ui.rawCount.value, 10) || 64));
  if (at + 32 > state.image.length) {
    showErrorOf("raw", `The image holds ${state.image.length} bytes; no whole tile starts at 0x${hex(at)}. Give a smaller offset in "Raw tiles at".`);
    return;
  }
  clearErrorOf("raw");
  const old = ui.list.querySelector('[aria-selected="true"]');
  if (old) old.setAttribute("aria-selected", "false");
  state.selected = -1;
  state.view = { kind: "raw", offset: at, count };
  renderView();
  updateFit();
  updateButtons();
  showStatus(`raw tiles at 0x${hex(at)}: ${viewBytes().length / 32} tiles`);
}

// ---- the palette editor and the palettes in the image ----

const greyWords = () => {
  const words = new Uint8Array(32);
  for (let i = 0; i < 16; ++i) {
    const v = Math.round((i * 7) / 15) << 1;
    words[2 * i] = v;
    words[2 * i + 1] = (v << 4) | v;
  }
  return words;
};

function levels(words, i) {
  const w = (words[2 * i] << 8) | words[2 * i + 1];
  return [(w >> 1) & 7, (w >> 5) & 7, (w >> 9) & 7];
}

function renderPaletteEditor(rgb) {
  if (!ui.paletteEdit) return;
  ui.paletteEdit.replaceChildren(...Array.from({ length: 16 }, (_, i) => {
    const b = document.createElement("button");
    b.type = "button";
    b.dataset.entry = String(i);
    b.textContent = `Edit colour ${i}`;
    b.setAttribute("aria-label", `Edit colour ${i}`);
    b.setAttribute("aria-pressed", i === state.editColour ? "true" : "false");
    b.style.background = `rgb(${rgb[3 * i]},${rgb[3 * i + 1]},${rgb[3 * i + 2]})`;
    return b;
  }));
  renderColourButtons(rgb);
  if (state.editColour >= 0) openColour(state.editColour);
}

function openColour(i) {
  state.editColour = i;
  const [r, g, b] = levels(state.paletteWords || greyWords(), i);
  ui.colourControls.hidden = false;
  ui.colourName.textContent = `Colour ${i}:`;
  ui.red.value = r; ui.green.value = g; ui.blue.value = b;
  for (const el of ui.paletteEdit.children) el.setAttribute("aria-pressed", Number(el.dataset.entry) === i ? "true" : "false");
}

function changeColour() {
  const i = state.editColour;
  if (i < 0) return;
  const level = (el) => Math.max(0, Math.min(7, Number.parseInt(el.value, 10) || 0));
  const words = (state.paletteWords || greyWords()).slice();
  const w = (level(ui.blue) << 9) | (level(ui.green) << 5) | (level(ui.red) << 1);
  words[2 * i] = w >> 8;
  words[2 * i + 1] = w & 255;
  setPalette(words, state.paletteOffset);
  if (state.image) redrawList();
  updateButtons();
}

function writePalette() {
  const at = state.paletteOffset;
  if (at < 0 || !state.paletteWords) return;
  const image = state.image.slice();
  image.set(state.paletteWords, at);
  commit({ image, edit: state.edit }, `the palette at 0x${hex(at)}`);
  showStatus(`palette written at 0x${hex(at)}: 32 bytes`);
}

function listPalettes() {
  const m = state.wasm;
  const count = m._zw_palettes(imagePtr(), state.image.length);
  const rows = W.text(m._zw_lines()).split("\n").filter((l) => l !== "").slice(0, 500).map((l) => l.split(" ").map(Number));
  ui.foundCount.textContent = count > rows.length ? `(${count}, the first ${rows.length} shown)` : `(${count})`;
  ui.foundPalettes.innerHTML = rows.map((r) => {
    const words = new Uint8Array(32);
    for (let i = 0; i < 16; ++i) { words[2 * i] = r[1 + i] >> 8; words[2 * i + 1] = r[1 + i] & 255; }
    const rgb = W.with([words, new Uint8Array(48)], (w, out) => {
      m._zw_palette(w, out);
      return m.HEAPU8.slice(out, out + 48);
    });
    const swatches = Array.from({ length: 16 }, (_, i) =>
      `<span style="background:rgb(${rgb[3 * i]},${rgb[3 * i + 1]},${rgb[3 * i + 2]})"></span>`).join("");
    const run = r[19] ? ` ${r[17]} of ${r[18]}` : "";
    return `<li><button type="button" data-offset="${r[0]}" aria-label="Palette at 0x${hex(r[0])}${run ? "," + run : ""}">` +
      `<span>${hex(r[0])}</span><span class="swatches">${swatches}</span><span>${run}</span></button></li>`;
  }).join("");
}

// ---- saving and patches ----

function saveImage() {
  download(state.image, state.name);
  showStatus(`saved: ${state.name}, ${state.image.length} bytes`);
}

function saveIps() {
  const m = state.wasm;
  const ok = W.with([state.original], (o) => m._zw_ips(o, state.original.length, imagePtr(), state.image.length));
  if (!ok) {
    showError("No IPS patch can hold these changes: " + W.message() + ". Save BPS patch holds any change.");
    return;
  }
  const patch = W.result();
  download(patch, stem() + ".ips");
  showStatus(`saved: ${stem()}.ips, ${patch.length} bytes`);
}

async function downloadBin() {
  const hit = selectedHit();
  const bytes = viewBytes();
  const name = blockName(hit.offset, ".bin");
  download(bytes, name);
  showStatus(`saved: ${name}, ${bytes.length} bytes`);
}

async function downloadPng() {
  const hit = selectedHit();
  const bytes = viewBytes();
  const lay = layout();
  const ok = W.with([bytes, state.paletteWords], (b, w) =>
    state.wasm._zw_tiles_png(b, bytes.length, w, lay.perRow, lay.sw, lay.sh));
  if (!ok) {
    showError("The block's tiles cannot be saved as a picture: " + pageWords(W.message()) + ".");
    return;
  }
  const png = await repack(W.result(), storedToDeflated);
  const name = blockName(hit.offset, ".png");
  download(png, name, "image/png");
  showStatus(`saved: ${name}, ${bytes.length / 32} tiles`);
}

function saveBps() {
  const m = state.wasm;
  W.with([state.original], (o) => m._zw_bps(o, state.original.length, imagePtr(), state.image.length));
  const patch = W.result();
  download(patch, stem() + ".bps");
  showStatus(`saved: ${stem()}.bps, ${patch.length} bytes`);
}

async function applyPatch(file) {
  const bytes = await readFile(file);
  const m = state.wasm;
  const ok = W.with([bytes], (p) => m._zw_apply_patch(p, bytes.length, imagePtr(), state.image.length));
  const kind = W.text(m._zw_lines());
  if (!ok) {
    showErrorOf("patch", `"${file.name}" cannot be applied: ${W.message()}. Nothing was changed.`);
    return;
  }
  const image = W.result();
  commit({ image, edit: null }, `the patch "${file.name}"`);
  clearErrorOf("patch");
  showStatus(`applied: ${file.name} (${kind}); the image holds ${image.length} bytes`);
}

// ---- wiring ----

const typing = (t) => t instanceof HTMLSelectElement ||
  (t instanceof HTMLInputElement && ["text", "number", "search"].includes(t.type));

function wire() {
  ui.openFile.addEventListener("change", guarded(async () => {
    const file = ui.openFile.files[0];
    ui.openFile.value = "";
    if (file) await openImage(file);
  }));
  ui.putBack.addEventListener("change", guarded(async () => {
    const file = ui.putBack.files[0];
    ui.putBack.value = "";
    if (file) await putBack(file);
  }));
  ui.paletteFile.addEventListener("change", guarded(async () => {
    const file = ui.paletteFile.files[0];
    ui.paletteFile.value = "";
    if (!file) return;
    const bytes = await readFile(file);
    if (bytes.length !== 32) {
      showErrorOf("palette", `"${file.name}" holds ${bytes.length} bytes; a palette is the 32 bytes of 16 Mega Drive colour words.`);
      return;
    }
    state.paletteFileWords = bytes;
    ui.paletteFileChoice.checked = true;
    if (choosePalette() && state.image) redrawList();
  }));
  const repaint = guarded(() => {
    const before = state.paletteWords;
    if (!choosePalette()) return;
    const same = before === state.paletteWords ||
      (before && state.paletteWords && before.every((b, i) => b === state.paletteWords[i]));
    if (state.image && !same) redrawList();
    updateButtons();
  });
  for (const el of [ui.paletteGrey, ui.paletteFileChoice, ui.paletteOffsetChoice]) el.addEventListener("change", repaint);
  ui.paletteOffset.addEventListener("change", guarded(() => {
    ui.paletteOffsetChoice.checked = true;
    return repaint();
  }));
  for (const el of [ui.zoom, ui.perRow, ui.spriteWidth, ui.spriteHeight]) el.addEventListener("input", guarded(renderView));
  ui.grid.addEventListener("change", guarded(drawGrid));
  ui.undo.addEventListener("click", guarded(undo));
  ui.redo.addEventListener("click", guarded(redo));
  ui.saveImage.addEventListener("click", guarded(saveImage));
  ui.saveIps.addEventListener("click", guarded(saveIps));
  ui.saveBps.addEventListener("click", guarded(saveBps));
  ui.applyPatch.addEventListener("change", guarded(async () => {
    const file = ui.applyPatch.files[0];
    ui.applyPatch.value = "";
    if (file) await applyPatch(file);
  }));
  ui.downloadBin.addEventListener("click", guarded(downloadBin));
  ui.downloadPng.addEventListener("click", guarded(downloadPng));
  ui.putEdit.addEventListener("click", guarded(putEdit));
  ui.rawShow.addEventListener("click", guarded(showRaw));
  ui.rawOffset.addEventListener("keydown", (e) => { if (e.key === "Enter") guarded(showRaw)(); });
  for (const [name, b] of Object.entries(ui.tools)) b.addEventListener("click", () => setTool(name));
  ui.colours.addEventListener("click", (e) => {
    const b = e.target.closest("button");
    if (b) setColour(Number(b.dataset.colour));
  });
  ui.paletteEdit.addEventListener("click", (e) => {
    const b = e.target.closest("button");
    if (b) openColour(Number(b.dataset.entry));
  });
  for (const el of [ui.red, ui.green, ui.blue]) el.addEventListener("input", guarded(changeColour));
  ui.paletteDownload.addEventListener("click", guarded(() => {
    const words = state.paletteWords || greyWords();
    const name = (state.image ? stem() : "zembrik") + (state.paletteOffset >= 0 ? `_${hex(state.paletteOffset)}` : "") + ".pal.bin";
    download(words, name);
    showStatus(`saved: ${name}, 32 bytes`);
  }));
  ui.paletteWrite.addEventListener("click", guarded(writePalette));
  ui.foundPalettes.addEventListener("click", guarded((e) => {
    const b = e.target.closest("button");
    if (!b) return;
    ui.paletteOffset.value = "0x" + hex(Number(b.dataset.offset));
    ui.paletteOffsetChoice.checked = true;
    repaint();
  }));
  // Drawing with the pointer.
  ui.canvas.addEventListener("pointerdown", guarded((e) => {
    const p = pixelAt(e);
    if (!p || e.button !== 0) return;
    if (state.tool === "pick") {
      const c = state.pic.indices[p.y * state.pic.w + p.x];
      if (c < 16) setColour(c);
      return;
    }
    if (state.tool === "fill") {
      fill(p);
      endStroke();
      return;
    }
    drawing.on = true;
    drawing.last = p;
    ui.canvas.setPointerCapture(e.pointerId);
    setPixel(p.x, p.y);
  }));
  ui.canvas.addEventListener("pointermove", guarded((e) => {
    const p = pixelAt(e);
    showPointer(p);
    if (!drawing.on || !p) return;
    line(drawing.last, p);
    drawing.last = p;
  }));
  const stop = guarded((e) => {
    if (!drawing.on) return;
    drawing.on = false;
    const t0 = performance.now();
    endStroke();
    // For the benchmark: the stroke's end to its fit on the page.
    state.strokeMs = performance.now() - t0;
    showPointer(pixelAt(e));
  });
  ui.canvas.addEventListener("pointerup", stop);
  ui.canvas.addEventListener("pointercancel", stop);
  ui.canvas.addEventListener("pointerleave", (e) => { if (!pixelAt(e)) showPointer(null); });
  // The list: rows, sorting, the search box, thumbnails as rows come into view.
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
    searchTimer = setTimeout(guarded(() => { if (state.image) { ui.scroller.scrollTop = 0; renderList(); } }), 80);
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
  document.addEventListener("keydown", guarded((e) => {
    const key = e.key.toLowerCase();
    if (e.ctrlKey || e.metaKey) {
      if (key === "o") { e.preventDefault(); ui.openFile.click(); return; }
      if (typing(e.target)) return;
      if (key === "z" && !e.shiftKey) { e.preventDefault(); undo(); }
      else if (key === "y" || (key === "z" && e.shiftKey)) { e.preventDefault(); redo(); }
      return;
    }
    if (e.altKey || typing(e.target)) return;
    if (key === "b") setTool("pencil");
    else if (key === "g") setTool("fill");
    else if (key === "i") setTool("pick");
    else if (/^[0-9a-f]$/.test(key)) setColour(Number.parseInt(key, 16));
  }));
  // Drops: on the block view a piece to put back, anywhere else an image.
  document.addEventListener("dragover", (e) => {
    e.preventDefault();
    ui.box.classList.toggle("dragging", ui.box.contains(e.target));
  });
  document.addEventListener("dragleave", () => ui.box.classList.remove("dragging"));
  document.addEventListener("drop", guarded(async (e) => {
    e.preventDefault();
    ui.box.classList.remove("dragging");
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (!file) return;
    if (ui.box.contains(e.target) && state.image) await putBack(file);
    else await openImage(file);
  }));
}

async function start() {
  const t0 = performance.now();
  try {
    state.wasm = await ZembrikModule();
  } catch (e) {
    showError("This browser could not start the page's WebAssembly (it needs WebAssembly with SIMD, as every " +
      "current browser has): " + (e && e.message ? e.message : String(e)));
    return;
  }
  setPalette(null);
  wire();
  updateButtons();
  document.body.dataset.ready = "true";
  // For the benchmark: since the page began to load, and since the module began to start.
  state.readyAt = { sinceNavigation: performance.now(), sinceModule: performance.now() - t0 };
  showStatus(`ready: zembrik ${W.text(state.wasm._zw_version())} in WebAssembly`);
}

// For the tests and the benchmark: the page's state and its calls.
window.zembrikPage = {
  state, W, select, openImage, putBack, renderList, renderRows, drawThumbnails, scan, updateFit, smallestOf, pieceOf,
};

start();
