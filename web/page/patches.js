// Saving the image and its patches, applying a patch.

// ---- saving and patches ----

function saveImage() {
  download(state.image, state.name);
  showStatus(`saved: ${state.name}, ${state.image.length} bytes`);
}

function saveIps() {
  const m = state.wasm;
  const ok = W.with([state.original], (o) => m._zw_ips(o, state.original.length, imagePtr(), state.image.length));
  if (!ok) {
    showError("No IPS patch can hold these changes: " + W.message() + ". Save BPS patch holds any change.");
    return;
  }
  const patch = W.result();
  download(patch, stem() + ".ips");
  showStatus(`saved: ${stem()}.ips, ${patch.length} bytes`);
}

function saveBps() {
  const m = state.wasm;
  W.with([state.original], (o) => m._zw_bps(o, state.original.length, imagePtr(), state.image.length));
  const patch = W.result();
  download(patch, stem() + ".bps");
  showStatus(`saved: ${stem()}.bps, ${patch.length} bytes`);
}

async function applyPatch(file) {
  const bytes = await readFile(file);
  const m = state.wasm;
  const ok = W.with([bytes], (p) => m._zw_apply_patch(p, bytes.length, imagePtr(), state.image.length));
  const kind = W.text(m._zw_lines());
  if (!ok) {
    showErrorOf("patch", `"${file.name}" cannot be applied: ${W.message()}. Nothing was changed.`);
    return;
  }
  const image = W.result();
  commit({ image, edit: null }, `the patch "${file.name}"`);
  clearErrorOf("patch");
  showStatus(`applied: ${file.name} (${kind}); the image holds ${image.length} bytes`);
}


// ---- wiring ----

function wirePatches() {
  ui.saveImage.addEventListener("click", guarded(saveImage));
  ui.saveIps.addEventListener("click", guarded(saveIps));
  ui.saveBps.addEventListener("click", guarded(saveBps));
  ui.applyPatch.addEventListener("change", guarded(async () => {
    const file = ui.applyPatch.files[0];
    ui.applyPatch.value = "";
    if (file) await applyPatch(file);
  }));
}
