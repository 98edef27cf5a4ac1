// The screen of a save state in the page, against the native tool on the
// same files: its pixels equal `zembrik --screen`'s PNG, the answer under
// the pointer equals what `zembrik --find IMAGE STATE` says of the tile,
// a click opens the block with the tile's palette line, the list marks the
// blocks on the screen, the screen is drawn again after a stroke and a
// put-back with the edited tiles (held to --screen of a state holding them),
// and refusals are the command's words. Run at 1280 x 720 and 390 x 844
// (screen-wide.test.mjs, screen-phone.test.mjs). The states are the tests'
// own (state_writer.mjs), of the test image's own tiles.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  buildImage, checksum, decodedBy, launch, openIn, openPage, readIndexedPng, root, scratch, screens, zembrik,
  zembrikFails, drawAt, imageOf,
} from "./support.mjs";
import { flipTile, patternTile, scene, writeBlastEm, writeGst } from "./state_writer.mjs";

const hex = (v) => v.toString(16).toUpperCase().padStart(4, "0");
const RawAt = 0x3f000;

export function screenTests(screenName) {
  let browser, page, problems, dir, made, memory, places, found, decoded;

  before(async () => {
    dir = scratch(`screen-${screenName}`);
    made = buildImage(dir);
    // Tiles that lie unpacked in the image (as fonts do in games), in its padding.
    const raw = Buffer.concat(Array.from({ length: 8 }, (_, k) => patternTile(k)));
    raw.copy(made.image, RawAt);
    made.image.writeUInt16BE(checksum(made.image), 0x18e);
    fs.writeFileSync(path.join(dir, "game.bin"), made.image);
    decoded = new Map(made.blocks.map((b) => [b.offset, decodedBy(dir, made.image, b.offset)]));
    // The last file's first block: a run of its own, loaded flipped.
    const flipped = made.blocks.find((b, i) => i > 0 && made.blocks[i - 1].offset + made.blocks[i - 1].length !== b.offset &&
      b.offset > made.blocks[made.blocks.length - 1].offset - 0x2000) || made.blocks[made.blocks.length - 1];
    ({ memory, places } = scene(decoded.get(made.blocks[0].offset), decoded.get(flipped.offset), raw,
      decoded.get(made.blocks[1].offset)));
    fs.writeFileSync(path.join(dir, "scene.gs0"), writeGst(memory));
    found = findSources(zembrik(["--find", "game.bin", "scene.gs0"], dir));
    browser = await launch();
    ({ page, problems } = await openPage(browser, screens[screenName]));
    await openIn(page, path.join(dir, "game.bin"));
    await openState(path.join(dir, "scene.gs0"));
  });

  after(async () => {
    if (browser) await browser.close();
  });

  async function openState(file) {
    await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
    await page.setInputFiles("#open-state", file);
    // Opened (and traced, with an image open), or refused.
    await page.waitForFunction(() => {
      const status = document.querySelector("#status").textContent;
      return document.querySelector("#error").textContent !== "" || status.includes("traced") ||
        (status.startsWith("opened save state: ") && !window.zembrikPage.state.image);
    });
  }

  // The screen's pixels on the page (RGB), and those of `zembrik --screen`.
  async function screenPixels() {
    return Buffer.from(await page.evaluate(() => {
      const c = document.querySelector("#screen");
      const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let text = "";
      for (let i = 0; i < px.length; i += 4) text += String.fromCharCode(px[i], px[i + 1], px[i + 2]);
      return btoa(text);
    }), "base64");
  }
  function toolScreen(stateBytes, name = "probe.gs0") {
    fs.writeFileSync(path.join(dir, name), stateBytes);
    zembrik(["--screen", name, "probe.screen.png"], dir);
    const png = readIndexedPng(fs.readFileSync(path.join(dir, "probe.screen.png")));
    const out = Buffer.alloc(png.width * png.height * 3);
    png.pixels.forEach((p, i) => Buffer.from(png.palette[p]).copy(out, 3 * i));
    return out;
  }

  // The answer under the pointer at screen pixel p.
  async function pointAt(p) {
    await page.locator("#screen").scrollIntoViewIfNeeded();
    const box = await page.locator("#screen").boundingBox();
    const zoom = box.width / 320;
    await page.mouse.move(box.x + (p.x + 0.5) * zoom, box.y + (p.y + 0.5) * zoom);
    return (await page.getByRole("status", { name: "Tile under the pointer" }).textContent());
  }
  async function clickAt(p) {
    await page.locator("#screen").scrollIntoViewIfNeeded();
    const box = await page.locator("#screen").boundingBox();
    const zoom = box.width / 320;
    const at = [box.x + (p.x + 0.5) * zoom, box.y + (p.y + 0.5) * zoom];
    if (screenName === "phone") await page.touchscreen.tap(...at);
    else await page.mouse.click(...at);
  }

  // The blocks of the run at `offset` (the test image's own: consecutive
  // blocks of one file) with their decoded sizes.
  function runAt(offset) {
    let i = made.blocks.findIndex((b) => b.offset === offset);
    const run = [];
    for (; i < made.blocks.length; ++i) {
      const b = made.blocks[i];
      if (run.length && run[run.length - 1].offset + run[run.length - 1].length !== b.offset) break;
      run.push({ offset: b.offset, length: b.length, size: decoded.get(b.offset).length });
    }
    return run;
  }

  // What the page says of a VRAM tile's source, from --find's line for it
  // and the test image's blocks.
  function sourceWords(tile) {
    const s = found.get(tile);
    if (!s) return "not in the image";
    const flip = s.flip ? `, flipped ${s.flip}` : "";
    if (s.kind === "raw") return `raw 0x${hex(s.offset)}${flip}`;
    const run = runAt(s.offset);
    let start = 0, place = 0;
    while (start + run[place].size <= s.tile * 32) start += run[place++].size;
    const inBlock = `block 0x${hex(run[place].offset)}, its tile ${Math.floor((s.tile * 32 - start) / 32)}`;
    return run.length > 1 ? `${inBlock} (run 0x${hex(s.offset)}, its tile ${s.tile}, block ${place + 1} of ${run.length})${flip}`
      : `${inBlock}${flip}`;
  }

  test(`${screenName}: a save state opened draws the screen as --screen does, its palette lines offered`, async () => {
    assert.equal(await page.textContent("#error"), "");
    assert.ok((await page.getByLabel("Screen", { exact: true }).count()) === 1);
    assert.deepEqual(await screenPixels(), toolScreen(writeGst(memory)));
    assert.equal(await page.textContent("#screen-counts"),
      zembrik(["--find", "game.bin", "scene.gs0"], dir).pop().replace("on screen: ", "on the screen: "));
    // The state's first line is the palette by default; one click draws with another.
    const words = (line) => Array.from(memory.cram.subarray(16 * line, 16 * line + 16)).flatMap((w) => [w >> 8, w & 255]);
    const palette = () => page.evaluate(() => Array.from(window.zembrikPage.state.paletteWords));
    assert.ok(await page.isChecked("#palette-state-choice"));
    assert.deepEqual(await palette(), words(0));
    await page.getByRole("button", { name: "Save state palette line 2" }).click();
    assert.deepEqual(await palette(), words(2));
    assert.equal(await page.inputValue("#palette-state-line"), "2");
    // The zoom: the canvas grows, its pixels stay.
    const before = (await page.locator("#screen").boundingBox()).width;
    await page.getByLabel("Screen zoom").fill("2");
    await page.getByLabel("Screen zoom").dispatchEvent("input");
    assert.equal((await page.locator("#screen").boundingBox()).width, 640);
    await page.getByLabel("Screen zoom").fill(String(Math.round(before / 320)));
    await page.getByLabel("Screen zoom").dispatchEvent("input");
    if (screenName === "phone") assert.ok(before <= 390, `the screen is ${before} px wide on a 390 px screen`);
    else {
      const size = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
      assert.ok(size[0] <= 1280 && size[1] <= 720, `the page is ${size[0]} x ${size[1]}`);
    }
  });

  test(`${screenName}: the tile under the pointer: its layer, VRAM tile, line and flips, and --find's place`, async () => {
    for (const [name, p] of Object.entries(places)) {
      const said = await pointAt(p);
      if (name === "backdrop") {
        assert.equal(said, `(${p.x}, ${p.y}) backdrop: palette line 0, colour 5`);
        continue;
      }
      const flips = p.hflip ? "horizontal" : p.vflip ? "vertical" : "none";
      assert.equal(said, `(${p.x}, ${p.y}) ${p.layer}: VRAM tile ${p.tile} (0x${hex(p.tile * 32)}), palette line ` +
        `${p.line}, colour ${p.colour}, flips: ${flips}; ${sourceWords(p.tile)}`, name);
    }
    // The kinds the scene holds are each said: a block's tile, raw, nowhere.
    assert.match(sourceWords(places.planeA.tile), /^block 0x/);
    assert.match(sourceWords(places.later.tile), /^block 0x[0-9A-F]+, its tile \d+ \(run 0x0400, its tile \d+, block 2 of /);
    assert.equal(sourceWords(places.sprite.tile), `raw 0x${hex(RawAt)}`);
    assert.equal(sourceWords(places.nowhere.tile), "not in the image");
  });

  test(`${screenName}: the list marks the blocks on the screen`, async () => {
    const onScreen = new Set();
    const placed = [...Array(64).keys()].map((k) => 1 + k).concat([...Array(32).keys()].map((k) => 128 + k),
      [...Array(8).keys()].map((k) => 200 + k));
    for (const t of placed) {
      const s = found.get(t);
      if (!s || s.kind === "raw") continue;
      const run = runAt(s.offset);
      let start = 0, place = 0;
      while (start + run[place].size <= s.tile * 32) start += run[place++].size;
      onScreen.add(run[place].offset);
    }
    const rows = await page.$$eval("#block-list li", (els) => els.map((e) => ({
      offset: Number.parseInt(e.querySelector(".off").textContent, 16), on: e.classList.contains("on-screen"),
      label: e.getAttribute("aria-label") })));
    assert.equal(rows.length, made.blocks.length);
    assert.deepEqual(rows.filter((r) => r.on).map((r) => r.offset), [...onScreen].sort((a, b) => a - b));
    for (const r of rows) assert.equal(r.label.endsWith(", on the screen"), r.on);
  });

  test(`${screenName}: a click opens the block with the tile's palette line, the tile marked; raw tiles at their place`, async () => {
    const p = places.planeA, s = found.get(p.tile);
    await clickAt(p);
    const [where] = sourceWords(p.tile).match(/^block 0x[0-9A-F]+/);
    assert.match(await page.textContent("#block-title"), new RegExp(`^Block at ${where.slice(6)}:`));
    assert.equal(await page.inputValue("#palette-state-line"), String(p.line));
    assert.ok(await page.isChecked("#palette-state-choice"));
    const mark = await page.evaluate(() => window.zembrikPage.state.mark);
    assert.deepEqual(mark, { kind: "block", offset: Number.parseInt(where.slice(8), 16),
      tile: Number(sourceWords(p.tile).match(/its tile (\d+)/)[1]) });
    assert.equal(s.kind, "run");
    assert.equal(await page.textContent("#pane-name"), `tile ${mark.tile}`);
    await clickAt(places.sprite);
    assert.match(await page.textContent("#block-title"), new RegExp(`^Raw tiles at 0x${hex(RawAt)}`));
    assert.equal(await page.inputValue("#palette-state-line"), "3");
    // A tile found nowhere opens nothing.
    await clickAt(places.nowhere);
    assert.match(await page.textContent("#block-title"), new RegExp(`^Raw tiles at 0x${hex(RawAt)}`));
    assert.match(await page.textContent("#status"), /not in the image; nothing to open/);
  });

  test(`${screenName}: after a stroke, a put-back and undo the screen shows the tiles as they are, as --screen would`, async () => {
    const original = await screenPixels();
    const p = places.planeA;
    await clickAt(p);
    const mark = await page.evaluate(() => window.zembrikPage.state.mark);
    const cell = await page.evaluate(() => {
      const { state } = window.zembrikPage;
      const at = state.pic.map.indexOf(state.mark.tile);
      return { x: (at % (state.pic.w / 8)) * 8, y: Math.floor(at / (state.pic.w / 8)) * 8 };
    });
    await page.keyboard.press("f");
    await drawAt(page, [[cell.x + 1, cell.y + 1], [cell.x + 6, cell.y + 1], [cell.x + 6, cell.y + 6]]);
    const edit = Buffer.from(await page.evaluate(() => Array.from(window.zembrikPage.state.edit.tiles)));
    assert.notDeepEqual(edit, decoded.get(mark.offset));
    // The state as it would be loaded with the edited block: every VRAM tile
    // --find traced to its run, from the run's tiles with the block's edited.
    const s = found.get(p.tile);
    const runTiles = Buffer.concat(runAt(s.offset).map((b) => (b.offset === mark.offset ? edit : decoded.get(b.offset))));
    const edited = { ...memory, vram: Uint8Array.from(memory.vram) };
    for (const [t, src] of found) {
      if (src.kind !== "raw" && src.offset === s.offset) {
        flipTile(runTiles.subarray(src.tile * 32, src.tile * 32 + 32), src.flipCode).copy(Buffer.from(edited.vram.buffer), t * 32);
      }
    }
    const expected = toolScreen(writeGst(edited));
    assert.notDeepEqual(expected, original);
    assert.deepEqual(await screenPixels(), expected);
    // Put back (moved, when it does not fit: the screen follows the block):
    // the image holds the edit, the screen still shows it.
    await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
    await page.click("#put-edit");
    await page.waitForFunction(() => document.querySelector("#status").textContent.includes("encoder"));
    const now = await page.evaluate(() => window.zembrikPage.state.view.offset);
    assert.match(await page.textContent("#status"), new RegExp(`moved to: 0x0*${now.toString(16)}`, "i"));
    assert.deepEqual(decodedBy(dir, await imageOf(page), now), edit);
    assert.deepEqual(await screenPixels(), expected);
    assert.equal(await page.evaluate(() => window.zembrikPage.state.mark.offset), now);
    assert.equal(await pointAt(p), `(${p.x}, ${p.y}) plane A: VRAM tile ${p.tile} (0x${hex(p.tile * 32)}), palette line ` +
      `${p.line}, colour ${p.colour}, flips: none; ` +
      sourceWords(p.tile).replace(/^block 0x[0-9A-F]+, its tile (\d+) \(/, `block 0x${hex(now)}, its tile $1 (put back there from 0x${hex(mark.offset)}; `));
    // Undo the put-back (the drawn tiles stay), then the stroke.
    await page.click("#undo");
    assert.deepEqual(await screenPixels(), expected);
    await page.click("#undo");
    assert.deepEqual(await screenPixels(), original);
    await page.click("#redo");
    await page.click("#redo");
    assert.deepEqual(await screenPixels(), expected);
    if (process.env.ZEMBRIK_SCREEN_SCREENSHOT && screenName === "wide") {
      await pointAt(p);
      await page.screenshot({ path: path.resolve(root, process.env.ZEMBRIK_SCREEN_SCREENSHOT) });
    }
    await page.click("#undo");
    await page.click("#undo");
    assert.deepEqual(await screenPixels(), original);
  });

  test(`${screenName}: a raw stroke on raw tiles on the screen shows on it`, async () => {
    const original = await screenPixels();
    await clickAt(places.sprite);
    await page.keyboard.press("0");
    await drawAt(page, [[2, 2], [5, 2]]);
    const image = await imageOf(page);
    const edited = { ...memory, vram: Uint8Array.from(memory.vram) };
    for (const [t, src] of found) {
      if (src.kind === "raw") flipTile(image.subarray(src.offset, src.offset + 32), src.flipCode).copy(Buffer.from(edited.vram.buffer), t * 32);
    }
    const expected = toolScreen(writeGst(edited));
    assert.notDeepEqual(expected, original);
    assert.deepEqual(await screenPixels(), expected);
    await page.click("#undo");
    assert.deepEqual(await screenPixels(), original);
  });

  test(`${screenName}: refusals are the command's words; nothing changes`, async () => {
    const image = await imageOf(page);
    const pixels = await screenPixels();
    const gst = writeGst(memory);
    toolScreen(gst);
    const cases = [
      ["short.gs0", gst.subarray(0, 1000)],
      ["zeros.gs0", Buffer.alloc(4096)],
      ["picture.png", fs.readFileSync(path.join(dir, "probe.screen.png"))],
      ["master.state", writeBlastEm(memory)],
      ["big.gs0", Buffer.concat([gst, Buffer.alloc((16 << 20) + 1 - gst.length)])],
    ];
    // A BlastEm state of 16 KiB of VRAM (a Master System's).
    const blast = cases[3][1];
    blast[8 + 6 + 10 + 6 + 1] = 16;
    for (const [name, bytes] of cases) {
      fs.writeFileSync(path.join(dir, name), bytes);
      const refused = zembrikFails(["--state", name], dir);
      assert.equal(refused.status, 1, name);
      await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
      await openState(path.join(dir, name));
      const words = refused.stderr.trim().replace(/^zembrik: /, "");
      assert.equal(await page.textContent("#error"), `${words}. Nothing was opened; the image is as it was.`, name);
    }
    assert.deepEqual(await imageOf(page), image);
    assert.deepEqual(await screenPixels(), pixels);
    assert.equal(await page.evaluate(() => window.zembrikPage.state.undoStack.length), 0);
  });

  test(`${screenName}: a state dropped on the page is told by its signature, not its name`, async () => {
    const blast = writeBlastEm(memory);
    const transfer = await page.evaluateHandle((data) => {
      const t = new DataTransfer();
      t.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], "scene.bin"));
      return t;
    }, blast.toString("base64"));
    await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
    // On the block view, where a piece would go back: a state all the same.
    await page.dispatchEvent("#canvas-box", "drop", { dataTransfer: transfer });
    await page.waitForFunction(() => document.querySelector("#status").textContent.includes("traced"));
    assert.match(await page.textContent("#status"), /^opened save state: scene\.bin \(BlastEm, 320x224 \(H40, V28\)\)/);
    assert.deepEqual(await screenPixels(), toolScreen(blast, "probe.state"));
    assert.equal(await page.evaluate(() => window.zembrikPage.state.undoStack.length), 0);
    assert.deepEqual(problems, []);
  });

  test(`${screenName}: a state opened before the image is traced when the image opens (2 MiB: in a worker)`, async () => {
    const big = buildImage(scratch(`screen-big-${screenName}`), 0x200000);
    Buffer.concat(Array.from({ length: 8 }, (_, k) => patternTile(k))).copy(big.image, RawAt);
    big.image.writeUInt16BE(checksum(big.image), 0x18e);
    fs.writeFileSync(path.join(dir, "big.bin"), big.image);
    const other = await openPage(browser, screens[screenName]);
    const was = page;
    page = other.page;
    try {
      await openState(path.join(dir, "scene.gs0"));
      assert.deepEqual(await screenPixels(), toolScreen(writeGst(memory)));
      const p = places.planeA;
      assert.match(await pointAt(p), /; open the game image to see where it came from$/);
      await openIn(page, path.join(dir, "big.bin"));
      await page.waitForFunction(() => window.zembrikPage.state.screen.traced, null, { timeout: 60000 });
      const lines = zembrik(["--find", "big.bin", "scene.gs0"], dir);
      assert.deepEqual(findSources(lines), found, "the same blocks as in the small image");
      assert.equal(await page.textContent("#screen-counts"), lines.pop().replace("on screen: ", "on the screen: "));
      assert.equal(await pointAt(p), `(${p.x}, ${p.y}) plane A: VRAM tile ${p.tile} (0x${hex(p.tile * 32)}), palette ` +
        `line ${p.line}, colour ${p.colour}, flips: none; ${sourceWords(p.tile)}`);
      assert.deepEqual(other.problems, []);
    } finally {
      page = was;
      await other.context.close();
    }
  });
}

// --find's stretch lines read back: VRAM tile -> { kind, offset, tile, flip }.
function findSources(lines) {
  const map = new Map();
  const flips = { horizontally: 1, vertically: 2, "both ways": 3 };
  for (const line of lines) {
    const m = line.match(/^VRAM 0x[0-9A-F]+-0x[0-9A-F]+ \(tiles? (\d+)(?:-(\d+))?\): (run|block|raw) 0x([0-9A-F]+)(?:-0x[0-9A-F]+)?(?:, its tiles? (\d+)(?:-\d+)?)?(?:, flipped (horizontally|vertically|both ways))?$/);
    if (!m) continue;
    const first = Number(m[1]), last = m[2] ? Number(m[2]) : first;
    for (let t = first; t <= last; ++t) {
      const k = t - first;
      map.set(t, {
        kind: m[3], offset: Number.parseInt(m[4], 16) + (m[3] === "raw" ? 32 * k : 0),
        tile: m[3] === "raw" ? 0 : Number(m[5]) + k, flip: m[6] || "", flipCode: m[6] ? flips[m[6]] : 0,
      });
    }
  }
  return map;
}
