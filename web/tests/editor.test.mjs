// The page as an editor in headless Chromium, against the native tool: the
// pointer and the keyboard draw, the saved image is read back by the tool;
// the fit against the tool's smallest blocks; undo and redo; the palette
// editor; raw tiles; BPS and IPS patches; the list's columns against --map.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  applyBps, applyIps, buildImage, checksum, downloadOf, launch, openPage, root, scratch, zembrik,
} from "./support.mjs";

let browser, page, problems, dir, made;
const hex = (v) => v.toString(16).toUpperCase().padStart(4, "0");

before(async () => {
  dir = scratch("editor");
  made = buildImage(dir);
  fs.writeFileSync(path.join(dir, "game.bin"), made.image);
  browser = await launch();
  ({ page, problems } = await openPage(browser));
  await openImage("game.bin");
});

after(async () => {
  if (browser) await browser.close();
});

async function openImage(name) {
  await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
  await page.setInputFiles("#open-file", path.join(dir, name));
  await page.waitForFunction((n) => document.querySelector("#status").textContent.startsWith("opened: " + n), name);
}
async function selectOffset(offset) {
  await page.click(`#block-list li[title^="${hex(offset)} "]`);
}
async function saved() {
  return (await downloadOf(page, "#save-image")).bytes;
}
// The tool's decode of the block at `offset` of `image`.
function decoded(image, offset) {
  fs.writeFileSync(path.join(dir, "probe.bin"), image);
  zembrik(["probe.bin", hex(offset)], dir);
  return fs.readFileSync(path.join(dir, `probe_${hex(offset)}.bin`));
}
// The byte and nibble of pixel (x, y) in tiles laid out in rows of 16.
function nibbleAt(x, y) {
  const tile = (y >> 3) * 16 + (x >> 3);
  return { at: tile * 32 + (y & 7) * 4 + ((x & 7) >> 1), high: (x & 1) === 0 };
}
function pixelOf(tiles, x, y) {
  const { at, high } = nibbleAt(x, y);
  return high ? tiles[at] >> 4 : tiles[at] & 15;
}
// Every pixel whose index differs between two sets of tiles (16 a row).
function changedPixels(a, b) {
  const out = [];
  for (let i = 0; i < a.length; ++i) {
    if (a[i] === b[i]) continue;
    const tile = Math.floor(i / 32), row = Math.floor((i % 32) / 4), pair = i % 4;
    const x = (tile % 16) * 8 + pair * 2, y = Math.floor(tile / 16) * 8 + row;
    if (a[i] >> 4 !== b[i] >> 4) out.push(`${x},${y}`);
    if ((a[i] & 15) !== (b[i] & 15)) out.push(`${x + 1},${y}`);
  }
  return out;
}
// Clicks the picture's pixel (x, y) (or drags through `more`).
async function drawAt(points) {
  const box = await page.locator("#tiles").boundingBox();
  const zoom = box.width / (await page.$eval("#tiles", (c) => c.width));
  const to = ([x, y]) => [box.x + (x + 0.5) * zoom, box.y + (y + 0.5) * zoom];
  await page.mouse.move(...to(points[0]));
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...to(p));
  await page.mouse.up();
}
function smallestSize(piece) {
  fs.writeFileSync(path.join(dir, "piece.bin"), piece);
  const lines = zembrik(["--optimal", "piece.bin"], dir); // "piece.01.cmp.bin: packed size N, ..."
  assert.ok(lines.length >= 1); // and the empty block after a piece of 2048 bytes
  return fs.readFileSync(path.join(dir, lines[0].split(":")[0])).length;
}
const editTiles = async () => Buffer.from(await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles)));

test("the pointer and the keyboard draw; put back, exactly the pixels drawn changed", async () => {
  const block = made.blocks[4]; // a block alone
  await selectOffset(block.offset);
  const before = decoded(made.image, block.offset);
  await page.click("#block-title");
  await page.keyboard.press("b");
  await page.keyboard.press("f"); // colour 15
  assert.equal(await page.getAttribute('#colours button[aria-label^="Colour 15,"]', "aria-checked"), "true");
  const drawn = [[1, 1], [2, 1], [3, 1]].filter(([x, y]) => pixelOf(before, x, y) !== 15);
  await drawAt([[1, 1], [3, 1]]); // one stroke through three pixels
  await page.keyboard.press("3");
  await drawAt([[20, 5]]);
  if (pixelOf(before, 20, 5) !== 3) drawn.push([20, 5]);
  assert.match(await page.textContent("#pointer"), /^tile 2, pixel \(4, 5\)/);
  // Pick takes the pixel's colour.
  await page.keyboard.press("i");
  await drawAt([[1, 1]]);
  assert.equal(await page.getAttribute('#colours button[aria-label^="Colour 15,"]', "aria-checked"), "true");
  await page.keyboard.press("b");
  assert.deepEqual(changedPixels(before, await editTiles()).sort(), drawn.map((p) => p.join(",")).sort());
  await page.click("#put-edit");
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("the edit"));
  const status = await page.textContent("#status");
  const moved = /moved to: 0x([0-9A-F]+)/.exec(status);
  const now = moved ? Number.parseInt(moved[1], 16) : block.offset;
  const image = await saved();
  const after = decoded(image, now);
  assert.deepEqual(changedPixels(before, after).sort(), drawn.map((p) => p.join(",")).sort());
  // Fill within a tile: only that tile's pixels of the clicked colour, joined to it.
  await page.keyboard.press("g");
  await page.keyboard.press("9");
  const base = decoded(image, now);
  await drawAt([[12, 4]]);
  const filled = changedPixels(base, await editTiles());
  assert.ok(filled.includes("12,4") || pixelOf(base, 12, 4) === 9);
  for (const p of filled) {
    const [x, y] = p.split(",").map(Number);
    assert.ok(x >= 8 && x < 16 && y < 8, `the fill left the tile at ${p}`);
  }
  await page.keyboard.press("Control+z"); // the fill
  await page.keyboard.press("Control+z"); // the put-back
  assert.ok((await saved()).equals(made.image));
  while (!(await page.isDisabled("#undo"))) await page.click("#undo"); // the strokes
  assert.equal(await page.evaluate(() => window.zembrikPage.state.edit), null);
  await page.keyboard.press("b");
  assert.deepEqual(problems, []);
});

test("the fit's figures are the tool's smallest blocks, for the block and its run", async () => {
  for (const block of [made.blocks[4], made.blocks[1]]) { // alone; the second of a run of four
    await selectOffset(block.offset);
    await page.keyboard.press("5");
    await drawAt([[0, 0], [7, 7]]);
    const tiles = await editTiles();
    const smallest = smallestSize(tiles);
    const scan = zembrik(["--scan", "game.bin"], dir).map((l) => l.split(" "));
    const space = Number(scan.find((f) => f[0] === hex(block.offset))[1]);
    const words = (s, n) => (n >= s ? `fits: ${n - s} bytes to spare` : `needs a move: ${s - n} bytes over`);
    const fit = await page.textContent("#fit");
    assert.ok(fit.startsWith(`block: ${words(smallest, space)} (smallest block ${smallest} bytes, space ${space})`), fit);
    const run = scan.filter((f) => f.join(" ").includes(" of a run of 4,")); // the image's one run of four
    if (fit.includes("its run")) {
      let runSpace = 0, runSmallest = 0;
      for (const f of run) {
        const offset = Number.parseInt(f[0], 16);
        runSpace += Number(f[1]);
        runSmallest += offset === block.offset ? smallest : smallestSize(decoded(made.image, offset));
      }
      assert.ok(fit.endsWith(`its run of 4: ${words(runSmallest, runSpace)}`), fit);
    } else {
      assert.equal(block, made.blocks[4]);
    }
    await page.keyboard.press("Control+z");
  }
  // A pixel drawn and drawn back: the block's own tiles, whose smallest
  // block is not longer than the greedy one there.
  const block = made.blocks[4];
  await selectOffset(block.offset);
  const was = pixelOf(decoded(made.image, block.offset), 0, 0);
  await page.keyboard.press(((was + 1) % 16).toString(16));
  await drawAt([[0, 0]]);
  await page.keyboard.press(was.toString(16));
  await drawAt([[0, 0]]);
  const smallest = smallestSize(decoded(made.image, block.offset));
  assert.ok(smallest <= block.length, `${smallest} / ${block.length}`);
  const fit = await page.textContent("#fit");
  assert.ok(fit.startsWith(`block: fits: ${block.length - smallest} bytes to spare`), `${fit} / ${smallest}`);
  await page.keyboard.press("Control+z");
  await page.keyboard.press("Control+z");
});

test("undo and redo go across strokes and put-backs", async () => {
  const block = made.blocks[9];
  await selectOffset(block.offset);
  const start = await saved();
  await page.keyboard.press("1");
  await drawAt([[2, 2]]);
  const one = await editTiles();
  await page.keyboard.press("2");
  await drawAt([[4, 4]]);
  const two = await editTiles();
  await page.click("#put-edit");
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("the edit"));
  const put = await saved();
  assert.ok(!put.equals(start));
  await page.click("#undo"); // the put-back
  assert.ok((await saved()).equals(start));
  assert.ok((await editTiles()).equals(two));
  await page.click("#undo"); // the second stroke
  assert.ok((await editTiles()).equals(one));
  await page.click("#redo");
  assert.ok((await editTiles()).equals(two));
  await page.click("#block-title");
  await page.keyboard.press("Control+y");
  assert.ok((await saved()).equals(put));
  assert.equal(await page.evaluate(() => window.zembrikPage.state.edit), null, "the edit outlived its put-back");
  assert.equal(await page.isDisabled("#put-edit"), true);
  assert.equal(await page.isDisabled("#redo"), true);
  await page.click("#undo");
  await page.click("#undo");
  await page.click("#undo");
  assert.ok((await saved()).equals(start));
});

test("palettes found as --palettes finds them; an edited colour is written into the image", async () => {
  const lines = zembrik(["--palettes", "game.bin"], dir);
  const listed = await page.$$eval("#found-palettes button", (els) => els.map((e) => e.dataset.offset));
  assert.deepEqual(listed.map(Number), lines.map((l) => Number.parseInt(l.split(" ")[0], 16)));
  const start = await saved();
  await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
  await page.click('#palette-edit button[aria-label="Edit colour 3"]');
  await page.fill("#red", "7");
  await page.fill("#green", "0");
  await page.fill("#blue", "2");
  const palette = await downloadOf(page, "#palette-download");
  assert.equal(palette.bytes.length, 32);
  assert.equal(palette.bytes.readUInt16BE(6), (2 << 9) | (0 << 5) | (7 << 1));
  await page.click("#palette-write");
  const image = await saved();
  const want = Buffer.from(start);
  want.writeUInt16BE(0x040e, made.paletteOffset + 6);
  want.writeUInt16BE(checksum(want), 0x18e); // kept right, as every write keeps it
  assert.ok(image.equals(want), "other bytes than the colour's word and the checksum changed");
  await page.click("#undo");
  assert.ok((await saved()).equals(start));
  await page.check("#palette-grey");
});

test("raw tiles at an odd offset are drawn and written in place", async () => {
  const start = await saved();
  await page.fill("#raw-offset", "0x301");
  await page.fill("#raw-count", "2");
  await page.click("#raw-show");
  assert.match(await page.textContent("#block-title"), /Raw tiles at 0x0301/);
  assert.deepEqual(await page.$eval("#tiles", (c) => [c.width, c.height]), [16, 8]);
  await page.keyboard.press("c");
  await drawAt([[0, 0]]);
  await drawAt([[9, 7]]);
  const image = await saved();
  const want = Buffer.from(start);
  want[0x301] = (want[0x301] & 0x0f) | 0xc0;
  want[0x301 + 32 + 7 * 4] = (want[0x301 + 32 + 7 * 4] & 0xf0) | 0x0c;
  want.writeUInt16BE(checksum(want), 0x18e);
  assert.ok(image.equals(want), "other bytes than the two pixels' and the checksum changed");
  await page.click("#undo");
  await page.click("#undo");
  assert.ok((await saved()).equals(start));
  await selectOffset(made.blocks[0].offset);
});

test("BPS and IPS patches are saved and applied back; a patch for another image is refused", async () => {
  const start = await saved();
  assert.ok(start.equals(made.image));
  await selectOffset(made.blocks[5].offset);
  await page.keyboard.press("7");
  await drawAt([[0, 0], [30, 12]]);
  await page.click("#put-edit");
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("the edit"));
  const changed = await saved();
  const bps = await downloadOf(page, "#save-bps");
  const ips = await downloadOf(page, "#save-ips");
  assert.equal(bps.name, "game.bps");
  assert.ok(applyBps(made.image, bps.bytes).equals(changed), "the BPS patch does not give the changed image");
  assert.ok(applyIps(made.image, ips.bytes).equals(changed), "the IPS patch does not give the changed image");
  fs.writeFileSync(path.join(dir, "game.bps"), bps.bytes);
  fs.writeFileSync(path.join(dir, "game.ips"), ips.bytes);
  // Applied to the image as it is now: it is another image for the BPS patch.
  await page.setInputFiles("#apply-patch", path.join(dir, "game.bps"));
  await page.waitForFunction(() => document.querySelector("#error").textContent !== "");
  assert.match(await page.textContent("#error"), /"game.bps" cannot be applied: it was made for another image, of the same size but CRC32 0x[0-9A-F]{8}; the image open here has CRC32 0x[0-9A-F]{8}/);
  assert.ok((await saved()).equals(changed));
  await page.click("#undo");
  assert.ok((await saved()).equals(start));
  for (const name of ["game.bps", "game.ips"]) {
    await page.setInputFiles("#apply-patch", path.join(dir, name));
    await page.waitForFunction((n) => document.querySelector("#status").textContent.startsWith("applied: " + n), name);
    assert.equal(await page.textContent("#error"), "", "the refusal stayed after it was mended");
    assert.ok((await saved()).equals(changed), `${name} applied is not the changed image`);
    await page.click("#undo");
    assert.ok((await saved()).equals(start));
  }
});

test("the list's columns are --map's blocks, runs and references; sorted, searched, moved through", async () => {
  // One block that nothing refers to: its pointer cleared.
  const lonely = Buffer.from(made.image);
  lonely.writeUInt32BE(0, 0x210);
  lonely.writeUInt32BE(0, 0x204); // the second block of a run whose first is referred to: loaded with it
  fs.writeFileSync(path.join(dir, "lonely.bin"), lonely);
  await openImage("lonely.bin");
  const rows = await page.$$eval("#block-list li", (els) => els.map((e) => ({
    offset: Number.parseInt(e.querySelector(".off").textContent, 16), packed: Number(e.querySelector(".packed").textContent),
    decoded: Number(e.querySelector(".decoded").textContent), run: e.querySelector(".run").textContent,
    refs: Number(e.querySelector(".refs").textContent), hover: e.querySelector(".refs").title,
    none: e.classList.contains("unreferenced"),
  })));
  const regions = zembrik(["--map", "lonely.bin"], dir).map((l) => l.split(" ")).filter((f) => f[2] === "run" || f[2] === "block");
  assert.equal(rows.length, regions.reduce((n, f) => n + Number(f[4]), 0));
  for (const f of regions) {
    const [start, end] = [Number.parseInt(f[0], 16), Number.parseInt(f[1], 16)];
    const inside = rows.filter((r) => r.offset >= start && r.offset <= end);
    assert.equal(inside.length, Number(f[4]), f.join(" "));
    assert.equal(inside.reduce((n, r) => n + r.packed, 0), Number(f[6]), f.join(" "));
    assert.equal(inside.reduce((n, r) => n + r.decoded, 0), Number(f[8]), f.join(" "));
    inside.forEach((r, k) => assert.equal(r.run, inside.length > 1 ? `${k + 1} of ${inside.length}` : "alone"));
    const refs = f[9] === "references" ? f[10].split(",").map((x) => Number.parseInt(x, 16)) : [];
    const hovered = inside.flatMap((r) => (r.refs ? r.hover.replace("referred to at ", "").split(", ") : []))
      .map((x) => Number.parseInt(x, 16));
    assert.deepEqual(hovered, refs, f.join(" "));
    assert.equal(inside[0].refs, refs.filter((x) => zembrik(["--refs", "lonely.bin", hex(start)], dir)
      .includes("0x" + hex(x))).length);
    inside.forEach((r) => assert.equal(r.none, refs.length === 0, f.join(" ")));
  }
  assert.ok(rows.some((r) => r.none) && rows.some((r) => !r.none));
  // Sorted by packed size, largest first; searched.
  await page.click('#list-head .sort[data-key="packed"]');
  await page.click('#list-head .sort[data-key="packed"]');
  const packed = await page.$$eval("#block-list li .packed", (els) => els.map((e) => Number(e.textContent)));
  assert.deepEqual(packed, [...packed].sort((a, b) => b - a));
  await page.fill("#search", "of 3");
  await page.waitForFunction(() => document.querySelectorAll("#block-list li").length === 3);
  assert.equal(await page.textContent("#block-count"), `(3 of ${rows.length})`);
  await page.fill("#search", "unreferenced");
  await page.waitForFunction(() => document.querySelectorAll("#block-list li").length === 1);
  await page.fill("#search", "");
  await page.waitForFunction((n) => document.querySelectorAll("#block-list li").length === n, rows.length);
  // The keyboard follows the order shown.
  await page.click("#block-list li:first-child");
  await page.keyboard.press("ArrowDown");
  const second = await page.$eval("#block-list li:nth-child(2)", (e) => e.getAttribute("aria-selected"));
  assert.equal(second, "true");
  await page.keyboard.press("End");
  assert.equal(await page.$eval("#block-list li:last-child", (e) => e.getAttribute("aria-selected")), "true");
  await page.click('#list-head .sort[data-key="offset"]');
  await openImage("game.bin");
});

test("messages: the hint goes once followed, a sprite error clears when mended, no option named", async () => {
  assert.equal(await page.isHidden("#drop-hint"), true);
  await page.fill("#sprite-width", "3");
  await page.fill("#sprite-height", "2");
  await page.fill("#per-row", "16");
  await page.dispatchEvent("#per-row", "input");
  const said = await page.textContent("#error");
  assert.match(said, /"Tiles a row" \(16\) is not a multiple/);
  assert.doesNotMatch(said, /--/);
  await page.fill("#sprite-width", "2");
  await page.dispatchEvent("#sprite-width", "input");
  assert.equal(await page.textContent("#error"), "");
  await page.fill("#sprite-width", "0");
  await page.fill("#sprite-height", "0");
  await page.dispatchEvent("#sprite-height", "input");
  if (process.env.ZEMBRIK_EDITOR_SCREENSHOT) {
    await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
    await selectOffset(made.blocks[5].offset);
    await page.check("#grid");
    await page.fill("#zoom", "4");
    await page.dispatchEvent("#zoom", "input");
    await page.keyboard.press("e");
    await drawAt([[4, 4], [40, 4], [40, 12], [4, 12], [4, 4]]);
    await page.click("#tool-select");
    await page.check("#select-tiles");
    await drawAt([[66, 2], [76, 12]]);
    await page.click('#palette-edit button[aria-label="Edit colour 14"]');
    if (await page.isVisible("#restore-bar")) await page.click("#discard-edits");
    const box = await page.locator("#tiles").boundingBox();
    await page.mouse.move(box.x + 50, box.y + 30);
    await page.screenshot({ path: path.resolve(root, process.env.ZEMBRIK_EDITOR_SCREENSHOT) });
    await page.keyboard.press("Escape");
    await page.uncheck("#select-tiles");
    await page.click("#tool-pencil");
  }
});

test("a move with \"keep the old bytes\" ticked is --insert --move --keep-old's; without, --move's", async () => {
  const block = made.blocks[made.blocks.length - 1];
  const noise = Buffer.from(Array.from({ length: 2048 }, (_, i) => (i * 151 + 7) & 255));
  zembrik(["game.bin", hex(block.offset)], dir);
  const size = fs.readFileSync(path.join(dir, `game_${hex(block.offset)}.bin`)).length;
  fs.writeFileSync(path.join(dir, "noise.bin"), noise.subarray(0, size));
  await selectOffset(block.offset);
  for (const keep of [true, false]) {
    fs.copyFileSync(path.join(dir, "game.bin"), path.join(dir, "kept.bin"));
    const lines = zembrik(["--insert", "kept.bin", hex(block.offset), "noise.bin", "--move", ...(keep ? ["--keep-old"] : [])], dir);
    assert.ok(lines.some((l) => l.startsWith("moved to")), lines.join("; "));
    await page.setChecked("#keep-old", keep);
    await page.setInputFiles("#put-back-file", path.join(dir, "noise.bin"));
    await page.waitForFunction(() => document.querySelector("#status").textContent.includes("moved to"));
    assert.ok((await saved()).equals(fs.readFileSync(path.join(dir, "kept.bin"))), `keep the old bytes: ${keep}`);
    await page.click("#undo");
    await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
    await selectOffset(block.offset);
  }
  assert.ok((await saved()).equals(made.image));
});
