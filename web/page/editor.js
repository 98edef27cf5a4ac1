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
    if (!m._zw_arrange(b, bytes.length, lay.perRow, lay.sw, lay.sh, sides)) return W.message();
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
  const zoom = currentZoom();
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
  const was = state.pic;
  state.pic = null;
  const zoom = currentZoom();
  ui.zoomValue.textContent = zoom + "×";
  ui.zoom.setAttribute("aria-valuetext", zoom + " times");
  if (!v) {
    ui.title.textContent = "Block";
    ui.canvas.width = ui.canvas.height = 0;
    drawGrid();
    drawMarks();
    drawPane();
    updateToolButtons();
    return;
  }
  const hit = v.kind === "block" ? state.hits.find((h) => h.offset === v.offset) : null;
  ui.title.textContent = v.kind === "raw" ? `Raw tiles at 0x${hex(v.offset)}: written in place, no packing`
    : `Block at 0x${hex(v.offset)}: ${hit ? hit.packed : "?"} bytes packed, ${hit ? hit.decoded : "?"} decoded` +
      (state.edit && state.edit.offset === v.offset ? " (drawn on, not put back)" : "");
  ui.title.title = ui.title.textContent;
  const bytes = viewBytes();
  const lay = layout();
  const pic = bytes && bytes.length >= 32 ? arrange(bytes, lay) : "it holds no whole tile";
  if (typeof pic === "string") {
    ui.canvas.width = ui.canvas.height = 0;
    drawGrid();
    drawMarks();
    drawPane();
    updateToolButtons();
    showErrorOf("layout", "The tiles cannot be shown: " + pic + ".");
    return;
  }
  clearErrorOf("layout");
  pic.map = tileMap(bytes.length / 32, lay, pic.w, pic.h);
  state.pic = pic;
  // The selection and the cursor stay while the picture keeps its sides.
  const key = `${v.kind} ${v.offset} ${pic.w} ${pic.h}`;
  if (!was || state.picKey !== key) {
    state.sel = null;
    if (state.cursor && (state.cursor.x >= pic.w || state.cursor.y >= pic.h)) state.cursor = null;
  }
  state.picKey = key;
  if (!state.paneTile || state.paneTile.cx * 8 >= pic.w || state.paneTile.cy * 8 >= pic.h) state.paneTile = { cx: 0, cy: 0 };
  draw(ui.canvas, paint(pic), zoom);
  drawGrid();
  drawMarks();
  drawPane();
  updateToolButtons();
  ui.hint.hidden = true;
  rememberSoon();
}

// The zoom the picture is drawn at: the slider's.
function currentZoom() {
  return Number(ui.zoom.value);
}

// On a narrow screen a new picture's zoom fits the width of its box.
function fitZoom() {
  if (!window.matchMedia("(max-width: 800px)").matches) return;
  const bytes = viewBytes();
  if (!bytes || bytes.length < 32) return;
  const pic = arrange(bytes, layout());
  if (typeof pic === "string") return;
  const room = ui.box.clientWidth - 20;
  const zoom = Math.max(1, Math.min(8, Math.floor(room / pic.w)));
  ui.zoom.value = String(zoom);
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
  if (!ok) return { refusal: `"${file.name}" cannot be read as tiles: ${W.message()}. Nothing was changed.` };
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
    showErrorOf("insert", `${what} cannot go back at 0x${hex(hit.offset)}: ${W.message()}. Nothing was changed.`);
    return false;
  }
  const lines = W.text(m._zw_lines()).split("\n").filter((l) => l !== "");
  const facts = lines.filter((l) => l !== "unreached");
  const moved = facts.find((l) => l.startsWith("moved to: "));
  const image = W.result();
  const movedTo = moved ? Number.parseInt(moved.slice(10), 16) : null;
  // The run the block was in, for the screen to follow a move.
  const first = state.hits.indexOf(hit) - hit.runIndex + 1;
  const run = state.hits.slice(first, first + hit.runLength).map((h) => h.offset);
  commit({ image, edit: null }, `${what} put back at 0x${hex(hit.offset)}`, movedTo ?? hit.offset,
    movedTo === null ? {} : { move: { run, place: hit.runIndex, to: movedTo } });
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
  fitZoom();
  renderView();
  updateFit();
  updateButtons();
  showStatus(`raw tiles at 0x${hex(at)}: ${viewBytes().length / 32} tiles`);
}

// Moves the raw tiles shown by a byte, a tile, a row (the tiles a row) or
// a page (the tiles shown), forward (way 1) or back (-1).
function moveRaw(step, way) {
  const v = state.view;
  if (!v || v.kind !== "raw") return;
  const by = { byte: 1, tile: 32, row: 32 * layout().perRow, page: 32 * v.count }[step];
  const last = Math.max(0, state.image.length - 32);
  const at = Math.max(0, Math.min(last, v.offset + way * by));
  if (at === v.offset) return;
  ui.rawOffset.value = "0x" + hex(at);
  showRaw();
}

// The keys that move raw tiles: Alt+Left and Alt+Right a byte, Ctrl+Left
// and Ctrl+Right a tile, Ctrl+Up and Ctrl+Down a row, PgUp and PgDn a page.
function rawKey(e) {
  const ways = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -1, ArrowDown: 1, PageUp: -1, PageDown: 1 };
  if (!(e.key in ways)) return false;
  const way = ways[e.key];
  if (e.key === "PageUp" || e.key === "PageDown") moveRaw("page", way);
  else if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) moveRaw("byte", way);
  else if ((e.ctrlKey || e.metaKey) && (e.key === "ArrowLeft" || e.key === "ArrowRight")) moveRaw("tile", way);
  else if ((e.ctrlKey || e.metaKey) && (e.key === "ArrowUp" || e.key === "ArrowDown")) moveRaw("row", way);
  else return false;
  return true;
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
    showError("The block's tiles cannot be saved as a picture: " + W.message() + ".");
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
  for (const b of ui.rawNav.querySelectorAll("button[data-step]")) {
    b.addEventListener("click", guarded(() => moveRaw(b.dataset.step, Number(b.dataset.way))));
  }
  ui.goTo.addEventListener("click", () => {
    ui.rawOffset.focus();
    ui.rawOffset.select();
    showStatus("type the offset in \"Raw tiles at\" and press Enter");
  });
  window.addEventListener("resize", () => { if (state.pic) { fitZoom(); renderView(); } });
}
