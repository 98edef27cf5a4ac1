// The image: opening it, its changes, undo and redo.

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

