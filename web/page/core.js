// The page's core: every rule is the library's (compiled to WebAssembly,
// reached through web/bindings.cpp); the page's scripts read files, draw,
// and offer downloads. Nothing leaves the machine. The build joins the
// page's scripts into one (web/make_page.cmake, in the order
// web/CMakeLists.txt lists them): this one first, with the elements, the
// state, the messages and the calls into the module that the others share.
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
  foundPalettes: $("found-palettes"), foundCount: $("found-count"), paletteDiscard: $("palette-discard"),
  paletteNote: $("palette-note"),
  tools: {
    pencil: $("tool-pencil"), fill: $("tool-fill"), pick: $("tool-pick"), select: $("tool-select"),
    line: $("tool-line"), rectangle: $("tool-rectangle"), replace: $("tool-replace"),
  },
  copy: $("copy"), cut: $("cut"), paste: $("paste"), flipH: $("flip-h"), flipV: $("flip-v"), rotate: $("rotate"),
  remap: $("remap"), remapWith: $("remap-with"), rectFilled: $("rect-filled"), selectTiles: $("select-tiles"),
  marks: $("marks-layer"), pane: $("tile-pane"), paneName: $("pane-name"), rawNav: $("raw-nav"), goTo: $("go-to"),
  restoreBar: $("restore-bar"), restoreText: $("restore-text"), restoreEdits: $("restore-edits"),
  discardEdits: $("discard-edits"), opening: $("opening"), openingText: $("opening-text"),
  paletteGrey: $("palette-grey"), paletteFileChoice: $("palette-file-choice"), paletteFile: $("palette-file"),
  paletteOffsetChoice: $("palette-offset-choice"), paletteOffset: $("palette-offset"), swatches: $("palette-swatches"),
  undo: $("undo"), saveImage: $("save-image"), saveIps: $("save-ips"), title: $("block-title"),
  zoom: $("zoom"), zoomValue: $("zoom-value"), perRow: $("per-row"), spriteWidth: $("sprite-width"),
  spriteHeight: $("sprite-height"), downloadBin: $("download-bin"), downloadPng: $("download-png"),
  putBack: $("put-back-file"), putBackLabel: $("put-back-label"), move: $("move"), keepOld: $("keep-old"), box: $("canvas-box"),
  canvas: $("tiles"), status: $("status"), error: $("error"),
  openState: $("open-state"), screenPanel: $("screen-panel"), screen: $("screen"), screenMarks: $("screen-marks"),
  screenZoom: $("screen-zoom"), screenZoomValue: $("screen-zoom-value"), screenFacts: $("screen-facts"),
  screenCounts: $("screen-counts"), screenPointer: $("screen-pointer"), screenBox: $("screen-box"),
  stateLines: $("state-lines"), statePalettes: $("state-palettes"), statePalettesTitle: $("state-palettes-title"),
  paletteStateChoice: $("palette-state-choice"), paletteStateLine: $("palette-state-line"),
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
  screen: null,      // the save state open (screen.js), or null
  mark: null,        // the tile a click on the screen marks: {kind, offset, tile}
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

// ---- errors ----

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


const typing = (t) => t instanceof HTMLSelectElement ||
  (t instanceof HTMLInputElement && ["text", "number", "search"].includes(t.type));

