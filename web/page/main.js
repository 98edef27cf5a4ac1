// Wiring and start: the page's events to the modules' calls.

function wire() {
  ui.openFile.addEventListener("change", guarded(async () => {
    const file = ui.openFile.files[0];
    ui.openFile.value = "";
    if (file) await openImage(file);
  }));
  ui.undo.addEventListener("click", guarded(undo));
  ui.redo.addEventListener("click", guarded(redo));
  wirePalettes();
  wireList();
  wireEditor();
  wireTools();
  wireMemory();
  wirePatches();
  wireScreen();
  document.addEventListener("keydown", guarded((e) => {
    const key = e.key.toLowerCase();
    if (e.ctrlKey || e.metaKey) {
      if (key === "o") { e.preventDefault(); ui.openFile.click(); return; }
      if (typing(e.target)) return;
      if (key === "z" && !e.shiftKey) { e.preventDefault(); undo(); }
      else if (key === "y" || (key === "z" && e.shiftKey)) { e.preventDefault(); redo(); }
      return;
    }
    if (typing(e.target) || e.defaultPrevented) return;
    if (state.view && state.view.kind === "raw" && e.target !== ui.canvas && rawKey(e)) { e.preventDefault(); return; }
    if (e.altKey) return;
    if (key === "b") setTool("pencil");
    else if (key === "g") setTool("fill");
    else if (key === "i") setTool("pick");
    else if (key === "s") setTool("select");
    else if (key === "l") setTool("line");
    else if (key === "r") setTool("rectangle");
    else if (key === "x") setTool("replace");
    else if (key === "h") flip(true);
    else if (key === "v") flip(false);
    else if (key === "t") rotate();
    else if (/^[0-9a-f]$/.test(key)) setColour(Number.parseInt(key, 16));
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
    // A save state is told by its signature, wherever it is dropped.
    if (await isStateFile(file)) await openState(file);
    else if (ui.box.contains(e.target) && state.image) await putBack(file);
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
  updateButtons();
  document.body.dataset.ready = "true";
  // For the benchmark: since the page began to load, and since the module began to start.
  state.readyAt = { sinceNavigation: performance.now(), sinceModule: performance.now() - t0 };
  showStatus(`ready: zembrik ${W.text(state.wasm._zw_version())} in WebAssembly`);
}

// For the tests and the benchmark: the page's state and its calls.
window.zembrikPage = {
  state, W, select, openImage, openState, putBack, renderList, renderRows, drawThumbnails, scan, updateFit, smallestOf, pieceOf,
};

start();
