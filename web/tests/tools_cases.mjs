// The tile editor's tools in headless Chromium, on one screen (run by
// tools-wide.test.mjs at 1280 x 720 and tools-phone.test.mjs at 390 x 844):
// each tool drawn through the page's controls, put back, and the block read
// back from the saved image by the native tool and held to the pixels the
// tool should give; raw tiles read back from the saved image's bytes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  buildImage, checksum, decodedBy, downloadOf, drawAt, imageOf, launch, openIn, openPage, pictureOf, root, scratch,
  screens, tilesOf, zembrik,
} from "./support.mjs";

const hex = (v) => v.toString(16).toUpperCase().padStart(4, "0");

export function toolTests(screenName) {
  let browser, page, context, problems, dir, made, block;

  before(async () => {
    dir = scratch(`tools-${screenName}`);
    made = buildImage(dir);
    fs.writeFileSync(path.join(dir, "game.bin"), made.image);
    browser = await launch();
    ({ page, context, problems } = await openPage(browser, screens[screenName]));
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await openIn(page, path.join(dir, "game.bin"));
    block = made.blocks[5]; // 2048 bytes: 64 tiles, a picture of 128 x 32
  });

  after(async () => {
    if (browser) await browser.close();
  });

  const clickTool = (name) => page.getByRole("button", { name, exact: true }).click();
  async function showBlock() {
    await page.click(`#block-list li[title^="${hex(block.offset)} "]`);
    return pictureOf(decodedBy(dir, made.image, block.offset));
  }
  // Puts the edit back, reads the block where it went with the tool, and
  // takes the put-back and the edit back with Undo.
  async function putBackAndRead(strokes) {
    await page.click("#put-edit");
    await page.waitForFunction(() => document.querySelector("#status").textContent.includes("the edit"));
    const status = await page.textContent("#status");
    const moved = /moved to: 0x([0-9A-F]+)/.exec(status);
    const saved = (await downloadOf(page, "#save-image")).bytes;
    assert.equal(saved.readUInt16BE(0x18e), checksum(saved), "the header's checksum is wrong after the put-back");
    const tiles = decodedBy(dir, saved, moved ? Number.parseInt(moved[1], 16) : block.offset);
    for (let k = 0; k < strokes + 1; ++k) await page.click("#undo");
    assert.ok((await imageOf(page)).equals(made.image));
    return pictureOf(tiles);
  }
  const at = (pic, x, y) => pic.px[y * pic.w + x];
  const set = (pic, x, y, c) => { if (at(pic, x, y) < 16) pic.px[y * pic.w + x] = c; };
  const copyOf = (pic) => ({ ...pic, px: Uint8Array.from(pic.px) });
  function assertSame(got, want, what) {
    const diff = [];
    for (let i = 0; i < want.px.length && diff.length < 5; ++i) {
      if (got.px[i] !== want.px[i]) diff.push(`(${i % want.w}, ${Math.floor(i / want.w)}) ${got.px[i]} not ${want.px[i]}`);
    }
    assert.deepEqual(diff, [], `${what}: pixels differ`);
  }
  async function colour(c) {
    await page.locator("#tiles").focus();
    await page.keyboard.press(c.toString(16));
  }

  test(`${screenName}: Line, Rectangle (outline and filled) and Replace colour`, async () => {
    const start = await showBlock();
    const want = copyOf(start);
    await clickTool("Line");
    await colour(3);
    await drawAt(page, [[2, 3], [20, 3], [40, 3]]); // the end where the pointer lets go
    for (let x = 2; x <= 40; ++x) set(want, x, 3, 3);
    await clickTool("Rectangle");
    await colour(5);
    await drawAt(page, [[50, 10], [60, 20]]);
    for (let y = 10; y <= 20; ++y) for (let x = 50; x <= 60; ++x) if (y === 10 || y === 20 || x === 50 || x === 60) set(want, x, y, 5);
    await page.check("#rect-filled");
    await colour(6);
    await drawAt(page, [[70, 12], [74, 15]]);
    for (let y = 12; y <= 15; ++y) for (let x = 70; x <= 74; ++x) set(want, x, y, 6);
    await page.uncheck("#rect-filled");
    // Replace colour: every pixel of the clicked colour in the picture.
    await clickTool("Replace colour");
    await colour(9);
    const from = at(want, 100, 28);
    await drawAt(page, [[100, 28]]);
    for (let i = 0; i < want.px.length; ++i) if (want.px[i] === from) want.px[i] = 9;
    assert.match(await page.textContent("#fit"), /^block: (fits|needs a move)/);
    assertSame(await putBackAndRead(4), want, "line, rectangles, replace");
  });

  test(`${screenName}: Select, Copy, Paste, Cut, the flips, Rotate and moving the selection`, async () => {
    const start = await showBlock();
    let want = copyOf(start);
    await clickTool("Select");
    await page.check("#select-tiles");
    await drawAt(page, [[1, 1], [12, 5]]); // whole tiles: (0, 0) to (15, 7)
    assert.deepEqual(await page.evaluate(() => window.zembrikPage.state.sel), { x: 0, y: 0, w: 16, h: 8 });
    await clickTool("Copy");
    // Paste at a selection elsewhere: tiles (4, 2) and (5, 2).
    await drawAt(page, [[33, 17], [33, 17]]);
    await clickTool("Paste");
    for (let y = 0; y < 8; ++y) for (let x = 0; x < 16; ++x) set(want, 32 + x, 16 + y, at(start, x, y));
    assertSame(await putBackAndRead(1), want, "copy and paste");
    // Flip horizontally, then vertically, a selection of two tiles.
    want = copyOf(start);
    await drawAt(page, [[64, 8], [79, 15]]);
    await clickTool("Flip horizontally");
    for (let y = 8; y < 16; ++y) for (let x = 64; x < 80; ++x) set(want, x, y, at(start, 64 + 79 - x, y));
    const flipped = copyOf(want);
    await clickTool("Flip vertically");
    for (let y = 8; y < 16; ++y) for (let x = 64; x < 80; ++x) set(want, x, y, at(flipped, x, 8 + 15 - y));
    assertSame(await putBackAndRead(2), want, "the flips");
    // Rotate: a square of one tile a quarter turn clockwise; a rectangle refused.
    want = copyOf(start);
    await drawAt(page, [[0, 8], [15, 15]]);
    await clickTool("Rotate");
    assert.match(await page.textContent("#error"), /Rotate turns a square: the selection is 16 x 8 pixels/);
    await drawAt(page, [[8, 24], [8, 24]]);
    await clickTool("Rotate");
    for (let y = 0; y < 8; ++y) for (let x = 0; x < 8; ++x) set(want, 8 + x, 24 + y, at(start, 8 + y, 24 + 7 - x));
    assertSame(await putBackAndRead(1), want, "rotate");
    // Cut a tile to colour 0, then move a tile with the arrow keys (a tile
    // a press with whole tiles) and by dragging it.
    want = copyOf(start);
    await drawAt(page, [[16, 0], [16, 0]]);
    await clickTool("Cut");
    for (let y = 0; y < 8; ++y) for (let x = 16; x < 24; ++x) set(want, x, y, 0);
    await drawAt(page, [[40, 0], [40, 0]]);
    await page.locator("#tiles").focus();
    await page.keyboard.press("ArrowDown");
    for (let y = 0; y < 8; ++y) for (let x = 40; x < 48; ++x) set(want, x, y, 0);
    for (let y = 0; y < 8; ++y) for (let x = 40; x < 48; ++x) set(want, x, 8 + y, at(start, x, y));
    assert.deepEqual(await page.evaluate(() => window.zembrikPage.state.sel), { x: 40, y: 8, w: 8, h: 8 });
    await page.uncheck("#select-tiles");
    await drawAt(page, [[44, 12], [60, 12]]); // the selected tile dragged 16 pixels right
    const before = copyOf(want);
    for (let y = 8; y < 16; ++y) for (let x = 40; x < 48; ++x) set(want, x, y, 0);
    for (let y = 8; y < 16; ++y) for (let x = 40; x < 48; ++x) set(want, x + 16, y, at(before, x, y));
    assertSame(await putBackAndRead(3), want, "cut and moves");
    await page.keyboard.press("Escape");
    await clickTool("Pencil");
  });

  test(`${screenName}: Remap colours swaps two indices and the palette, the look unchanged`, async () => {
    const start = await showBlock();
    await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
    const looks = () => page.evaluate(() => {
      const c = document.querySelector("#tiles");
      return Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data);
    });
    const was = await looks();
    await colour(2);
    await page.selectOption("#remap-with", "7");
    await clickTool("Remap colours");
    assert.deepEqual(await looks(), was, "the picture's look changed");
    const want = copyOf(start);
    for (let i = 0; i < want.px.length; ++i) want.px[i] = want.px[i] === 2 ? 7 : want.px[i] === 7 ? 2 : want.px[i];
    const words = await page.evaluate(() => Array.from(window.zembrikPage.state.paletteWords));
    const image = made.image;
    assert.deepEqual(words.slice(4, 6), Array.from(image.subarray(made.paletteOffset + 14, made.paletteOffset + 16)));
    assert.deepEqual(words.slice(14, 16), Array.from(image.subarray(made.paletteOffset + 4, made.paletteOffset + 6)));
    assertSame(await putBackAndRead(1), want, "remap");
    await page.click("#palette-discard");
    await page.check("#palette-grey");
  });

  test(`${screenName}: the colours are one radio group named with their colours; the keyboard draws`, async () => {
    const start = await showBlock();
    await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
    const names = await page.$$eval("#colours [role=radio]", (els) => els.map((e) => e.getAttribute("aria-label")));
    const line = zembrik(["--palettes", "game.bin"], dir).find((l) => l.startsWith("0x" + hex(made.paletteOffset)));
    const wordsOf = line.split(" ").slice(1, 17).map((w) => Number.parseInt(w, 16));
    const digit = (v) => (v & 0xe).toString(16).toUpperCase().repeat(2);
    assert.deepEqual(names, wordsOf.map((w, i) => `Colour ${i}, #${digit(w)}${digit(w >> 4)}${digit(w >> 8)}`));
    assert.equal(await page.getAttribute("#colours", "role"), "radiogroup");
    // One tab stop, the checked colour; the arrow keys move and choose.
    await colour(4);
    await page.locator('#colours [aria-checked="true"]').focus();
    assert.deepEqual(await page.$$eval("#colours [role=radio]", (els) => els.filter((e) => e.tabIndex === 0).length), 1);
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label").split(",")[0]), "Colour 6");
    assert.equal(await page.evaluate(() => window.zembrikPage.state.colour), 6);
    // The picture takes the focus; the arrows move the cursor, Space draws.
    await page.locator("#tiles").focus();
    await page.keyboard.press("b");
    for (const key of ["Home", "ArrowRight", "ArrowRight", "ArrowDown"]) await page.keyboard.press(key);
    await page.keyboard.press(" ");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press(" ");
    const want = copyOf(start);
    set(want, 2, 1, 6);
    set(want, 3, 1, 6);
    // Shift+arrows select from the cursor.
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("Shift+ArrowDown");
    assert.deepEqual(await page.evaluate(() => window.zembrikPage.state.sel), { x: 3, y: 1, w: 2, h: 2 });
    await page.keyboard.press("Escape");
    assertSame(await putBackAndRead(2), want, "keyboard drawing");
    await page.check("#palette-grey");
  });

  test(`${screenName}: the single-tile pane shows the tile under the pointer at 16x and is drawn on`, async () => {
    const start = await showBlock();
    await page.locator("#tiles").scrollIntoViewIfNeeded();
    const box = await page.locator("#tiles").boundingBox();
    const zoom = box.width / 128;
    await page.mouse.move(box.x + (3 * 8 + 2.5) * zoom, box.y + (8 + 2.5) * zoom); // tile 19
    assert.equal(await page.textContent("#pane-name"), "tile 19");
    const pane = await page.locator("#tile-pane").boundingBox();
    assert.ok(pane.width >= 128, `the pane is ${pane.width} pixels wide`);
    await colour(12);
    await page.keyboard.press("b");
    await drawAt(page, [[1, 6]], "#tile-pane");
    const want = copyOf(start);
    set(want, 24 + 1, 8 + 6, 12);
    assertSame(await putBackAndRead(1), want, "the pane");
  });

  test(`${screenName}: raw tiles move by a byte, a tile, a row and a page; Go to offset`, async () => {
    await page.fill("#raw-offset", "0x400");
    await page.fill("#raw-count", "32");
    await page.click("#raw-show");
    const offset = () => page.evaluate(() => window.zembrikPage.state.view.offset);
    const steps = [["Next byte", 0x401], ["Next tile", 0x421], ["Next row", 0x621], ["Next page", 0xa21],
      ["Previous page", 0x621], ["Previous row", 0x421], ["Previous tile", 0x401], ["Previous byte", 0x400]];
    for (const [name, want] of steps) {
      await page.getByRole("button", { name, exact: true }).click();
      assert.equal(await offset(), want, name);
      assert.match(await page.textContent("#block-title"), new RegExp(`Raw tiles at 0x${hex(want)}`));
    }
    await page.locator("#tiles").focus();
    for (const [key, want] of [["Alt+ArrowRight", 0x401], ["Control+ArrowRight", 0x421], ["Control+ArrowDown", 0x621],
      ["PageDown", 0xa21], ["PageUp", 0x621]]) {
      await page.keyboard.press(key);
      assert.equal(await offset(), want, key);
    }
    await page.getByRole("button", { name: "Go to offset" }).click();
    assert.equal(await page.evaluate(() => document.activeElement.id), "raw-offset");
    await page.keyboard.type("0x1001");
    await page.keyboard.press("Enter");
    assert.equal(await offset(), 0x1001);
    // A tool on raw tiles: its bytes in the saved image.
    await clickTool("Rectangle");
    await page.check("#rect-filled");
    await colour(10);
    await drawAt(page, [[0, 0], [3, 1]]);
    await page.uncheck("#rect-filled");
    const saved = (await downloadOf(page, "#save-image")).bytes;
    const pic = pictureOf(made.image.subarray(0x1001, 0x1001 + 32 * 32));
    for (let y = 0; y <= 1; ++y) for (let x = 0; x <= 3; ++x) set(pic, x, y, 10);
    const want = Buffer.from(made.image);
    tilesOf(pic).copy(want, 0x1001);
    want.writeUInt16BE(checksum(want), 0x18e);
    assert.ok(saved.equals(want), "the raw tiles' bytes differ");
    await page.click("#undo");
    await clickTool("Pencil");
    assert.ok((await imageOf(page)).equals(made.image));
  });

  test(`${screenName}: a copy goes between images opened one after the other, and through the system's clipboard`, async () => {
    const start = await showBlock();
    await clickTool("Select");
    await page.check("#select-tiles");
    await drawAt(page, [[0, 0], [7, 7]]);
    await clickTool("Copy");
    // The system's clipboard holds the selection as a PNG of its colours.
    const png = await page.evaluate(async () => {
      await window.zembrikPage.state.clipboardWritten;
      const items = await navigator.clipboard.read();
      const item = items.find((i) => i.types.includes("image/png"));
      if (!item) return null;
      const bitmap = await createImageBitmap(await item.getType("image/png"));
      return [bitmap.width, bitmap.height];
    });
    assert.deepEqual(png, [8, 8]);
    // Another image (the same bytes under another name, one block moved
    // off by the test): the copy pastes into its block.
    const other = Buffer.from(made.image);
    other.write("ANOTHER", 0x150, "latin1");
    other.writeUInt16BE(checksum(other), 0x18e);
    fs.writeFileSync(path.join(dir, "other.bin"), other);
    await openIn(page, path.join(dir, "other.bin"));
    await page.click(`#block-list li[title^="${hex(made.blocks[9].offset)} "]`);
    const target = pictureOf(decodedBy(dir, other, made.blocks[9].offset));
    await drawAt(page, [[8, 0], [8, 0]]);
    await clickTool("Paste");
    const tiles = await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles));
    for (let y = 0; y < 8; ++y) for (let x = 0; x < 8; ++x) set(target, 8 + x, y, at(start, x, y));
    assertSame(pictureOf(Buffer.from(tiles)), target, "the paste into another image");
    // A picture copied in another program (here: put on the clipboard by
    // the test) is pasted by its colours.
    await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 2; c.height = 1;
      const rgba = window.zembrikPage.state.rgba;
      const data = new ImageData(new Uint8ClampedArray([...rgba.subarray(4 * 9, 4 * 9 + 4), ...rgba.subarray(4 * 11, 4 * 11 + 4)]), 2, 1);
      c.getContext("2d").putImageData(data, 0, 0);
      const blob = await new Promise((done) => c.toBlob(done, "image/png"));
      await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
      window.zembrikPage.state.ownCopy = false;
    });
    await page.uncheck("#select-tiles");
    await drawAt(page, [[40, 10], [40, 10]]);
    await page.locator("#tiles").focus();
    await page.keyboard.press("Control+v");
    await page.waitForFunction(() => window.zembrikPage.state.edit &&
      window.zembrikPage.state.undoStack.length === 2);
    set(target, 40, 10, 9);
    set(target, 41, 10, 11);
    const after = await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles));
    assertSame(pictureOf(Buffer.from(after)), target, "the system's picture pasted");
    await page.click("#undo");
    await page.click("#undo");
    await page.keyboard.press("Escape");
    await clickTool("Pencil");
    await openIn(page, path.join(dir, "game.bin"));
  });

  test(`${screenName}: a finger draws, two fingers scroll and zoom and draw nothing; the picture stays put`, async () => {
    const start = await showBlock();
    await page.locator("#tiles").scrollIntoViewIfNeeded();
    await colour(4);
    await page.keyboard.press("b");
    const was = await page.locator("#tiles").boundingBox();
    const zoom = was.width / 128;
    const point = (x, y, id = 0) => ({ x: was.x + (x + 0.5) * zoom, y: was.y + (y + 0.5) * zoom, id });
    const cdp = await context.newCDPSession(page);
    const touch = (type, touchPoints) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints });
    await touch("touchStart", [point(10, 10)]);
    for (let x = 12; x <= 20; x += 2) await touch("touchMove", [point(x, 10)]);
    await touch("touchEnd", []);
    const want = copyOf(start);
    for (let x = 10; x <= 20; ++x) set(want, x, 10, 4);
    assert.deepEqual(await page.locator("#tiles").boundingBox(), was, "the picture moved after a stroke");
    // Two fingers: a pinch apart zooms in, and nothing is drawn.
    const drawn = await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles));
    await touch("touchStart", [point(30, 20, 1)]);
    await touch("touchStart", [point(30, 20, 1), point(40, 20, 2)]);
    await touch("touchMove", [point(26, 20, 1), point(44, 20, 2)]);
    await touch("touchMove", [point(20, 20, 1), point(52, 20, 2)]);
    await touch("touchEnd", []);
    assert.deepEqual(await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles)), drawn,
      "two fingers drew");
    assert.ok(Number(await page.inputValue("#zoom")) > Math.round(zoom), "two fingers apart did not zoom in");
    await page.fill("#zoom", String(Math.round(zoom)));
    await page.dispatchEvent("#zoom", "input");
    assertSame(await putBackAndRead(1), want, "touch drawing");
  });

  test(`${screenName}: nothing spills out of the screen and the picture's box`, async () => {
    await showBlock();
    const width = screens[screenName].viewport.width;
    const size = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
    assert.ok(size[0] <= width, `the page is ${size[0]} pixels wide on a screen of ${width}`);
    const list = await page.locator("#block-scroll").boundingBox();
    assert.ok(list.width >= 300 && list.height >= 150, `the list is ${list.width} x ${list.height}`);
    const canvas = await page.locator("#tiles").boundingBox(), boxed = await page.locator("#canvas-box").boundingBox();
    assert.ok(canvas.x >= boxed.x && canvas.x + canvas.width <= boxed.x + boxed.width,
      `the picture (${canvas.x}, ${canvas.width}) spills out of its box (${boxed.x}, ${boxed.width})`);
    if (width < 800) {
      assert.ok(list.y + list.height <= canvas.y, "the list is not above the editor");
      assert.ok(canvas.width >= boxed.width / 2, "the picture's zoom does not fit the width");
    }
    assert.deepEqual(problems, []);
    if (process.env.ZEMBRIK_PHONE_SCREENSHOT && screenName === "phone") {
      await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
      await page.evaluate(() => document.querySelector("#tools").scrollIntoView());
      await page.screenshot({ path: path.resolve(root, process.env.ZEMBRIK_PHONE_SCREENSHOT) });
      await page.check("#palette-grey");
    }
  });

  return () => ({ page, context });
}
