// The page's faults that a ROM hacker met, each against the native tool:
// the search by offset and by reference, the picture that must not move
// under the pen, an unwritten palette edit across image changes, redo of a
// moved block, the colour boxes before a colour is chosen, the undo memory
// of raw strokes, an image with no block; the header's checksum after every
// write, an applied patch that leaves nothing, a failed patch's memory.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  bpsAction, bpsOffset, bpsPatch, buildImage, checksum, drawAt, imageOf, launch, openIn, openPage, scratch, zembrik,
} from "./support.mjs";

let browser, page, problems, dir, made;
const hex = (v) => v.toString(16).toUpperCase().padStart(4, "0");

before(async () => {
  dir = scratch("faults");
  made = buildImage(dir);
  fs.writeFileSync(path.join(dir, "game.bin"), made.image);
  browser = await launch();
  ({ page, problems } = await openPage(browser));
  await openIn(page, path.join(dir, "game.bin"));
});

after(async () => {
  if (browser) await browser.close();
});

const listed = () => page.$$eval("#block-list li .off", (els) => els.map((e) => Number.parseInt(e.textContent, 16)));
async function search(text) {
  await page.fill("#search", text);
  await page.waitForTimeout(120);
  await page.waitForFunction(() => !window.zembrikPage.state.searchPending);
  return listed();
}
const selectedOffset = () => page.evaluate(() => {
  const s = window.zembrikPage.state;
  return s.selected >= 0 ? s.hits[s.selected].offset : -1;
});

test("the search finds offsets with the letters A-F in any case and references as --map prints them", async () => {
  const lettered = made.blocks.find((b) => /[A-F]/.test(hex(b.offset)));
  assert.ok(lettered, "the test image should hold a block whose offset has a letter");
  for (const text of [hex(lettered.offset), "0x" + hex(lettered.offset), hex(lettered.offset).toLowerCase(),
    "0x" + hex(lettered.offset).toLowerCase(), "$" + hex(lettered.offset)]) {
    assert.ok((await search(text)).includes(lettered.offset), `"${text}" does not find 0x${hex(lettered.offset)}`);
  }
  // References as --map prints them: six digits, with and without 0x.
  const map = zembrik(["--map", "game.bin"], dir).map((l) => l.split(" ")).filter((f) => f[9] === "references");
  try {
    const [start, end, , , , , , , , , refs] = map[0];
    const inRun = (offsets) => offsets.filter((o) => o >= Number.parseInt(start, 16) && o <= Number.parseInt(end, 16));
    for (const ref of refs.split(",")) {
      for (const text of [ref.replace(/^0x/, ""), ref]) {
        assert.equal(inRun(await search(text)).length, 1, `"${text}" does not find its block in ${start}-${end}`);
      }
    }
  } finally {
    await search("");
  }
});

test("the picture stays where it is under the pen: nothing around it moves while drawing", async () => {
  for (const block of [made.blocks[4], made.blocks[1]]) {
    await page.click(`#block-list li[title^="${hex(block.offset)} "]`);
    const was = await page.locator("#tiles").boundingBox();
    await page.keyboard.press("5");
    await drawAt(page, [[2, 2], [6, 2]]);
    assert.deepEqual(await page.locator("#tiles").boundingBox(), was, "the picture moved after the first stroke");
    await drawAt(page, [[3, 3]]);
    assert.deepEqual(await page.locator("#tiles").boundingBox(), was, "the picture moved after the second stroke");
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+z");
  }
});

test("an unwritten palette edit outlives a change to the image, until written or discarded", async () => {
  const start = await imageOf(page);
  await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
  await page.click('#palette-edit button[aria-label="Edit colour 3"]');
  await page.fill("#red", "7");
  await page.fill("#green", "0");
  await page.fill("#blue", "2");
  // A change to the image elsewhere: a raw stroke far from the palette.
  await page.fill("#raw-offset", "0x2000");
  await page.fill("#raw-count", "1");
  await page.click("#raw-show");
  await page.keyboard.press("1");
  await drawAt(page, [[0, 0]]);
  const words = await page.evaluate(() => Array.from(window.zembrikPage.state.paletteWords));
  assert.equal((words[6] << 8) | words[7], 0x040e, "the edited colour was thrown away by the image's change");
  assert.equal(await page.isDisabled("#palette-write"), false);
  assert.match(await page.textContent("#palette-note"), /not yet written into the image/);
  await page.click("#palette-write");
  const image = await imageOf(page);
  assert.equal(image.readUInt16BE(made.paletteOffset + 6), 0x040e);
  // Discarded: the palette as the image holds it.
  await page.click('#palette-edit button[aria-label="Edit colour 4"]');
  await page.fill("#red", "1");
  await page.click("#palette-discard");
  const back = await page.evaluate(() => Array.from(window.zembrikPage.state.paletteWords));
  assert.deepEqual(back, Array.from(image.subarray(made.paletteOffset, made.paletteOffset + 32)));
  while (!(await page.isDisabled("#undo"))) await page.click("#undo");
  assert.ok((await imageOf(page)).equals(start));
  await page.check("#palette-grey");
});

test("redo of a put-back that moved the block selects the moved block, as the put-back did", async () => {
  const block = made.blocks[made.blocks.length - 1];
  await page.click(`#block-list li[title^="${hex(block.offset)} "]`);
  zembrik(["game.bin", hex(block.offset)], dir);
  const size = fs.readFileSync(path.join(dir, `game_${hex(block.offset)}.bin`)).length;
  const noise = Buffer.from(Array.from({ length: size }, (_, i) => (i * 151 + 7) & 255));
  fs.writeFileSync(path.join(dir, "noise.bin"), noise);
  await page.setInputFiles("#put-back-file", path.join(dir, "noise.bin"));
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("moved to"));
  const moved = Number.parseInt(/moved to: 0x([0-9A-F]+)/.exec(await page.textContent("#status"))[1], 16);
  assert.equal(await selectedOffset(), moved);
  await page.click("#undo");
  assert.equal(await selectedOffset(), block.offset);
  await page.click("#redo");
  assert.equal(await selectedOffset(), moved, "redo selected another block than the moved one");
  await page.click("#undo");
});

test("the Red, Green and Blue boxes are hidden until a colour is chosen, and then change it", async () => {
  const fresh = await openPage(browser);
  assert.equal(await fresh.page.isHidden("#red"), true);
  assert.equal(await fresh.page.isHidden("#colour-controls"), true);
  await fresh.page.click('#palette-edit button[aria-label="Edit colour 2"]');
  assert.equal(await fresh.page.isVisible("#red"), true);
  await fresh.page.fill("#red", "7");
  const words = await fresh.page.evaluate(() => Array.from(window.zembrikPage.state.paletteWords));
  assert.equal(((words[4] << 8) | words[5]) & 0xe, 0xe);
  await fresh.context.close();
});

test("a raw stroke keeps only the bytes it changed for undo", async () => {
  await page.fill("#raw-offset", "0x1000");
  await page.fill("#raw-count", "64");
  await page.click("#raw-show");
  const start = await imageOf(page);
  await page.keyboard.press("9");
  for (let k = 0; k < 5; ++k) await drawAt(page, [[k, 1], [k + 8, 9]]);
  // The bytes the undo stack holds that nothing else does.
  const held = await page.evaluate(() => {
    const s = window.zembrikPage.state;
    let n = 0;
    for (const entry of s.undoStack) {
      for (const v of Object.values(entry)) if (v instanceof Uint8Array && v !== s.original) n += v.length;
    }
    return n;
  });
  assert.ok(held < 4096, `the undo stack holds ${held} bytes for 5 raw strokes`);
  const drawn = await imageOf(page);
  assert.ok(!drawn.equals(start));
  assert.equal(drawn.readUInt16BE(0x18e), checksum(drawn), "a raw stroke left the header's checksum wrong");
  for (let k = 0; k < 5; ++k) await page.click("#undo");
  assert.ok((await imageOf(page)).equals(start));
  for (let k = 0; k < 5; ++k) await page.click("#redo");
  assert.ok((await imageOf(page)).equals(drawn));
  for (let k = 0; k < 5; ++k) await page.click("#undo");
});

test("an image with no block opens all the same: raw tiles, palettes and patches work", async () => {
  const text = Buffer.from("no blocks in here, only words\n".repeat(40));
  fs.writeFileSync(path.join(dir, "notes.txt"), text);
  await openIn(page, path.join(dir, "notes.txt"));
  assert.match(await page.textContent("#status"), /no block was found/);
  assert.equal(await page.textContent("#error"), "");
  assert.equal(await page.$$eval("#block-list li", (els) => els.length), 0);
  await page.fill("#raw-offset", "0");
  await page.fill("#raw-count", "2");
  await page.click("#raw-show");
  assert.deepEqual(await page.$eval("#tiles", (c) => [c.width, c.height]), [16, 8]);
  await page.keyboard.press("f");
  await drawAt(page, [[0, 0]]);
  const image = await imageOf(page);
  assert.equal(image[0] >> 4, 15);
  assert.ok(image.subarray(1).equals(text.subarray(1)));
  await openIn(page, path.join(dir, "game.bin"));
  assert.deepEqual(problems, []);
});

test("every write keeps the header's checksum right: a palette written back, an applied patch", async () => {
  const start = await imageOf(page);
  assert.equal(start.readUInt16BE(0x18e), checksum(start));
  await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
  await page.click('#palette-edit button[aria-label="Edit colour 1"]');
  await page.fill("#green", "7");
  await page.click("#palette-write");
  const written = await imageOf(page);
  assert.equal(written.readUInt16BE(0x18e), checksum(written), "the palette written back left the checksum wrong");
  await page.click("#undo");
  await page.check("#palette-grey");
  // An IPS patch of one byte that leaves the checksum as it was: the
  // command's --apply gives its bytes, the page sets the checksum right.
  const ips = Buffer.concat([Buffer.from("PATCH"), Buffer.from([0, 0x10, 0x00, 0, 1, 0x5a]), Buffer.from("EOF")]);
  fs.writeFileSync(path.join(dir, "one.ips"), ips);
  fs.writeFileSync(path.join(dir, "before.bin"), start);
  zembrik(["--apply", "one.ips", "before.bin", "after.bin"], dir);
  const want = fs.readFileSync(path.join(dir, "after.bin"));
  assert.notEqual(want.readUInt16BE(0x18e), checksum(want));
  want.writeUInt16BE(checksum(want), 0x18e);
  await page.setInputFiles("#apply-patch", path.join(dir, "one.ips"));
  await page.waitForFunction(() => document.querySelector("#status").textContent.startsWith("applied: one.ips"));
  assert.match(await page.textContent("#status"), /the header's checksum, which the patch left wrong, set to 0x/);
  assert.ok((await imageOf(page)).equals(want));
  await page.click("#undo");
  assert.ok((await imageOf(page)).equals(start));
});

test("a patch that leaves 0 bytes is refused as Open refuses an empty file; a failed patch's memory is given back", async () => {
  const start = await imageOf(page);
  fs.writeFileSync(path.join(dir, "empty.bps"), bpsPatch(start, 0, Buffer.alloc(0), 0));
  await page.setInputFiles("#apply-patch", path.join(dir, "empty.bps"));
  await page.waitForFunction(() => document.querySelector("#error").textContent !== "");
  assert.match(await page.textContent("#error"),
    /^"empty.bps" cannot be applied: it leaves an image of 0 bytes, and an empty file is no game image. Nothing was changed.$/);
  assert.ok((await imageOf(page)).equals(start));
  // 64 MiB made from one byte, with a wrong CRC32 for its target: refused
  // after it was made. The page's module keeps the memory it had.
  const big = 64 << 20;
  const actions = Buffer.concat([bpsAction(1, 1), Buffer.from([7]), bpsAction(3, big - 1), bpsOffset(0)]);
  fs.writeFileSync(path.join(dir, "big.bps"), bpsPatch(start, big, actions, 1234));
  const memory = () => page.evaluate(() => window.zembrikPage.state.wasm.HEAPU8.length);
  const before = await memory();
  await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
  await page.setInputFiles("#apply-patch", path.join(dir, "big.bps"));
  await page.waitForFunction(() => document.querySelector("#error").textContent !== "");
  assert.match(await page.textContent("#error"), /"big.bps" cannot be applied: the patched image's CRC32 is/);
  assert.ok((await memory()) < before + (1 << 20), `the page's memory grew from ${before} to ${await memory()} bytes`);
  assert.ok((await imageOf(page)).equals(start));
  await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
});

test("a large image is mapped in a worker, the progress shown, its list the tool's", async () => {
  const big = buildImage(dir, 3 << 20);
  fs.writeFileSync(path.join(dir, "big.bin"), big.image);
  await page.evaluate(() => {
    window.openingSeen = false;
    new MutationObserver(() => {
      if (!document.querySelector("#opening").hidden) {
        window.openingSeen = document.querySelector("#opening-text").textContent;
      }
    }).observe(document.querySelector("#opening"), { attributes: true });
  });
  await openIn(page, path.join(dir, "big.bin"));
  assert.match(await page.evaluate(() => window.openingSeen), /^opening "big.bin" \(3.0 MiB\): mapping its blocks/);
  assert.equal(await page.isHidden("#opening"), true);
  assert.equal(await page.evaluate(() => window.zembrikPage.state.timings.inWorker), true, "not mapped in a worker");
  assert.deepEqual(await page.$$eval("#block-list li", (els) => els.map((e) => e.title)), zembrik(["--scan", "big.bin"], dir));
  await openIn(page, path.join(dir, "game.bin"));
});
