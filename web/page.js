// The page: every rule is the library's (compiled to WebAssembly, reached
// through web/bindings.cpp); this script reads files, draws, and offers
// downloads. Nothing leaves the machine.
"use strict";

const $ = (id) => document.getElementById(id);
const ui = {
  openFile: $("open-file"), imageName: $("image-name"), list: $("block-list"), count: $("block-count"),
  thumbnails: $("thumbnails"),
  paletteGrey: $("palette-grey"), paletteFileChoice: $("palette-file-choice"), paletteFile: $("palette-file"),
  paletteOffsetChoice: $("palette-offset-choice"), paletteOffset: $("palette-offset"), swatches: $("palette-swatches"),
  undo: $("undo"), saveImage: $("save-image"), saveIps: $("save-ips"), title: $("block-title"),
  zoom: $("zoom"), zoomValue: $("zoom-value"), perRow: $("per-row"), spriteWidth: $("sprite-width"),
  spriteHeight: $("sprite-height"), downloadBin: $("download-bin"), downloadPng: $("download-png"),
  putBack: $("put-back-file"), putBackLabel: $("put-back-label"), move: $("move"), box: $("canvas-box"),
  canvas: $("tiles"), status: $("status"), error: $("error"),
};

const state = {
  wasm: null,
  name: "",          // the image's file name
  original: null,    // the image as opened
  image: null,       // the image now
  history: [],       // earlier images, the last change last
  hits: [],          // {offset, packed, decoded, line}
  selected: -1,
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

function setPalette(words) {
  state.paletteWords = words;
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
    setPalette(state.image.slice(at, at + 32));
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

// The tiles' picture as ImageData, or a sentence when the library refuses it.
function picture(bytes, lay) {
  return W.with([bytes, new Uint8Array(8)], (b, sides) => {
    const m = state.wasm;
    if (!m._zw_arrange(b, bytes.length, lay.perRow, lay.sw, lay.sh, sides)) return W.message();
    const view = new DataView(m.HEAPU8.buffer, sides, 8);
    const w = view.getUint32(0, true), h = view.getUint32(4, true);
    const indices = W.result();
    const image = new ImageData(w, h);
    const px = image.data, rgba = state.rgba;
    for (let i = 0; i < indices.length; ++i) {
      const c = indices[i] < 16 ? indices[i] * 4 : 64;
      px[4 * i] = rgba[c]; px[4 * i + 1] = rgba[c + 1]; px[4 * i + 2] = rgba[c + 2]; px[4 * i + 3] = rgba[c + 3];
    }
    return image;
  });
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

// ---- the image and its blocks ----

function scan() {
  const m = state.wasm;
  const count = m._zw_scan(imagePtr(), state.image.length);
  state.hits = [];
  for (let i = 0; i < count; ++i) {
    state.hits.push({ offset: m._zw_hit(i, 0), packed: m._zw_hit(i, 1), decoded: m._zw_hit(i, 2),
      line: W.text(m._zw_line(i)) });
  }
}

// Thumbnails: tall canvases of ThumbRows rows each behind the list's rows
// of RowHeight pixels, each drawn by one call into the library.
const RowHeight = 37; // 36 pixels and the border
const ThumbRows = 256;

function drawThumbnails() {
  const m = state.wasm;
  const canvases = [];
  let drawn = 0;
  for (let from = 0; from < state.hits.length; from += ThumbRows) {
    const rows = Math.min(ThumbRows, state.hits.length - from);
    const offsets = new Float64Array(state.hits.slice(from, from + rows).map((h) => h.offset));
    W.with([new Uint8Array(offsets.buffer), state.rgba], (o, rgba) => {
      drawn += m._zw_thumbnails(imagePtr(), state.image.length, o, rows, 128, RowHeight, rgba);
    });
    const canvas = document.createElement("canvas");
    canvas.width = 128;
    canvas.height = rows * RowHeight;
    const p = m._zw_result();
    const pixels = new Uint8ClampedArray(m.HEAPU8.buffer, p, canvas.width * canvas.height * 4);
    canvas.getContext("2d").putImageData(new ImageData(pixels.slice(), canvas.width, canvas.height), 0, 0);
    canvases.push(canvas);
  }
  ui.thumbnails.replaceChildren(...canvases);
  state.thumbnailsDrawn = drawn;
}

const escapes = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const escaped = (text) => text.replace(/[&<>"']/g, (c) => escapes[c]);

// The list's rows, made as one piece of markup (thousands of rows made
// element by element take several times as long).
function renderList() {
  ui.list.innerHTML = state.hits.map((hit, i) => {
    const line = escaped(hit.line);
    return `<li role="option" id="block-${i}" data-index="${i}" aria-selected="${i === state.selected}" ` +
      `aria-label="0x${hex(hit.offset)}: ${hit.packed} bytes packed, ${hit.decoded} decoded" title="${line}">` +
      `<span class="line">${line}</span></li>`;
  }).join("");
  drawThumbnails();
  ui.count.textContent = `(${state.hits.length})`;
}

// The thumbnails drawn again in the list as it is (a new palette).
function redrawList() {
  drawThumbnails();
  renderBlock();
}

function select(i, focus = false) {
  if (i < 0 || i >= state.hits.length) return;
  const old = ui.list.querySelector('[aria-selected="true"]');
  if (old) old.setAttribute("aria-selected", "false");
  state.selected = i;
  const li = $("block-" + i);
  li.setAttribute("aria-selected", "true");
  ui.list.setAttribute("aria-activedescendant", li.id);
  li.scrollIntoView({ block: "nearest" });
  if (focus) ui.list.focus();
  renderBlock();
}

function selectedHit() {
  return state.selected >= 0 ? state.hits[state.selected] : null;
}

function renderBlock() {
  const hit = selectedHit();
  const enabled = !!hit;
  ui.downloadBin.disabled = ui.downloadPng.disabled = ui.putBack.disabled = !enabled;
  ui.putBackLabel.setAttribute("aria-disabled", enabled ? "false" : "true");
  if (!hit) {
    ui.title.textContent = "Block";
    ui.canvas.width = ui.canvas.height = 0;
    ui.canvas.setAttribute("aria-label", "No block selected");
    return;
  }
  ui.title.textContent = `Block at 0x${hex(hit.offset)}: ${hit.packed} bytes packed, ${hit.decoded} decoded`;
  const bytes = decodeBlock(hit.offset);
  const zoom = Number(ui.zoom.value);
  ui.zoomValue.textContent = zoom + "×";
  ui.zoom.setAttribute("aria-valuetext", zoom + " times");
  const image = bytes && bytes.length >= 32 ? picture(bytes, layout()) : "the block holds no whole tile";
  if (typeof image === "string") {
    ui.canvas.width = ui.canvas.height = 0;
    showError("The block's tiles cannot be shown: " + image + ".");
    return;
  }
  draw(ui.canvas, image, zoom);
  ui.canvas.setAttribute("aria-label", `${bytes.length / 32} tiles of the block at 0x${hex(hit.offset)}`);
}

function updateButtons() {
  ui.undo.disabled = state.history.length === 0;
  ui.saveImage.disabled = ui.saveIps.disabled = !state.image;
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
  state.history = [];
  state.selected = -1;
  if (ui.paletteOffsetChoice.checked && !choosePalette()) {
    ui.paletteGrey.checked = true;
    setPalette(null);
  }
  const scanned = performance.now();
  renderList();
  ui.imageName.textContent = `${file.name}: ${bytes.length} bytes`;
  select(0);
  updateButtons();
  showStatus(`opened: ${file.name}; blocks: ${state.hits.length}`);
  // For the benchmark: the file read and scanned, and its list drawn.
  state.timings = { scanMs: scanned - t0, listMs: performance.now() - scanned };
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
  if (!ok) return { refusal: `"${file.name}" cannot be read as tiles: ${W.message()}. Nothing was changed.` };
  return { bytes: W.result() };
}

async function putBack(file) {
  const hit = selectedHit();
  if (!hit) {
    showError("Choose a block first; the file goes back in its place.");
    return;
  }
  const piece = await pieceOf(file);
  if (piece.refusal) {
    showError(piece.refusal);
    return;
  }
  const m = state.wasm;
  const ok = W.with([piece.bytes], (p) =>
    m._zw_insert(imagePtr(), state.image.length, hit.offset, p, piece.bytes.length, ui.move.checked ? 1 : 0));
  if (!ok) {
    showError(`"${file.name}" cannot go back at 0x${hex(hit.offset)}: ${W.message()}. Nothing was changed.`);
    return;
  }
  const facts = W.text(m._zw_lines()).split("\n").filter((l) => l !== "");
  const moved = facts.find((l) => l.startsWith("moved to: "));
  state.history.push(state.image);
  state.image = W.result();
  refresh(moved ? Number.parseInt(moved.slice(10), 16) : hit.offset);
  showStatus(`0x${hex(hit.offset)} ← ${file.name}: ${facts.join("; ")}`);
}

// Scans the image again and selects the block at `offset` (or the nearest).
function refresh(offset) {
  scan();
  renderList();
  let i = state.hits.findIndex((h) => h.offset === offset);
  if (i < 0) i = Math.max(0, state.hits.findIndex((h) => h.offset > offset));
  state.selected = -1;
  if (state.hits.length) select(i);
  else renderBlock();
  updateButtons();
}

function undo() {
  if (state.history.length === 0) return;
  const offset = selectedHit() ? selectedHit().offset : 0;
  state.image = state.history.pop();
  refresh(offset);
  showStatus(`undone: the image is as before the last change (${state.history.length} change${state.history.length === 1 ? "" : "s"} left)`);
}

function saveImage() {
  download(state.image, state.name);
  showStatus(`saved: ${state.name}, ${state.image.length} bytes`);
}

function saveIps() {
  const m = state.wasm;
  const ok = W.with([state.original], (o) => m._zw_ips(o, state.original.length, imagePtr(), state.image.length));
  if (!ok) {
    showError("No IPS patch can hold these changes: " + W.message() + ".");
    return;
  }
  const patch = W.result();
  download(patch, stem() + ".ips");
  showStatus(`saved: ${stem()}.ips, ${patch.length} bytes`);
}

async function downloadBin() {
  const hit = selectedHit();
  const bytes = decodeBlock(hit.offset);
  const name = blockName(hit.offset, ".bin");
  download(bytes, name);
  showStatus(`saved: ${name}, ${bytes.length} bytes`);
}

async function downloadPng() {
  const hit = selectedHit();
  const bytes = decodeBlock(hit.offset);
  const lay = layout();
  const ok = W.with([bytes, state.paletteWords], (b, w) =>
    state.wasm._zw_tiles_png(b, bytes.length, w, lay.perRow, lay.sw, lay.sh));
  if (!ok) {
    showError("The block's tiles cannot be saved as a picture: " + W.message() + ".");
    return;
  }
  const png = await repack(W.result(), storedToDeflated);
  const name = blockName(hit.offset, ".png");
  download(png, name, "image/png");
  showStatus(`saved: ${name}, ${bytes.length / 32} tiles`);
}

// ---- wiring ----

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
      showError(`"${file.name}" holds ${bytes.length} bytes; a palette is the 32 bytes of 16 Mega Drive colour words.`);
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
  });
  for (const el of [ui.paletteGrey, ui.paletteFileChoice, ui.paletteOffsetChoice]) el.addEventListener("change", repaint);
  ui.paletteOffset.addEventListener("change", guarded(() => {
    ui.paletteOffsetChoice.checked = true;
    return repaint();
  }));
  for (const el of [ui.zoom, ui.perRow, ui.spriteWidth, ui.spriteHeight]) el.addEventListener("input", guarded(renderBlock));
  ui.undo.addEventListener("click", guarded(undo));
  ui.saveImage.addEventListener("click", guarded(saveImage));
  ui.saveIps.addEventListener("click", guarded(saveIps));
  ui.downloadBin.addEventListener("click", guarded(downloadBin));
  ui.downloadPng.addEventListener("click", guarded(downloadPng));
  ui.list.addEventListener("click", guarded((e) => {
    const li = e.target.closest("li");
    if (li) select(Number(li.dataset.index), true);
  }));
  ui.list.addEventListener("keydown", guarded((e) => {
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 };
    if (e.key in moves) select(Math.min(state.hits.length - 1, Math.max(0, state.selected + moves[e.key])));
    else if (e.key === "Home") select(0);
    else if (e.key === "End") select(state.hits.length - 1);
    else return;
    e.preventDefault();
  }));
  document.addEventListener("keydown", guarded((e) => {
    if (!(e.ctrlKey || e.metaKey)) return;
    if (e.key === "o") { e.preventDefault(); ui.openFile.click(); }
    else if (e.key === "z" && !(e.target instanceof HTMLInputElement && e.target.type === "text")) {
      e.preventDefault();
      undo();
    }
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
  document.body.dataset.ready = "true";
  // For the benchmark: since the page began to load, and since the module began to start.
  state.readyAt = { sinceNavigation: performance.now(), sinceModule: performance.now() - t0 };
  showStatus(`ready: zembrik ${W.text(state.wasm._zw_version())} in WebAssembly`);
}

// For the tests and the benchmark: the page's state and its calls.
window.zembrikPage = { state, W, openImage, putBack, renderList, drawThumbnails, scan, pieceOf };

start();
