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

// The patch is applied in a module of its own, dropped afterwards: what
// a patch's target takes grows a module's memory, which WebAssembly never
// gives back, so a failed 64 MiB patch would hold the tab's memory for good.
async function applyPatch(file) {
  const bytes = await readFile(file);
  const m = await ZembrikModule();
  const copy = (a) => {
    const p = m._malloc(Math.max(1, a.length));
    m.HEAPU8.set(a, p);
    return p;
  };
  const patchPtr = copy(bytes), imageAt = copy(state.image);
  const ok = m._zw_apply_patch(patchPtr, bytes.length, imageAt, state.image.length);
  const kind = m.UTF8ToString(m._zw_lines());
  if (!ok) {
    showErrorOf("patch", `"${file.name}" cannot be applied: ${m.UTF8ToString(m._zw_message())}. Nothing was changed.`);
    return;
  }
  m._free(patchPtr);
  // The header's checksum kept right, as every write of the page keeps it:
  // set when it was right before and the patch left it wrong.
  const size = m._zw_result_size();
  const resultAt = copy(m.HEAPU8.subarray(m._zw_result(), m._zw_result() + size));
  const sum = m._zw_keep_checksum(imageAt, state.image.length, resultAt, size);
  const image = m.HEAPU8.slice(resultAt, resultAt + size);
  commit({ image, edit: null }, `the patch "${file.name}"`);
  clearErrorOf("patch");
  showStatus(`applied: ${file.name} (${kind}); the image holds ${image.length} bytes` +
    (sum >= 0 ? `; the header's checksum, which the patch left wrong, set to 0x${hex(sum)}` : ""));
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
