// The palettes: the palette in use, its editor, the palettes found in the image.

// ---- the palette ----

function setPalette(words, offset = -1) {
  state.paletteWords = words;
  state.paletteEdited = false;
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
  } else if (ui.paletteStateChoice.checked) {
    if (!state.screen) {
      showError("Open a save state first: its four palette lines are read from it.");
      return false;
    }
    setPalette(state.screen.palettes[Number(ui.paletteStateLine.value) & 3].slice());
  } else {
    setPalette(null);
  }
  ui.error.textContent = "";
  return true;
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
  state.paletteEdited = true;
  if (state.image) redrawList();
  updateButtons();
}

function writePalette() {
  const at = state.paletteOffset;
  if (at < 0 || !state.paletteWords) return;
  writeInPlace([{ at, bytes: state.paletteWords.slice() }], `the palette at 0x${hex(at)}`);
  showStatus(`palette written at 0x${hex(at)}: 32 bytes`);
}

// Whether the palette in use holds no unwritten edit of a palette read
// from the image: only then is it read again when the image changes.
function paletteClean() {
  const at = state.paletteOffset;
  if (at < 0 || !state.paletteWords || !state.image) return true;
  return state.paletteWords.every((b, i) => b === state.image[at + i]);
}

// The palette as its source holds it (the image at its offset, the file,
// the greys): the edit discarded.
function discardPalette() {
  if (!choosePalette()) return;
  if (state.image) redrawList();
  updateButtons();
  showStatus("the palette's edit discarded");
}

function updatePaletteNote() {
  const edited = !paletteClean();
  ui.paletteNote.textContent = edited ? `The palette at 0x${hex(state.paletteOffset)} holds colours not yet written ` +
    "into the image: Write palette into the image, or Discard palette edit." : "";
  ui.paletteDiscard.disabled = !state.paletteEdited && !edited;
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


// ---- wiring ----

function wirePalettes() {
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
  for (const el of [ui.paletteGrey, ui.paletteFileChoice, ui.paletteOffsetChoice, ui.paletteStateChoice]) {
    el.addEventListener("change", repaint);
  }
  ui.paletteStateLine.addEventListener("change", guarded(() => {
    ui.paletteStateChoice.checked = true;
    return repaint();
  }));
  ui.paletteOffset.addEventListener("change", guarded(() => {
    ui.paletteOffsetChoice.checked = true;
    return repaint();
  }));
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
  ui.paletteDiscard.addEventListener("click", guarded(discardPalette));
  ui.foundPalettes.addEventListener("click", guarded((e) => {
    const b = e.target.closest("button");
    if (!b) return;
    ui.paletteOffset.value = "0x" + hex(Number(b.dataset.offset));
    ui.paletteOffsetChoice.checked = true;
    repaint();
  }));
}
