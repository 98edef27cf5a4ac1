// The image: opening it, its changes, undo and redo.

// ---- changes, undo and redo ----

// An entry of the undo and redo stacks is one change, with what it was
// before and after: `what` names it; `edit` the drawn tiles not yet put
// back ([before, after]); `focus` the block to select ([before, after], the
// offset or null for the view as it is); and the image's change, either
// whole (`image`: [before, after], the arrays themselves) or as the bytes
// written in place (`bytes`: [{at, before, after}], a raw stroke or a
// palette written back, so that a thousand strokes keep only what they
// changed). In-place changes are undone in the order they were made, so an
// array that a whole change holds is always as it was when it was current.

function viewFocus() {
  const v = state.view;
  return v && v.kind === "block" ? v.offset : null;
}

// Makes `next` ({image, edit}) the page's state, with what was before on
// the undo stack; `focusOffset` is the block to select after it.
// `extra` goes into the entry as it is (a put-back's move, for the screen).
function commit(next, what, focusOffset, extra = {}) {
  const entry = { what, edit: [state.edit, next.edit], focus: [viewFocus(), focusOffset ?? null], ...extra };
  if (next.image !== state.image) entry.image = [state.image, next.image];
  state.undoStack.push(entry);
  state.redoStack = [];
  apply(entry, 1);
}

// Writes `changes` ([{at, bytes}]) into the image in place as one change
// named `what` (the header's checksum kept right by the library's rule).
function writeInPlace(changes, what) {
  const m = state.wasm;
  const bytes = [];
  for (const { at, bytes: data } of changes) {
    const before = state.image.slice(at, at + data.length);
    const sumBefore = state.image.slice(ChecksumAt, ChecksumAt + 2);
    const sum = W.with([data], (p) => m._zw_write(imagePtr(), state.image.length, at, p, data.length));
    if (sum === -2) throw new Error(`bytes at 0x${hex(at)} lie outside the image`);
    state.image.set(data, at);
    bytes.push({ at, before, after: data.slice() });
    if (sum >= 0 && state.image.length >= ChecksumAt + 2) {
      const after = new Uint8Array([sum >> 8, sum & 255]);
      state.image.set(after, ChecksumAt);
      bytes.push({ at: ChecksumAt, before: sumBefore, after });
    }
  }
  const entry = { what, edit: [state.edit, state.edit], focus: [viewFocus(), viewFocus()], bytes };
  state.undoStack.push(entry);
  state.redoStack = [];
  afterChange(entry, 1, paletteClean());
}

const ChecksumAt = 0x18e;

// Puts bytes into the image and the module's copy of it, as they are.
function poke(at, bytes) {
  state.image.set(bytes, at);
  if (resident.of === state.image) state.wasm.HEAPU8.set(bytes, resident.ptr + at);
}

// Applies `entry` forward (way 1) or back (way 0).
function apply(entry, way) {
  const clean = paletteClean();
  const side = way ? 1 : 0;
  if (entry.bytes) {
    const list = way ? entry.bytes : [...entry.bytes].reverse();
    for (const b of list) poke(b.at, way ? b.after : b.before);
  } else if (entry.image) {
    state.image = entry.image[side];
  }
  state.edit = entry.edit[side];
  afterChange(entry, way, clean);
}

// The page brought up to the image after `entry` was applied: the list
// and the palettes found mapped again (at once for a whole change, a little
// later for bytes written in place, which come stroke after stroke), the
// block selected, the palette read again unless it holds an unwritten edit.
function afterChange(entry, way, paletteWasClean) {
  const side = way ? 1 : 0;
  if (entry.image) {
    cancelRemap();
    scan();
    renderList();
    listPalettes();
  } else if (entry.bytes) {
    scheduleRemap();
  }
  const v = state.view;
  if (v && v.kind === "raw") {
    renderView();
  } else if (!entry.bytes || !v) {
    const offset = entry.focus[side] ?? (state.edit ? state.edit.offset : v ? v.offset : 0);
    let i = state.hits.findIndex((h) => h.offset === offset);
    if (i < 0) i = Math.max(0, state.hits.findIndex((h) => h.offset > offset));
    state.selected = -1;
    if (state.hits.length) select(i);
  } else {
    renderView();
  }
  if (state.paletteOffset >= 0 && (entry.image || entry.bytes)) {
    if (paletteWasClean) {
      setPalette(state.image.slice(state.paletteOffset, state.paletteOffset + 32), state.paletteOffset);
      redrawList();
    }
  }
  updateFit();
  updateButtons();
  screenAfterChange(entry, way);
  rememberSoon();
}

// The map made again after bytes were written in place: once the strokes
// pause, or at once when something needs the list as the image is.
let remapTimer = 0;
function scheduleRemap() {
  state.mapStale = true;
  clearTimeout(remapTimer);
  state.generation = (state.generation || 0) + 1;
  remapTimer = setTimeout(guarded(() => remapNow(true)), 400);
}
function cancelRemap() {
  clearTimeout(remapTimer);
  state.mapStale = false;
}
// `later`: a large image is mapped in a worker, and the map taken only if
// no byte changed meanwhile (the next pause maps it again otherwise).
async function remapNow(later = false) {
  if (!state.mapStale || !state.image) return;
  let mapped = null;
  if (later && state.image.length >= WorkerMapBytes) {
    const image = state.image, generation = state.generation;
    try {
      mapped = await mapInWorker(image.slice());
    } catch {
      mapped = null;
    }
    if (state.image !== image || state.generation !== generation || !state.mapStale) return;
  }
  cancelRemap();
  const offset = state.selected >= 0 ? state.hits[state.selected].offset : null;
  scan(mapped);
  const keepView = state.view;
  renderList();
  listPalettes();
  if (offset !== null && keepView && keepView.kind === "block") {
    state.selected = state.hits.findIndex((h) => h.offset === offset);
    renderRows();
  } else {
    state.selected = -1;
  }
}

function undo() {
  const entry = state.undoStack.pop();
  if (!entry) return;
  state.redoStack.push(entry);
  apply(entry, 0);
  showStatus(`undone: ${entry.what} (${state.undoStack.length} left to undo)`);
}

function redo() {
  const entry = state.redoStack.pop();
  if (!entry) return;
  state.undoStack.push(entry);
  apply(entry, 1);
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
  updatePaletteNote();
}

// Images from this size on are mapped in a worker.
const WorkerMapBytes = 2 * 1024 * 1024;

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
  // A large image is mapped in a worker, the tab alive and the progress
  // shown; the image open until then stays usable meanwhile.
  let mapped = null;
  const token = (state.opening = {});
  if (bytes.length >= WorkerMapBytes) {
    const began = performance.now();
    const tick = () => {
      ui.openingText.textContent = `opening "${file.name}" (${(bytes.length / 1048576).toFixed(1)} MiB): mapping its ` +
        `blocks and references, ${((performance.now() - began) / 1000).toFixed(1)} s`;
    };
    tick();
    ui.opening.hidden = false;
    const timer = setInterval(tick, 100);
    try {
      mapped = await mapInWorker(bytes);
    } catch {
      mapped = null; // no worker: mapped here below
    } finally {
      clearInterval(timer);
      ui.opening.hidden = true;
    }
    if (state.opening !== token) return; // another image was opened meanwhile
  }
  cancelRemap();
  // The memory of the image open until now written first: it may be the same image.
  if (state.rememberPending) rememberNow();
  state.name = file.name;
  // The image as opened stays as it was: the image now is written in place.
  state.original = bytes;
  state.image = bytes.slice();
  scan(mapped);
  state.undoStack = [];
  state.redoStack = [];
  state.edit = null;
  state.view = null;
  state.selected = -1;
  state.mark = null;
  if (ui.paletteOffsetChoice.checked && !choosePalette()) {
    ui.paletteGrey.checked = true;
    setPalette(null);
  }
  const scanned = performance.now();
  ui.scroller.scrollTop = 0;
  renderList();
  ui.imageName.textContent = `${file.name}: ${bytes.length} bytes`;
  if (state.hits.length) select(0);
  else renderView();
  const listed = performance.now();
  listPalettes();
  recallImage();
  updateFit();
  updateButtons();
  screenImageOpened();
  if (state.hits.length) {
    showStatus(`opened: ${file.name}; blocks: ${state.hits.length}`);
  } else {
    showStatus(`opened: ${file.name}; no block was found in it (it may be no image of this game): raw tiles, ` +
      "palettes and patches work as in any image");
  }
  // For the benchmark: the file read and scanned, and its list drawn.
  state.timings = { scanMs: scanned - t0, listMs: listed - scanned, inWorker: !!mapped };
}
