// The tile editor's tools, on the picture shown (a block's tiles or raw
// tiles alike): Pencil, Fill, Pick, Select (with Copy, Cut, Paste, the flips
// and Rotate, and moving the selection), Line, Rectangle, Replace colour
// and Remap colours; the larger single-tile pane; the pointer, touch (a
// finger draws, two fingers scroll and zoom) and the keyboard (a drawing
// cursor, Space draws, Shift+arrows select). Every tool works on
// state.pic.indices (one palette index a pixel, 16 the filler, which no tool
// changes) in the picture's coordinates; each stroke or change ends in
// endStroke, one undo step, with the fit after it.

const drawing = {
  on: false,        // a drag of the pointer in progress
  changed: false,   // pixels changed since the last endStroke
  last: null,       // the pencil's last pixel
  start: null,      // where a line, a rectangle or a selection began
  base: null,       // the picture's indices when a line, rectangle or move began
  move: null,       // a selection being dragged: {from, sel, content}
  touches: new Map(), // touch pointers down: id -> {x, y}
  pinch: null,      // two fingers: {distance, mid, zoom, scrollLeft, scrollTop}
  anchor: null,     // the keyboard's first corner of a line or rectangle
};

const ToolNames = {
  pencil: "Pencil", fill: "Fill", pick: "Pick", select: "Select", line: "Line", rectangle: "Rectangle",
  replace: "Replace colour",
};

// ---- pixels ----

// The picture pixel under a pointer event on the picture or on the tile
// pane: {x, y, tile}, or null outside the picture.
function pixelAt(e, source = ui.canvas) {
  const pic = state.pic;
  if (!pic) return null;
  const rect = source.getBoundingClientRect();
  if (source === ui.pane) {
    if (!state.paneTile) return null;
    const side = rect.width / 8;
    const px = Math.floor((e.clientX - rect.left) / side), py = Math.floor((e.clientY - rect.top) / side);
    if (px < 0 || py < 0 || px > 7 || py > 7) return null;
    return pixel(state.paneTile.cx * 8 + px, state.paneTile.cy * 8 + py);
  }
  const zoom = rect.width / pic.w;
  return pixel(Math.floor((e.clientX - rect.left) / zoom), Math.floor((e.clientY - rect.top) / zoom));
}

function pixel(x, y) {
  const pic = state.pic;
  if (!pic || x < 0 || y < 0 || x >= pic.w || y >= pic.h) return null;
  return { x, y, tile: pic.map[(y >> 3) * (pic.w / 8) + (x >> 3)] };
}

const indexAt = (x, y) => state.pic.indices[y * state.pic.w + x];

// Sets one pixel to `colour` (the current one by default); filler cells stay.
function setPixel(x, y, colour = state.colour) {
  const pic = state.pic;
  if (x < 0 || y < 0 || x >= pic.w || y >= pic.h) return;
  const i = y * pic.w + x;
  if (pic.indices[i] >= 16 || pic.indices[i] === colour) return;
  pic.indices[i] = colour;
  const c = colour * 4, rgba = state.rgba;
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

// The rectangle with corners a and b (both inside), its outline or filled.
function rectangle(a, b, filled) {
  const x0 = Math.min(a.x, b.x), x1 = Math.max(a.x, b.x), y0 = Math.min(a.y, b.y), y1 = Math.max(a.y, b.y);
  for (let y = y0; y <= y1; ++y) {
    for (let x = x0; x <= x1; ++x) {
      if (filled || y === y0 || y === y1 || x === x0 || x === x1) setPixel(x, y);
    }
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

// Every pixel of the clicked pixel's colour, in the selection (when there
// is one) or the whole picture, to the current colour.
function replaceColour(p) {
  const from = indexAt(p.x, p.y);
  if (from >= 16 || from === state.colour) return;
  const r = area();
  for (let y = r.y; y < r.y + r.h; ++y) {
    for (let x = r.x; x < r.x + r.w; ++x) if (indexAt(x, y) === from) setPixel(x, y);
  }
}

// The picture drawn again from its indices (after a preview was taken back).
function repaint() {
  draw(ui.canvas, paint(state.pic), currentZoom());
  drawPane();
}

// ---- the selection ----

// The selection {x, y, w, h} (state.sel), or the whole picture.
function area() {
  const pic = state.pic;
  return state.sel || { x: 0, y: 0, w: pic.w, h: pic.h };
}

// The rectangle between two pixels, to whole tiles when "whole tiles" is ticked.
function spanOf(a, b) {
  let x0 = Math.min(a.x, b.x), x1 = Math.max(a.x, b.x) + 1, y0 = Math.min(a.y, b.y), y1 = Math.max(a.y, b.y) + 1;
  if (ui.selectTiles.checked) {
    x0 &= ~7; y0 &= ~7;
    x1 = Math.min(state.pic.w, (x1 + 7) & ~7); y1 = Math.min(state.pic.h, (y1 + 7) & ~7);
  }
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

function setSelection(sel) {
  state.sel = sel && sel.w > 0 && sel.h > 0 ? sel : null;
  drawMarks();
  updateToolButtons();
}

const inside = (sel, p) => sel && p.x >= sel.x && p.y >= sel.y && p.x < sel.x + sel.w && p.y < sel.y + sel.h;

function region(r) {
  const out = new Uint8Array(r.w * r.h);
  for (let y = 0; y < r.h; ++y) for (let x = 0; x < r.w; ++x) out[y * r.w + x] = indexAt(r.x + x, r.y + y);
  return out;
}

// Puts `pixels` (w x h) at (x, y); filler pixels of the picture stay, and
// the clipboard's own filler (16) is not drawn.
function put(x, y, w, h, pixels) {
  for (let j = 0; j < h; ++j) {
    for (let i = 0; i < w; ++i) {
      const c = pixels[j * w + i];
      if (c < 16) setPixel(x + i, y + j, c);
    }
  }
}

function copySelection() {
  if (!state.pic) return false;
  const r = area();
  state.clipboard = { w: r.w, h: r.h, indices: region(r) };
  writeSystemClipboard(state.clipboard);
  showStatus(`copied: ${r.w} x ${r.h} pixels${state.sel ? "" : " (the whole picture)"}`);
  return true;
}

function cutSelection() {
  if (!copySelection()) return;
  const r = area();
  for (let y = r.y; y < r.y + r.h; ++y) for (let x = r.x; x < r.x + r.w; ++x) setPixel(x, y, 0);
  endStroke("a cut");
}

// Pastes the page's clipboard at the selection's corner (or the cursor's
// pixel, or the picture's corner), selecting what was pasted.
function pasteClipboard(clip = state.clipboard) {
  if (!state.pic) return;
  if (!clip) {
    showErrorOf("tools", "Nothing to paste: Copy or Cut a selection first (or copy a picture in another program).");
    return;
  }
  clearErrorOf("tools");
  const at = state.sel ? { x: state.sel.x, y: state.sel.y } : state.cursor || { x: 0, y: 0 };
  put(at.x, at.y, clip.w, clip.h, clip.indices);
  setSelection({ x: at.x, y: at.y, w: Math.min(clip.w, state.pic.w - at.x), h: Math.min(clip.h, state.pic.h - at.y) });
  endStroke("a paste");
}

function flip(horizontal) {
  if (!state.pic) return;
  const r = area(), old = region(r);
  for (let y = 0; y < r.h; ++y) {
    for (let x = 0; x < r.w; ++x) {
      const c = horizontal ? old[y * r.w + (r.w - 1 - x)] : old[(r.h - 1 - y) * r.w + x];
      if (c < 16) setPixel(r.x + x, r.y + y, c);
    }
  }
  endStroke(horizontal ? "a flip horizontally" : "a flip vertically");
}

// A quarter turn clockwise of a square selection (or a square picture).
function rotate() {
  if (!state.pic) return;
  const r = area();
  if (r.w !== r.h) {
    showErrorOf("tools", `Rotate turns a square: the ${state.sel ? "selection" : "picture"} is ${r.w} x ${r.h} pixels. ` +
      "Select a square (tick \"whole tiles\" for whole tiles).");
    return;
  }
  clearErrorOf("tools");
  const old = region(r), n = r.w;
  for (let y = 0; y < n; ++y) {
    for (let x = 0; x < n; ++x) {
      const c = old[(n - 1 - x) * n + y];
      if (c < 16) setPixel(r.x + x, r.y + y, c);
    }
  }
  endStroke("a rotation");
}

// The selection's pixels moved by (dx, dy), the place they leave colour 0.
function moveSelection(dx, dy, content, from) {
  const sel = from || state.sel;
  const pixels = content || region(sel);
  for (let y = sel.y; y < sel.y + sel.h; ++y) for (let x = sel.x; x < sel.x + sel.w; ++x) setPixel(x, y, 0);
  put(sel.x + dx, sel.y + dy, sel.w, sel.h, pixels);
  const moved = { x: sel.x + dx, y: sel.y + dy, w: sel.w, h: sel.h };
  setSelection(clip(moved));
}

// A rectangle cut to the picture.
function clip(r) {
  const x0 = Math.max(0, r.x), y0 = Math.max(0, r.y);
  const x1 = Math.min(state.pic.w, r.x + r.w), y1 = Math.min(state.pic.h, r.y + r.h);
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

// Swaps two palette indices in the picture and in the palette, so that the
// picture looks as it did: one change of the picture, the palette an edit
// of the palette in use (written into the image with Write palette).
function remapColours() {
  if (!state.pic) return;
  const a = state.colour, b = Number(ui.remapWith.value);
  if (a === b) {
    showErrorOf("tools", `Remap colours swaps the current colour (${a}) with another: choose another in "with".`);
    return;
  }
  clearErrorOf("tools");
  const pic = state.pic;
  for (let i = 0; i < pic.indices.length; ++i) {
    if (pic.indices[i] === a) pic.indices[i] = b;
    else if (pic.indices[i] === b) pic.indices[i] = a;
    else continue;
    drawing.changed = true;
  }
  // The picture first (the palette's redraw reads the picture from its tiles).
  endStroke(`colours ${a} and ${b} remapped`);
  const words = (state.paletteWords || greyWords()).slice();
  const wa = words.slice(2 * a, 2 * a + 2);
  words.set(words.subarray(2 * b, 2 * b + 2), 2 * a);
  words.set(wa, 2 * b);
  setPalette(words, state.paletteOffset);
  state.paletteEdited = true;
  if (state.image) redrawList();
  updateButtons();
  showStatus(`remapped: colours ${a} and ${b} swapped in the picture and the palette`);
}

// ---- the system clipboard: a PNG of the selection in the palette's colours ----

function writeSystemClipboard(clip) {
  if (!navigator.clipboard || !window.ClipboardItem) return;
  const image = paint({ w: clip.w, h: clip.h, indices: clip.indices });
  const canvas = document.createElement("canvas");
  canvas.width = clip.w;
  canvas.height = clip.h;
  canvas.getContext("2d").putImageData(image, 0, 0);
  const blob = new Promise((done) => canvas.toBlob(done, "image/png"));
  state.clipboardWritten = navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]).catch(() => {});
}

// A picture from the system clipboard, read by its colours against the
// palette in use: its indices, or a sentence naming the first pixel whose
// colour is not in the palette.
async function clipFromPicture(blob) {
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d");
  ctx.drawImage(bitmap, 0, 0);
  const px = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
  const byColour = new Map();
  for (let i = 15; i >= 0; --i) byColour.set((state.rgba[4 * i] << 16) | (state.rgba[4 * i + 1] << 8) | state.rgba[4 * i + 2], i);
  const indices = new Uint8Array(bitmap.width * bitmap.height);
  for (let i = 0; i < indices.length; ++i) {
    if (px[4 * i + 3] === 0) { indices[i] = 16; continue; }
    const rgb = (px[4 * i] << 16) | (px[4 * i + 1] << 8) | px[4 * i + 2];
    if (!byColour.has(rgb)) {
      const x = i % bitmap.width, y = Math.floor(i / bitmap.width);
      return `pixel (${x}, ${y}) has colour #${rgb.toString(16).toUpperCase().padStart(6, "0")}, which is not in the palette`;
    }
    indices[i] = byColour.get(rgb);
  }
  return { w: bitmap.width, h: bitmap.height, indices };
}

// Ctrl+V: a picture on the system clipboard that is not the page's own
// last copy is pasted by its colours; otherwise the page's clipboard.
async function pasteFrom(event) {
  const item = [...(event.clipboardData ? event.clipboardData.items : [])].find((i) => i.type === "image/png");
  if (item && !state.ownCopy) {
    const clip = await clipFromPicture(item.getAsFile());
    if (typeof clip === "string") {
      showErrorOf("tools", `The picture on the clipboard cannot be pasted: ${clip}.`);
      return;
    }
    pasteClipboard(clip);
    return;
  }
  pasteClipboard();
}

// ---- the stroke's end ----

// The stroke done: the drawn picture back into tiles (the library reads
// it as --from-png reads an indexed picture), as a change that Undo takes
// back; for raw tiles written in place into the image.
function endStroke(what = "a stroke") {
  if (!drawing.changed) return;
  drawing.changed = false;
  const pic = state.pic, lay = layout(), v = state.view;
  const ok = W.with([pic.indices], (p) => state.wasm._zw_tiles_from_indices(p, pic.w, pic.h, lay.perRow, lay.sw, lay.sh));
  if (!ok) {
    showError("The drawn picture cannot be read back as tiles: " + W.message() + ". Nothing was changed.");
    renderView();
    return;
  }
  const tiles = W.result();
  const sel = state.sel;
  if (v.kind === "block") {
    commit({ image: state.image, edit: { offset: v.offset, tiles } }, what);
  } else {
    // Only the bytes from the first changed to the last go into the change.
    let first = 0, last = tiles.length - 1;
    while (first <= last && tiles[first] === state.image[v.offset + first]) ++first;
    while (last >= first && tiles[last] === state.image[v.offset + last]) --last;
    if (first > last) return;
    writeInPlace([{ at: v.offset + first, bytes: tiles.subarray(first, last + 1) }], `${what} on raw tiles at 0x${hex(v.offset)}`);
    showStatus(`raw tiles at 0x${hex(v.offset)}: ${tiles.length} bytes written in place`);
  }
  if (sel) setSelection(sel);
}

// ---- the colours, the tools ----

// The colour's name: its number and its colour as the console shows it,
// each of its 3-bit levels as a hex digit doubled (#EE8800: red 7, green
// 4, blue 0).
function colourName(i) {
  const w = state.paletteWords ? (state.paletteWords[2 * i] << 8) | state.paletteWords[2 * i + 1]
    : (greyWords()[2 * i] << 8) | greyWords()[2 * i + 1];
  const digit = (v) => (v & 0xe).toString(16).toUpperCase().repeat(2);
  return `Colour ${i}, #${digit(w)}${digit(w >> 4)}${digit(w >> 8)}`;
}

function setColour(c) {
  state.colour = c;
  for (const b of ui.colours.children) {
    const on = Number(b.dataset.colour) === c;
    b.setAttribute("aria-checked", on ? "true" : "false");
    b.tabIndex = on ? 0 : -1;
  }
}

function setTool(name) {
  state.tool = name;
  drawing.anchor = null;
  for (const [k, b] of Object.entries(ui.tools)) b.setAttribute("aria-pressed", k === name ? "true" : "false");
  drawMarks();
}

// The 16 colours: one radio group, one tab stop, the arrow keys move in it.
function renderColourButtons(rgb) {
  const focused = ui.colours.contains(document.activeElement);
  ui.colours.replaceChildren(...Array.from({ length: 16 }, (_, i) => {
    const b = document.createElement("button");
    b.type = "button";
    b.dataset.colour = String(i);
    b.setAttribute("role", "radio");
    b.setAttribute("aria-label", colourName(i));
    b.title = `${colourName(i)} (key ${i.toString(16).toUpperCase()})`;
    b.style.background = `rgb(${rgb[3 * i]},${rgb[3 * i + 1]},${rgb[3 * i + 2]})`;
    b.setAttribute("aria-checked", i === state.colour ? "true" : "false");
    b.tabIndex = i === state.colour ? 0 : -1;
    return b;
  }));
  if (focused) ui.colours.children[state.colour].focus();
  ui.remapWith.replaceChildren(...Array.from({ length: 16 }, (_, i) => {
    const o = document.createElement("option");
    o.value = String(i);
    o.textContent = String(i);
    return o;
  }));
}

function updateToolButtons() {
  const none = !state.pic;
  for (const b of [ui.copy, ui.cut, ui.flipH, ui.flipV, ui.rotate, ui.remap]) b.disabled = none;
  ui.paste.disabled = none;
}

// ---- marks over the picture: the selection and the keyboard's cursor ----

function drawMarks() {
  const pic = state.pic, g = ui.marks;
  const zoom = currentZoom();
  if (!pic) { g.width = g.height = 0; return; }
  g.width = pic.w * zoom;
  g.height = pic.h * zoom;
  g.style.width = g.width + "px";
  g.style.height = g.height + "px";
  const ctx = g.getContext("2d");
  if (state.sel) {
    const s = state.sel;
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = "#000";
    ctx.strokeRect(s.x * zoom + 0.5, s.y * zoom + 0.5, s.w * zoom - 1, s.h * zoom - 1);
    ctx.strokeStyle = "#fff";
    ctx.lineDashOffset = 3;
    ctx.strokeRect(s.x * zoom + 0.5, s.y * zoom + 0.5, s.w * zoom - 1, s.h * zoom - 1);
  }
  const mark = markedCell();
  if (mark) {
    ctx.setLineDash([]);
    ctx.lineWidth = 2;
    ctx.strokeStyle = "#e0206a";
    ctx.strokeRect(mark.x * zoom + 1, mark.y * zoom + 1, 8 * zoom - 2, 8 * zoom - 2);
  }
  if (state.cursor && state.keyboardCursor) {
    const c = state.cursor;
    ctx.setLineDash([]);
    ctx.lineWidth = 2;
    ctx.strokeStyle = "#f0a020";
    ctx.strokeRect(c.x * zoom + 1, c.y * zoom + 1, Math.max(2, zoom - 2), Math.max(2, zoom - 2));
    if (drawing.anchor) {
      ctx.strokeStyle = "#2060f0";
      ctx.strokeRect(drawing.anchor.x * zoom + 1, drawing.anchor.y * zoom + 1, Math.max(2, zoom - 2), Math.max(2, zoom - 2));
    }
  }
}

// The cell of the picture holding the tile a click on the screen marked
// ({x, y} in pixels), when that block or those raw tiles are shown.
function markedCell() {
  const m = state.mark, v = state.view, pic = state.pic;
  if (!m || !v || !pic || m.kind !== v.kind || m.offset !== v.offset) return null;
  const at = pic.map.indexOf(m.tile);
  if (at < 0) return null;
  const cols = pic.w / 8;
  return { x: (at % cols) * 8, y: Math.floor(at / cols) * 8 };
}

// ---- the single-tile pane: the tile under the pointer, at 16 times ----

function showPane(p) {
  if (!p) return;
  const cx = p.x >> 3, cy = p.y >> 3;
  if (state.paneTile && state.paneTile.cx === cx && state.paneTile.cy === cy) return;
  state.paneTile = { cx, cy };
  drawPane();
}

function drawPane() {
  const pic = state.pic, t = state.paneTile;
  const ctx = ui.pane.getContext("2d");
  if (!pic || !t || t.cx * 8 >= pic.w || t.cy * 8 >= pic.h) {
    ctx.clearRect(0, 0, 8, 8);
    ui.paneName.textContent = "";
    return;
  }
  const indices = new Uint8Array(64);
  for (let y = 0; y < 8; ++y) for (let x = 0; x < 8; ++x) indices[y * 8 + x] = indexAt(t.cx * 8 + x, t.cy * 8 + y);
  ctx.putImageData(paint({ w: 8, h: 8, indices }), 0, 0);
  const tile = pic.map[t.cy * (pic.w / 8) + t.cx];
  ui.paneName.textContent = tile >= 0 ? `tile ${tile}` : "filler";
}

function showPointer(p) {
  ui.pointer.textContent = p && p.tile >= 0
    ? `tile ${p.tile}, pixel (${p.x & 7}, ${p.y & 7}); picture (${p.x}, ${p.y}); colour ${indexAt(p.x, p.y)}`
    : "\u00a0";
}

// ---- the pointer ----

function toolDown(p, e, source) {
  if (state.tool === "pick") {
    const c = indexAt(p.x, p.y);
    if (c < 16) setColour(c);
    return;
  }
  if (state.tool === "fill") { fill(p); endStroke("a fill"); return; }
  if (state.tool === "replace") { replaceColour(p); endStroke("a colour replaced"); return; }
  drawing.on = true;
  drawing.start = drawing.last = p;
  drawing.base = state.pic.indices.slice();
  if (e && source) source.setPointerCapture(e.pointerId);
  if (state.tool === "select") {
    if (inside(state.sel, p)) drawing.move = { from: p, sel: { ...state.sel }, content: region(state.sel) };
    else { drawing.move = null; setSelection(spanOf(p, p)); }
  } else if (state.tool === "pencil") {
    setPixel(p.x, p.y);
  } else {
    toolMove(p);
  }
}

function toolMove(p) {
  if (state.tool === "pencil") {
    line(drawing.last, p);
  } else if (state.tool === "line" || state.tool === "rectangle") {
    state.pic.indices.set(drawing.base);
    if (state.tool === "line") line(drawing.start, p);
    else rectangle(drawing.start, p, ui.rectFilled.checked);
    drawing.changed = state.pic.indices.some((c, i) => c !== drawing.base[i]);
    repaint();
  } else if (state.tool === "select") {
    if (drawing.move) {
      state.pic.indices.set(drawing.base);
      drawing.changed = false;
      const m = drawing.move;
      moveSelection(p.x - m.from.x, p.y - m.from.y, m.content, m.sel);
      drawing.changed = state.pic.indices.some((c, i) => c !== drawing.base[i]);
      repaint();
    } else {
      setSelection(spanOf(drawing.start, p));
    }
  }
  drawing.last = p;
}

function toolUp() {
  if (!drawing.on) return;
  drawing.on = false;
  const t0 = performance.now();
  const names = { pencil: "a stroke", line: "a line", rectangle: "a rectangle", select: "a selection moved" };
  endStroke(names[state.tool] || "a stroke");
  drawing.move = null;
  // For the benchmark: the stroke's end to its fit on the page.
  state.strokeMs = performance.now() - t0;
}

// A second finger takes the stroke back and scrolls and zooms instead.
function cancelStroke() {
  if (!drawing.on) return;
  drawing.on = false;
  drawing.move = null;
  if (drawing.base) state.pic.indices.set(drawing.base);
  drawing.changed = false;
  repaint();
}

function pinchOf() {
  const [a, b] = [...drawing.touches.values()];
  return { distance: Math.hypot(a.x - b.x, a.y - b.y) || 1, mid: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 } };
}

function wirePointer(source) {
  source.addEventListener("pointerdown", guarded((e) => {
    if (e.pointerType === "touch") {
      drawing.touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (drawing.touches.size === 2) {
        cancelStroke();
        const now = pinchOf();
        drawing.pinch = { ...now, zoom: Number(ui.zoom.value), left: ui.box.scrollLeft, top: ui.box.scrollTop };
        return;
      }
      if (drawing.touches.size > 2) return;
    }
    const p = pixelAt(e, source);
    if (!p || e.button !== 0) return;
    state.keyboardCursor = false;
    state.cursor = { x: p.x, y: p.y };
    toolDown(p, e, source);
  }));
  source.addEventListener("pointermove", guarded((e) => {
    if (e.pointerType === "touch" && drawing.touches.has(e.pointerId)) {
      drawing.touches.set(e.pointerId, { x: e.clientX, y: e.clientY });
      if (drawing.pinch && drawing.touches.size === 2) {
        const now = pinchOf(), was = drawing.pinch;
        ui.box.scrollLeft = was.left - (now.mid.x - was.mid.x);
        ui.box.scrollTop = was.top - (now.mid.y - was.mid.y);
        const zoom = Math.max(1, Math.min(8, Math.round(was.zoom * now.distance / was.distance)));
        if (zoom !== Number(ui.zoom.value)) {
          ui.zoom.value = String(zoom);
          renderView();
        }
        return;
      }
    }
    const p = pixelAt(e, source);
    showPointer(p);
    if (source === ui.canvas) showPane(p);
    if (!drawing.on || !p) return;
    toolMove(p);
  }));
  const stop = guarded((e) => {
    if (e.pointerType === "touch") {
      drawing.touches.delete(e.pointerId);
      if (drawing.pinch) {
        if (drawing.touches.size === 0) drawing.pinch = null;
        return;
      }
    }
    toolUp();
    showPointer(pixelAt(e, source));
  });
  source.addEventListener("pointerup", stop);
  source.addEventListener("pointercancel", stop);
  source.addEventListener("pointerleave", (e) => { if (!pixelAt(e, source)) showPointer(null); });
}

// ---- the keyboard on the picture ----

// Arrow keys move the drawing cursor (with Shift they select from it; with
// the Select tool and a selection they move what is selected); Space draws
// with the tool there (a line or a rectangle from the corner a first Space
// set); Home puts the cursor in the corner; Escape drops the selection. On raw tiles, Ctrl+arrows, Alt+arrows
// and PgUp PgDn move through the image.
function pictureKey(e) {
  if (!state.pic) return;
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  if (state.view && state.view.kind === "raw" && rawKey(e)) { e.preventDefault(); return; }
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const cursor = state.cursor || { x: 0, y: 0 };
  if (e.key in steps) {
    e.preventDefault();
    const [dx, dy] = steps[e.key];
    const by = ui.selectTiles.checked && state.tool === "select" ? 8 : 1;
    if (state.tool === "select" && state.sel && !e.shiftKey) {
      moveSelection(dx * by, dy * by);
      endStroke("a selection moved");
      return;
    }
    const next = { x: Math.max(0, Math.min(state.pic.w - 1, cursor.x + dx)), y: Math.max(0, Math.min(state.pic.h - 1, cursor.y + dy)) };
    if (e.shiftKey) {
      if (!state.selFrom || !state.sel) state.selFrom = { ...cursor };
      setSelection(spanOf(state.selFrom, next));
    } else {
      state.selFrom = null;
    }
    state.cursor = next;
    state.keyboardCursor = true;
    showPane(next);
    showPointer(pixel(next.x, next.y));
    drawMarks();
    return;
  }
  if (e.key === " ") {
    e.preventDefault();
    state.keyboardCursor = true;
    const p = pixel(cursor.x, cursor.y);
    if (!p) return;
    state.cursor = cursor;
    if (state.tool === "line" || state.tool === "rectangle") {
      if (!drawing.anchor) { drawing.anchor = p; drawMarks(); return; }
      if (state.tool === "line") line(drawing.anchor, p);
      else rectangle(drawing.anchor, p, ui.rectFilled.checked);
      drawing.anchor = null;
      endStroke(state.tool === "line" ? "a line" : "a rectangle");
      drawMarks();
      return;
    }
    if (state.tool === "select") { setSelection(spanOf(p, p)); return; }
    toolDown(p);
    toolUp();
    return;
  }
  if (e.key === "Home") {
    e.preventDefault();
    state.cursor = { x: 0, y: 0 };
    state.keyboardCursor = true;
    showPane(state.cursor);
    drawMarks();
    return;
  }
  if (e.key === "Escape") {
    drawing.anchor = null;
    state.selFrom = null;
    setSelection(null);
  }
}

// ---- wiring ----

function wireTools() {
  for (const [name, b] of Object.entries(ui.tools)) b.addEventListener("click", () => setTool(name));
  ui.colours.addEventListener("click", (e) => {
    const b = e.target.closest("button");
    if (b) setColour(Number(b.dataset.colour));
  });
  ui.colours.addEventListener("keydown", (e) => {
    const moves = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 };
    let to;
    if (e.key in moves) to = (state.colour + moves[e.key] + 16) % 16;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = 15;
    else return;
    e.preventDefault();
    e.stopPropagation();
    setColour(to);
    ui.colours.children[to].focus();
  });
  wirePointer(ui.canvas);
  wirePointer(ui.pane);
  ui.canvas.addEventListener("keydown", guarded(pictureKey));
  ui.canvas.addEventListener("focus", () => { state.keyboardCursor = true; drawMarks(); });
  ui.canvas.addEventListener("blur", () => { state.keyboardCursor = false; drawMarks(); });
  ui.copy.addEventListener("click", guarded(() => { state.ownCopy = true; copySelection(); }));
  ui.cut.addEventListener("click", guarded(() => { state.ownCopy = true; cutSelection(); }));
  ui.paste.addEventListener("click", guarded(() => pasteClipboard()));
  ui.flipH.addEventListener("click", guarded(() => flip(true)));
  ui.flipV.addEventListener("click", guarded(() => flip(false)));
  ui.rotate.addEventListener("click", guarded(rotate));
  ui.remap.addEventListener("click", guarded(remapColours));
  ui.selectTiles.addEventListener("change", () => {
    if (state.sel) setSelection(spanOf({ x: state.sel.x, y: state.sel.y }, { x: state.sel.x + state.sel.w - 1, y: state.sel.y + state.sel.h - 1 }));
  });
  // Ctrl+C, Ctrl+X, Ctrl+V outside the text boxes: the selection.
  const typingIn = (e) => typing(e.target) || e.target instanceof HTMLTextAreaElement;
  document.addEventListener("copy", guarded((e) => {
    if (typingIn(e) || !state.pic) return;
    e.preventDefault();
    state.ownCopy = true;
    copySelection();
  }));
  document.addEventListener("cut", guarded((e) => {
    if (typingIn(e) || !state.pic) return;
    e.preventDefault();
    state.ownCopy = true;
    cutSelection();
  }));
  document.addEventListener("paste", guarded(async (e) => {
    if (typingIn(e) || !state.pic) return;
    e.preventDefault();
    await pasteFrom(e);
  }));
  // A picture copied in another program since the page's own copy.
  window.addEventListener("focus", () => { state.ownCopy = false; });
}
