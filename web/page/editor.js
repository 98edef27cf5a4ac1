// The editor: the picture shown (a block's tiles as drawn, or raw tiles),
// the tools, the fit after each stroke, putting pieces back.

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

// ---- the block's tiles as files ----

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


// ---- wiring ----

function wireEditor() {
  ui.putBack.addEventListener("change", guarded(async () => {
    const file = ui.putBack.files[0];
    ui.putBack.value = "";
    if (file) await putBack(file);
  }));
  for (const el of [ui.zoom, ui.perRow, ui.spriteWidth, ui.spriteHeight]) el.addEventListener("input", guarded(renderView));
  ui.grid.addEventListener("change", guarded(drawGrid));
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
}
