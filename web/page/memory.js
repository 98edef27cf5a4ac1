// The page's memory of each image, kept in the browser's own storage
// (localStorage; nothing is sent anywhere), found again by the image's
// CRC32 and size as opened: the palette chosen, the block or raw tiles
// shown, the layout, the grid and the zoom, and the edits not saved (the
// image's changes from the image as opened, the drawn tiles of a block not
// yet put back). Opening the same image again takes the
// choices back at once and offers the edits: Restore edits or Discard edits.

const MemoryPrefix = "zembrik.image.";
let memoryTimer = 0;

function base64Of(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
const bytesOf = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

function memoryKeyOf(bytes) {
  const crc = W.with([bytes], (p) => state.wasm._zw_crc32(p, bytes.length)) >>> 0;
  return `${MemoryPrefix}${crc.toString(16).toUpperCase().padStart(8, "0")}.${bytes.length}`;
}

function recalled() {
  try {
    return JSON.parse(localStorage.getItem(state.memoryKey) || "null");
  } catch {
    return null;
  }
}

// Remembers the image's state a moment after the last change, so that a
// run of strokes is written once.
function rememberSoon() {
  if (!state.memoryKey || state.recalling) return;
  clearTimeout(memoryTimer);
  state.rememberPending = true;
  memoryTimer = setTimeout(guarded(rememberNow), 300);
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// The image's changes against the image as opened: the runs of bytes that
// differ (a few compares, even at 32 MiB), or a BPS patch of the library's
// when the size changed.
function changesOf(original, image) {
  if (original.length !== image.length) {
    W.with([original], (o) => state.wasm._zw_bps(o, original.length, imagePtr(), image.length));
    return { bps: base64Of(W.result()) };
  }
  const runs = [];
  for (let i = 0; i < image.length; ++i) {
    if (image[i] === original[i]) continue;
    let end = i + 1, same = 0;
    // A run goes on over fewer than 16 equal bytes.
    for (let k = i + 1; k < image.length && same < 16; ++k) {
      if (image[k] === original[k]) ++same;
      else { same = 0; end = k + 1; }
    }
    runs.push([i, base64Of(image.subarray(i, end))]);
    i = end;
  }
  return { runs };
}

// The image the changes give from the image as opened, or a sentence.
function imageWith(changes) {
  if (changes.runs) {
    const image = state.original.slice();
    for (const [at, text] of changes.runs) {
      const bytes = bytesOf(text);
      if (at + bytes.length > image.length) return "they reach past the image's end";
      image.set(bytes, at);
    }
    return image;
  }
  const patch = bytesOf(changes.bps);
  const ok = W.with([patch, state.original], (p, o) => state.wasm._zw_apply_patch(p, patch.length, o, state.original.length));
  return ok ? W.result() : W.message();
}

function rememberNow() {
  clearTimeout(memoryTimer);
  state.rememberPending = false;
  if (!state.memoryKey || !state.image) return;
  const lay = layout();
  const record = {
    palette: ui.paletteStateChoice.checked ? { kind: "state", line: Number(ui.paletteStateLine.value) }
      : ui.paletteOffsetChoice.checked ? { kind: "offset", offset: ui.paletteOffset.value }
      : ui.paletteFileChoice.checked && state.paletteFileWords ? { kind: "file", words: base64Of(state.paletteFileWords) }
        : { kind: "grey" },
    view: state.view ? { ...state.view } : null,
    perRow: lay.perRow, sw: lay.sw, sh: lay.sh, zoom: currentZoom(), grid: ui.grid.checked,
    savedAt: new Date().toISOString(),
  };
  if (state.offer) {
    // Edits offered back and not yet taken or dropped stay as they were.
    Object.assign(record, { changes: state.offer.changes, edit: state.offer.edit, savedAt: state.offer.savedAt });
  } else {
    if (state.undoStack.length && !sameBytes(state.image, state.original)) record.changes = changesOf(state.original, state.image);
    if (state.edit) record.edit = { offset: state.edit.offset, tiles: base64Of(state.edit.tiles) };
  }
  try {
    localStorage.setItem(state.memoryKey, JSON.stringify(record));
    clearErrorOf("memory");
  } catch (e) {
    showErrorOf("memory", "The browser's storage did not take the page's memory of this image (it may be full): " +
      "save the image or a patch to keep the edits.");
  }
}

// On opening an image: its choices taken back, its unsaved edits offered.
function recallImage() {
  state.memoryKey = memoryKeyOf(state.original);
  state.offer = null;
  ui.restoreBar.hidden = true;
  const record = recalled();
  if (!record) return;
  state.recalling = true;
  try {
    ui.perRow.value = String(record.perRow);
    ui.spriteWidth.value = String(record.sw);
    ui.spriteHeight.value = String(record.sh);
    ui.zoom.value = String(record.zoom);
    ui.grid.checked = !!record.grid;
    if (record.palette.kind === "offset") {
      ui.paletteOffset.value = record.palette.offset;
      ui.paletteOffsetChoice.checked = true;
    } else if (record.palette.kind === "state" && state.screen) {
      ui.paletteStateLine.value = String(record.palette.line & 3);
      ui.paletteStateChoice.checked = true;
    } else if (record.palette.kind === "file") {
      state.paletteFileWords = bytesOf(record.palette.words);
      ui.paletteFileChoice.checked = true;
    } else {
      ui.paletteGrey.checked = true;
    }
    if (!choosePalette()) { ui.paletteGrey.checked = true; setPalette(null); }
    const v = record.view;
    if (v && v.kind === "raw") {
      ui.rawOffset.value = "0x" + hex(v.offset);
      ui.rawCount.value = String(v.count);
      showRaw();
    } else if (v && v.kind === "block") {
      const i = state.hits.findIndex((h) => h.offset === v.offset);
      if (i >= 0) select(i);
      else renderView();
    } else {
      renderView();
    }
    ui.zoom.value = String(record.zoom);
    renderView();
  } finally {
    state.recalling = false;
  }
  if (record.changes || record.edit) {
    state.offer = { changes: record.changes, edit: record.edit, savedAt: record.savedAt };
    const what = [record.changes ? "changes to the image" : "", record.edit ? `tiles drawn on the block at 0x${hex(record.edit.offset)}` : ""]
      .filter((x) => x).join(" and ");
    ui.restoreText.textContent = `This image was open here before with ${what} that were not saved ` +
      `(${new Date(record.savedAt).toLocaleString()}).`;
    ui.restoreBar.hidden = false;
  }
}

function restoreEdits() {
  const offer = state.offer;
  if (!offer) return;
  let image = state.image;
  if (offer.changes) {
    const changed = imageWith(offer.changes);
    if (typeof changed === "string") {
      showErrorOf("memory", `The edits kept from before cannot be restored: ${changed}.`);
      return;
    }
    image = changed;
  }
  const edit = offer.edit ? { offset: offer.edit.offset, tiles: bytesOf(offer.edit.tiles) } : null;
  state.offer = null;
  ui.restoreBar.hidden = true;
  commit({ image, edit }, "the edits kept from before", edit ? edit.offset : undefined);
  showStatus("restored: the edits kept from before");
  rememberNow();
}

function discardEdits() {
  state.offer = null;
  ui.restoreBar.hidden = true;
  rememberNow();
  showStatus("discarded: the edits kept from before");
}

function wireMemory() {
  ui.restoreEdits.addEventListener("click", guarded(restoreEdits));
  ui.discardEdits.addEventListener("click", guarded(discardEdits));
  // Whatever is pending is written before the page goes.
  window.addEventListener("pagehide", () => { if (state.rememberPending) rememberNow(); });
}
