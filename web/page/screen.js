// The screen of an emulator's save state (GST, BlastEm, Genesis Plus GX:
// told by its signature, never its name): drawn by the library as the
// console draws it, its four palette lines offered as palettes, each VRAM
// tile traced to the image open (the block and tile it was unpacked from,
// raw, or nowhere). Pointing at a pixel says where it came from; a click
// opens that block with that palette line and marks the tile; after every
// change the screen is drawn again with the image's tiles as they are now
// (the drawn tiles not yet put back too) in place of the VRAM tiles traced
// to them, so the edit shows on the game's screen.

// The numbers zw_screen_at gives for a pixel.
const At = {
  layer: 0, sprite: 1, tile: 2, line: 3, colour: 4, hflip: 5, vflip: 6, priority: 7, shade: 8, kind: 9,
  offset: 10, runTile: 11, flip: 12, block: 13, blockTile: 14, place: 15, runLength: 16, onScreen: 17,
  cellX: 18, cellY: 19,
};
const AtCount = 20;
const LayerNames = ["backdrop", "plane B", "plane A", "window", "sprite"];
const SourceKinds = { notFound: 0, blank: 1, run: 2, block: 3, raw: 4 };
const FlipWords = ["", ", flipped horizontally", ", flipped vertically", ", flipped both ways"];

// Whether `file` begins as a save state the library reads.
async function isStateFile(file) {
  const head = new Uint8Array(await file.slice(0, 64).arrayBuffer());
  return W.with([head], (p) => state.wasm._zw_is_state(p, head.length)) === 1;
}

async function openState(file) {
  const t0 = performance.now();
  const m = state.wasm;
  const most = m._zw_state_max_file();
  if (file.size > most) {
    showErrorOf("state", `"${file.name}" holds more than ${most} bytes, which no save state does; it reads GST, ` +
      "BlastEm and Genesis Plus GX states. Nothing was opened; the image is as it was.");
    return;
  }
  const bytes = await readFile(file);
  if (!W.with([bytes], (p) => m._zw_state_open(p, bytes.length))) {
    showErrorOf("state", `"${file.name}" ${W.message()}. Nothing was opened; the image is as it was.`);
    return;
  }
  clearErrorOf("state");
  const facts = W.text(m._zw_lines()).split("\n").filter((l) => l !== "");
  const palettes = [0, 1, 2, 3].map((line) => W.with([new Uint8Array(32)], (p) => {
    m._zw_state_palette(line, p);
    return m.HEAPU8.slice(p, p + 32);
  }));
  const fact = (key) => (facts.find((l) => l.startsWith(key + ": ")) || "").slice(key.length + 2);
  state.screen = {
    name: file.name, bytes, facts, palettes, traced: false, tracing: null, moves: new Map(),
    onScreen: new Set(), tracedOnScreen: [], counts: "", point: null, width: 0, height: 0,
    format: fact("format"), display: fact("display"),
  };
  ui.screenPanel.hidden = false;
  ui.screenFacts.textContent = `State "${file.name}": ${state.screen.format}, ${state.screen.display}`;
  ui.stateLines.textContent = facts.join("\n");
  ui.paletteStateChoice.disabled = ui.paletteStateLine.disabled = false;
  listStatePalettes();
  // The first palette line, unless the palette holds an edit not yet written.
  if (paletteClean()) useStateLine(0);
  fitScreenZoom();
  drawScreen();
  state.screenTimings = { openMs: performance.now() - t0 };
  const opened = `opened save state: ${file.name} (${state.screen.format}, ${state.screen.display})`;
  showStatus(opened);
  showAnswer(null);
  await traceScreen();
  if (state.screen.traced) {
    state.screenTimings.tracedMs = performance.now() - t0;
    showStatus(`${opened}; its tiles traced in ${state.name}: ${state.screen.counts.replace(/^on screen: /, "on the screen ")}`);
  }
}

// The state's four lines as rows of swatches, one click to draw with one.
function listStatePalettes() {
  const m = state.wasm;
  ui.statePalettesTitle.hidden = ui.statePalettes.hidden = false;
  ui.statePalettes.innerHTML = state.screen.palettes.map((words, line) => {
    const rgb = W.with([words, new Uint8Array(48)], (w, out) => {
      m._zw_palette(w, out);
      return m.HEAPU8.slice(out, out + 48);
    });
    const swatches = Array.from({ length: 16 }, (_, i) =>
      `<span style="background:rgb(${rgb[3 * i]},${rgb[3 * i + 1]},${rgb[3 * i + 2]})"></span>`).join("");
    return `<li><button type="button" data-line="${line}" aria-label="Save state palette line ${line}">` +
      `<span>line ${line}</span><span class="swatches">${swatches}</span></button></li>`;
  }).join("");
}

// Draws with the state's palette line `line`.
function useStateLine(line) {
  ui.paletteStateLine.value = String(line);
  ui.paletteStateChoice.checked = true;
  const before = state.paletteWords;
  choosePalette();
  const same = before && state.paletteWords.every((b, i) => b === before[i]);
  if (state.image && !same) redrawList();
  updateButtons();
}

// ---- the trace: each VRAM tile's place in the image ----

// Traces the state's tiles in the image as it is now (a large image in a
// worker, the tab alive meanwhile); blocks moved later are followed.
async function traceScreen() {
  const s = state.screen;
  if (!s) return;
  s.traced = false;
  s.moves = new Map();
  if (!state.image) {
    drawScreen();
    return;
  }
  const image = state.image, generation = state.generation;
  const token = (s.tracing = {});
  if (image.length >= WorkerMapBytes) {
    showAnswer(null);
    let data = null;
    try {
      data = await traceInWorker(s.bytes, image.slice());
    } catch {
      data = null; // no worker: traced here below
    }
    if (state.screen !== s || s.tracing !== token) return;
    if (data && state.image === image && state.generation === generation) {
      if (state.mapStale) remapNow();
      W.with([data], (p) => state.wasm._zw_set_trace(p, data.length));
      finishTrace(s);
      return;
    }
  }
  if (state.mapStale) remapNow();
  state.wasm._zw_state_trace(imagePtr(), state.image.length);
  finishTrace(s);
}

function finishTrace(s) {
  s.tracing = null;
  s.traced = true;
  drawScreen();
}

// The trace made in another instance of the module: the sources' bytes.
function traceInWorker(stateBytes, image) {
  const code = $("zembrik-module").textContent + `\n(${traceWorkerMain.toString()})();\n`;
  const url = URL.createObjectURL(new Blob([code], { type: "text/javascript" }));
  return new Promise((resolve, reject) => {
    const worker = new Worker(url);
    const done = () => { worker.terminate(); URL.revokeObjectURL(url); };
    worker.onmessage = (e) => { done(); e.data ? resolve(e.data) : reject(new Error("the state was refused")); };
    worker.onerror = (e) => { done(); reject(new Error(e.message || "the worker stopped")); };
    worker.postMessage({ stateBytes, image }, [image.buffer]);
  });
}

function traceWorkerMain() {
  self.onmessage = async (e) => {
    const m = await ZembrikModule();
    const put = (a) => {
      const p = m._malloc(Math.max(1, a.length));
      m.HEAPU8.set(a, p);
      return p;
    };
    const { stateBytes, image } = e.data;
    if (!m._zw_state_open(put(stateBytes), stateBytes.length)) { self.postMessage(null); return; }
    m._zw_state_trace(put(image), image.length);
    const at = m._zw_trace_data();
    const data = m.HEAPU8.slice(at, at + m._zw_trace_size());
    self.postMessage(data, [data.buffer]);
  };
}

// A block of the image traced, where it is now (put-backs move blocks).
function locate(offset) {
  const s = state.screen;
  return s && s.moves.has(offset) ? s.moves.get(offset) : offset;
}

// Whether the list's block `hit` holds a tile on the screen.
function onScreen(hit) {
  return !!state.screen && state.screen.onScreen.has(hit.offset);
}

// ---- drawing ----

// The screen drawn from the state, with the image's tiles as they are now
// (and the drawn tiles not yet put back) in place of those traced to them.
function drawScreen() {
  const s = state.screen;
  if (!s) return;
  const t0 = performance.now();
  const m = state.wasm;
  const edit = state.edit;
  const moves = new Float64Array([...s.moves].flat());
  const changed = W.with([edit ? edit.tiles : null, new Uint8Array(moves.buffer), new Uint8Array(8)], (e, mv, sides) => {
    const n = m._zw_screen_draw(state.image ? imagePtr() : 0, state.image ? state.image.length : 0,
      edit ? edit.offset : -1, e, edit ? edit.tiles.length : 0, mv, moves.length / 2, sides);
    const view = new DataView(m.HEAPU8.buffer, sides, 8);
    s.width = view.getUint32(0, true);
    s.height = view.getUint32(4, true);
    return n;
  });
  const pixels = W.result();
  const canvas = ui.screen;
  if (canvas.width !== s.width || canvas.height !== s.height) {
    canvas.width = s.width;
    canvas.height = s.height;
  }
  canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(pixels.buffer), s.width, s.height), 0, 0);
  s.changedTiles = changed;
  sizeScreen();
  markBlocksOnScreen();
  if (s.point) showAnswer(s.point);
  state.screenDrawMs = performance.now() - t0;
}

function screenZoom() {
  return Number(ui.screenZoom.value);
}

// The canvas at the zoom, and its marks.
function sizeScreen() {
  const s = state.screen, zoom = screenZoom();
  ui.screen.style.width = s.width * zoom + "px";
  ui.screen.style.height = s.height * zoom + "px";
  ui.screenZoomValue.textContent = zoom + "×";
  ui.screenZoom.setAttribute("aria-valuetext", zoom + " times");
  drawScreenMarks();
}

// On a narrow screen the zoom that fits the width of the box.
function fitScreenZoom() {
  if (!window.matchMedia("(max-width: 800px)").matches) return;
  const room = ui.screenPanel.clientWidth - 4;
  ui.screenZoom.value = String(Math.max(1, Math.min(4, Math.floor(room / 320))));
}

// The blocks that hold a tile on the screen, marked in the list (at their
// places now), and the screen's counts as --find gives them.
function markBlocksOnScreen() {
  const s = state.screen, m = state.wasm;
  m._zw_screen_blocks();
  const lines = W.text(m._zw_lines()).split("\n").filter((l) => l !== "");
  s.counts = lines.length && lines[lines.length - 1].startsWith("on screen: ") ? lines.pop() : "";
  const now = new Set(lines.map((l) => locate(Number.parseInt(l, 16))));
  ui.screenCounts.textContent = s.counts ? s.counts.replace(/^on screen: /, "on the screen: ")
    : state.image ? (s.tracing ? "tracing its tiles in the image…" : "") : "open the game image to trace its tiles";
  ui.screenCounts.title = ui.screenCounts.textContent;
  const same = now.size === s.onScreen.size && [...now].every((o) => s.onScreen.has(o));
  s.onScreen = now;
  if (!same && state.hits.length) {
    state.rows = null;
    renderRows();
  }
}

// The outline of the cell under the pointer.
function drawScreenMarks() {
  const s = state.screen, g = ui.screenMarks, zoom = screenZoom();
  g.width = s.width * zoom;
  g.height = s.height * zoom;
  g.style.width = g.width + "px";
  g.style.height = g.height + "px";
  const a = s.answer;
  if (!a || a[At.layer] === 0) return;
  const ctx = g.getContext("2d");
  const x = (s.point.x - a[At.cellX]) * zoom, y = (s.point.y - a[At.cellY]) * zoom;
  ctx.lineWidth = 2;
  ctx.strokeStyle = "#000";
  ctx.strokeRect(x, y, 8 * zoom, 8 * zoom);
  ctx.strokeStyle = "#ff3090";
  ctx.strokeRect(x + 1, y + 1, 8 * zoom - 2, 8 * zoom - 2);
}

// ---- the tile under the pointer ----

let atPtr = 0;
// What zw_screen_at says of pixel (x, y), or null outside the screen.
function screenAt(x, y) {
  const m = state.wasm;
  if (!atPtr) atPtr = m._malloc(AtCount * 8);
  if (!m._zw_screen_at(x, y, atPtr)) return null;
  return new Float64Array(m.HEAPU8.buffer, atPtr, AtCount).slice();
}

const hex6 = (v) => "0x" + hex(v);

// The words of the answer `a` for pixel `p`.
function answerWords(p, a) {
  const layer = LayerNames[a[At.layer]];
  if (a[At.layer] === 0) return `(${p.x}, ${p.y}) backdrop: palette line ${a[At.line]}, colour ${a[At.colour]}`;
  const flips = a[At.hflip] && a[At.vflip] ? "horizontal and vertical" : a[At.hflip] ? "horizontal"
    : a[At.vflip] ? "vertical" : "none";
  const head = `(${p.x}, ${p.y}) ${layer}${a[At.layer] === 4 ? " " + a[At.sprite] : ""}: VRAM tile ${a[At.tile]} ` +
    `(${hex6(a[At.tile] * 32)}), palette line ${a[At.line]}, colour ${a[At.colour]}, flips: ${flips}`;
  return `${head}; ${sourceWords(a)}`;
}

// Where the tile came from, as --find names places.
function sourceWords(a) {
  const s = state.screen;
  if (!state.image) return "open the game image to see where it came from";
  if (!s.traced) return `tracing its tiles in "${state.name}"…`;
  const flip = FlipWords[a[At.flip]];
  switch (a[At.kind]) {
    case SourceKinds.blank: return "blank (one colour: found anywhere, not looked for)";
    case SourceKinds.raw: return `raw ${hex6(a[At.offset])}${flip}`;
    case SourceKinds.run:
    case SourceKinds.block: {
      if (a[At.block] < 0) return `${a[At.kind] === SourceKinds.run ? "run" : "block"} ${hex6(a[At.offset])}, its tile ${a[At.runTile]}${flip}`;
      // The run as it was traced (--find's); a block a put-back moved says from where.
      const block = locate(a[At.block]);
      const moved = block !== a[At.block] ? `put back there from ${hex6(a[At.block])}` : "";
      const run = a[At.runLength] > 1
        ? `run ${hex6(a[At.offset])}, its tile ${a[At.runTile]}, block ${a[At.place]} of ${a[At.runLength]}` : "";
      const more = [moved, run].filter((w) => w).join("; ");
      return `block ${hex6(block)}, its tile ${a[At.blockTile]}${more ? ` (${more})` : ""}${flip}`;
    }
    default: return "not in the image";
  }
}

function showAnswer(p) {
  const s = state.screen;
  const t0 = performance.now();
  s.point = p;
  s.answer = p ? screenAt(p.x, p.y) : null;
  ui.screenPointer.textContent = s.answer ? answerWords(p, s.answer)
    : "Point at the screen: the tile under the pointer, its layer, palette line and flips, and where it came from.";
  drawScreenMarks();
  state.pointerMs = performance.now() - t0;
}

function screenPixel(e) {
  const s = state.screen;
  if (!s || !s.width) return null;
  const rect = ui.screen.getBoundingClientRect();
  const zoom = rect.width / s.width;
  const x = Math.floor((e.clientX - rect.left) / zoom), y = Math.floor((e.clientY - rect.top) / zoom);
  return x >= 0 && y >= 0 && x < s.width && y < s.height ? { x, y } : null;
}

// A click: the block the pixel's tile came from opened with its palette
// line, the tile marked (raw tiles: shown from there).
function openUnder(p) {
  const s = state.screen;
  const a = p && screenAt(p.x, p.y);
  if (!a) return;
  showAnswer(p);
  if (a[At.layer] === 0) return;
  const kind = a[At.kind];
  const isBlock = (kind === SourceKinds.run || kind === SourceKinds.block) && a[At.block] >= 0;
  if (!isBlock && kind !== SourceKinds.raw) {
    showStatus(`VRAM tile ${a[At.tile]}: ${s.traced ? sourceWords(a) : "not traced yet"}; nothing to open`);
    return;
  }
  const line = a[At.line];
  const keepPalette = !paletteClean();
  if (!keepPalette) useStateLine(line);
  if (isBlock) {
    const offset = locate(a[At.block]);
    const i = state.hits.findIndex((h) => h.offset === offset);
    if (i < 0) {
      showErrorOf("state", `The block at ${hex6(offset)} that VRAM tile ${a[At.tile]} came from is no longer in the ` +
        "image's list (a change since moved or removed it).");
      return;
    }
    state.mark = { kind: "block", offset, tile: a[At.blockTile] };
    select(i);
  } else {
    state.mark = { kind: "raw", offset: a[At.offset], tile: 0 };
    ui.rawOffset.value = hex6(a[At.offset]);
    showRaw();
  }
  const cell = markedCell();
  if (cell) {
    state.paneTile = { cx: cell.x / 8, cy: cell.y / 8 };
    drawPane();
    drawMarks();
  }
  clearErrorOf("state");
  showStatus(`VRAM tile ${a[At.tile]} (${LayerNames[a[At.layer]]}${a[At.layer] === 4 ? " " + a[At.sprite] : ""}): ` +
    `${sourceWords(a)}, opened with palette line ${line}` +
    (keepPalette ? " (the palette kept: it holds an edit not yet written)" : ""));
}

// ---- the page's changes ----

// After a change of the image or the drawn tiles: blocks a put-back moved
// followed, the screen drawn again.
function screenAfterChange(entry, way) {
  const s = state.screen;
  if (!s) return;
  if (entry.move && s.traced) {
    if (!entry.moves) entry.moves = movesOf(entry.move);
    const mark = state.mark;
    for (const [a, b] of entry.moves) {
      const [from, to] = way ? [a, b] : [b, a];
      moveTraced(from, to);
      if (mark && mark.kind === "block" && mark.offset === from) mark.offset = to;
    }
    drawMarks();
  }
  drawScreen();
}

// The blocks a put-back moved ([from, to] pairs, read from the map after
// it): the block itself, and the blocks of its run when the run moved whole.
function movesOf(move) {
  const k = move.place - 1;
  const i = state.hits.findIndex((h) => h.offset === move.to);
  const pairs = [[move.run[k], move.to]];
  if (i < 0 || move.run.length < 2) return pairs;
  const hit = state.hits[i];
  if (hit.runLength !== move.run.length || hit.runIndex !== move.place) return pairs;
  const first = i - k;
  return move.run.map((from, j) => [from, state.hits[first + j].offset]);
}

// A block now at `from` is at `to`.
function moveTraced(from, to) {
  const s = state.screen;
  const keys = [...s.moves].filter(([, now]) => now === from).map(([then]) => then);
  if (!s.moves.has(from)) keys.push(from);
  for (const then of keys) s.moves.set(then, to);
}

// Another image opened: the state's tiles traced in it.
function screenImageOpened() {
  if (state.screen) traceScreen().catch((e) => showError("The save state's tiles could not be traced: " + e.message));
}

// ---- wiring ----

function wireScreen() {
  ui.openState.addEventListener("change", guarded(async () => {
    const file = ui.openState.files[0];
    ui.openState.value = "";
    if (file) await openState(file);
  }));
  ui.screenZoom.addEventListener("input", guarded(() => { if (state.screen) sizeScreen(); }));
  ui.screen.addEventListener("pointermove", guarded((e) => {
    const p = screenPixel(e);
    if (p) showAnswer(p);
  }));
  ui.screen.addEventListener("click", guarded((e) => openUnder(screenPixel(e))));
  ui.screen.addEventListener("keydown", guarded((e) => {
    const s = state.screen;
    if (!s) return;
    const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const p = s.point || { x: 0, y: 0 };
    if (e.key in steps) {
      e.preventDefault();
      const by = e.shiftKey ? 8 : 1, [dx, dy] = steps[e.key];
      showAnswer({ x: Math.max(0, Math.min(s.width - 1, p.x + dx * by)), y: Math.max(0, Math.min(s.height - 1, p.y + dy * by)) });
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      openUnder(p);
    }
  }));
  ui.screen.addEventListener("focus", () => { if (state.screen && !state.screen.point) showAnswer({ x: 0, y: 0 }); });
  ui.statePalettes.addEventListener("click", guarded((e) => {
    const b = e.target.closest("button");
    if (b && state.screen) useStateLine(Number(b.dataset.line));
  }));
}
