// The page remembers each image in the browser's storage: the palette, the
// view, the layout and the zoom at once, the unsaved edits offered back
// after a reload (Restore edits, Discard edits); the bytes checked against
// the native tool's reading of the image saved.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { buildImage, decodedBy, downloadOf, drawAt, imageOf, launch, openIn, openPage, scratch } from "./support.mjs";

let browser, page, dir, made;
const hex = (v) => v.toString(16).toUpperCase().padStart(4, "0");

before(async () => {
  dir = scratch("memory");
  made = buildImage(dir);
  fs.writeFileSync(path.join(dir, "game.bin"), made.image);
  browser = await launch();
  ({ page } = await openPage(browser));
});

after(async () => {
  if (browser) await browser.close();
});

const remembered = () => page.waitForFunction(() => !window.zembrikPage.state.rememberPending);
async function reload() {
  await page.reload();
  await page.waitForSelector("body[data-ready=true]");
  await openIn(page, path.join(dir, "game.bin"));
}

test("the choices come back at once, the unsaved edits when asked", async () => {
  await openIn(page, path.join(dir, "game.bin"));
  assert.equal(await page.isHidden("#restore-bar"), true);
  const block = made.blocks[9];
  await page.click(`#block-list li[title^="${hex(block.offset)} "]`);
  await page.click(`#found-palettes button[aria-label^="Palette at 0x${hex(made.paletteOffset)}"]`);
  await page.fill("#zoom", "5");
  await page.dispatchEvent("#zoom", "input");
  await page.locator("#tiles").focus();
  await page.keyboard.press("7");
  await drawAt(page, [[3, 3], [9, 3]]); // drawn on the block, not put back
  const tiles = Buffer.from(await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles)));
  // And a change to the image: raw tiles drawn on.
  await page.fill("#raw-offset", "0x3000");
  await page.fill("#raw-count", "4");
  await page.click("#raw-show");
  await drawAt(page, [[1, 1]]);
  const image = await imageOf(page);
  assert.ok(!image.equals(made.image));
  await page.click(`#block-list li[title^="${hex(block.offset)} "]`);
  await remembered();
  await reload();
  assert.equal(await page.inputValue("#zoom"), "5");
  assert.equal(await page.isChecked("#palette-offset-choice"), true);
  assert.equal(await page.evaluate(() => window.zembrikPage.state.paletteOffset), made.paletteOffset);
  assert.match(await page.textContent("#block-title"), new RegExp(`^Block at 0x${hex(block.offset)}`));
  // The edits are offered, not yet taken.
  assert.equal(await page.isVisible("#restore-bar"), true);
  assert.match(await page.textContent("#restore-text"), /changes to the image and tiles drawn on the block at 0x/);
  assert.ok((await imageOf(page)).equals(made.image));
  await page.getByRole("button", { name: "Restore edits" }).click();
  assert.ok((await imageOf(page)).equals(image), "the image's changes did not come back");
  assert.ok(Buffer.from(await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles))).equals(tiles));
  // Put back, saved: the tool reads the drawn tiles from the saved image.
  await page.click("#put-edit");
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("the edit"));
  const moved = /moved to: 0x([0-9A-F]+)/.exec(await page.textContent("#status"));
  const saved = (await downloadOf(page, "#save-image")).bytes;
  assert.ok(decodedBy(dir, saved, moved ? Number.parseInt(moved[1], 16) : block.offset).equals(tiles));
  assert.ok(saved.subarray(0x3000, 0x3080).equals(image.subarray(0x3000, 0x3080)));
  // Discarded: a reload offers nothing, the image as it is on disk.
  await remembered();
  await reload();
  await page.getByRole("button", { name: "Discard edits" }).click();
  assert.equal(await page.isHidden("#restore-bar"), true);
  await reload();
  assert.equal(await page.isHidden("#restore-bar"), true);
  assert.ok((await imageOf(page)).equals(made.image));
  // Nothing of it left the page: the storage is the browser's own.
  const keys = await page.evaluate(() => Object.keys(localStorage));
  assert.ok(keys.length === 1 && keys[0].startsWith("zembrik.image."), keys.join(" "));
});
