// zembrik.html in headless Chromium, against the native tool on the same
// files: the list, the downloads, putting pieces back, the IPS patch, the
// refusals, undo. Run: node --test web/tests/ (after both builds).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  applyIps, buildImage, checksum, downloadOf, launch, openPage, readIndexedPng, root, scratch, writePng, zembrik,
  zembrikFails,
} from "./support.mjs";

let browser, page, problems, dir, made;
const hex = (v) => v.toString(16).toUpperCase().padStart(4, "0");

before(async () => {
  dir = scratch("page");
  made = buildImage(dir);
  fs.writeFileSync(path.join(dir, "game.bin"), made.image);
  fs.writeFileSync(path.join(dir, "palette.bin"), made.image.subarray(made.paletteOffset, made.paletteOffset + 32));
  browser = await launch();
  ({ page, problems } = await openPage(browser));
  await page.setInputFiles("#open-file", path.join(dir, "game.bin"));
  await page.waitForFunction(() => document.querySelectorAll("#block-list li").length > 0);
});

after(async () => {
  if (browser) await browser.close();
});

// The --scan line of each row (its title, shown on hover).
async function pageLines() {
  return page.$$eval("#block-list li", (els) => els.map((e) => e.title));
}
async function selectOffset(offset) {
  const lines = await pageLines();
  const i = lines.findIndex((l) => l.startsWith(hex(offset) + " "));
  assert.ok(i >= 0, `no block at 0x${hex(offset)} in the list`);
  await page.click(`#block-${i}`);
  return i;
}
// The image as "Save image" gives it.
async function currentImage() {
  return (await downloadOf(page, "#save-image")).bytes;
}
// The page's image now, read from its state (for the many checks that
// nothing changed).
async function imageInPage() {
  return Buffer.from(await page.evaluate(() => {
    const bytes = window.zembrikPage.state.image;
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }), "base64");
}
async function usePalette(kind) {
  if (kind === "grey") await page.check("#palette-grey");
  else if (kind === "file") await page.setInputFiles("#palette-file", path.join(dir, "palette.bin"));
  else {
    await page.fill("#palette-offset", "0x" + made.paletteOffset.toString(16));
    await page.dispatchEvent("#palette-offset", "change");
  }
}

test("the list holds --scan's blocks, a thumbnail drawn for each row in view", async () => {
  const expected = zembrik(["--scan", "game.bin"], dir);
  assert.ok(expected.length >= 10, "the test image should hold at least ten blocks");
  assert.deepEqual(await pageLines(), expected);
  const inView = () => page.$$eval("#block-list li", (els) => {
    const box = document.querySelector("#block-scroll").getBoundingClientRect();
    return els.filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; })
      .map((e) => !!e.querySelector("canvas"));
  });
  assert.ok((await inView()).length > 0 && (await inView()).every((drawn) => drawn), "a row in view has no thumbnail");
  await page.$eval("#block-scroll", (e) => { e.scrollTop = e.scrollHeight; });
  await page.waitForFunction(() => document.querySelector("#block-list li:last-child canvas"));
  assert.ok((await inView()).every((drawn) => drawn));
  await page.$eval("#block-scroll", (e) => { e.scrollTop = 0; });
  assert.equal(await page.textContent("#block-count"), `(${expected.length})`);
});

test("a block's .bin is the decode mode's file and its .png has --png's pixels and palette", async () => {
  for (const [block, palette] of [[made.blocks[1], "grey"], [made.blocks[5], "offset"], [made.blocks[9], "file"]]) {
    await usePalette(palette);
    await selectOffset(block.offset);
    const bin = await downloadOf(page, "#download-bin");
    zembrik(["game.bin", hex(block.offset)], dir);
    assert.equal(bin.name, `game_${hex(block.offset)}.bin`);
    assert.ok(bin.bytes.equals(fs.readFileSync(path.join(dir, bin.name))), "the .bin differs from the decode mode's");
    const png = await downloadOf(page, "#download-png");
    assert.equal(png.name, `game_${hex(block.offset)}.png`);
    zembrik(["--png", bin.name, ...(palette === "grey" ? [] : ["palette.bin"])], dir);
    const want = readIndexedPng(fs.readFileSync(path.join(dir, `game_${hex(block.offset)}.png`)));
    const got = readIndexedPng(png.bytes);
    assert.deepEqual([got.width, got.height], [want.width, want.height]);
    assert.deepEqual(got.palette, want.palette);
    assert.ok(Buffer.from(got.pixels).equals(Buffer.from(want.pixels)), "the pixels differ from --png's");
  }
  await usePalette("grey");
});

test("tiles a row and sprite order lay the block out as --png --width --sprite", async () => {
  const block = made.blocks[0];
  await selectOffset(block.offset);
  zembrik(["game.bin", hex(block.offset)], dir);
  for (const [perRow, sprite] of [["8", null], ["8", ["2", "4"]]]) {
    await page.fill("#per-row", perRow);
    await page.fill("#sprite-width", sprite ? sprite[0] : "0");
    await page.fill("#sprite-height", sprite ? sprite[1] : "0");
    const png = readIndexedPng((await downloadOf(page, "#download-png")).bytes);
    const name = `game_${hex(block.offset)}`;
    zembrik(["--png", name + ".bin", "--force", "--width", perRow, ...(sprite ? ["--sprite", sprite.join("x")] : [])], dir);
    const want = readIndexedPng(fs.readFileSync(path.join(dir, name + ".png")));
    assert.deepEqual([png.width, png.height], [want.width, want.height]);
    assert.ok(Buffer.from(png.pixels).equals(Buffer.from(want.pixels)), `the pixels differ at ${perRow} ${sprite}`);
    const drawn = await page.$eval("#tiles", (c) => [c.width, c.height]);
    assert.deepEqual(drawn, [want.width, want.height]);
  }
  await page.fill("#per-row", "16");
  await page.fill("#sprite-width", "0");
  await page.fill("#sprite-height", "0");
});

// The native tool's image for the same piece: --from-png, then --insert.
function expectedInsert(imageName, offset, pngName, move) {
  zembrik(["--from-png", pngName], dir);
  const copy = "expected-" + imageName;
  fs.copyFileSync(path.join(dir, imageName), path.join(dir, copy));
  const lines = zembrik(["--insert", copy, hex(offset), pngName.replace(/\.png$/, ".bin"), ...(move ? ["--move"] : [])],
    dir);
  return { image: fs.readFileSync(path.join(dir, copy)), lines };
}

// The block's PNG as the page gives it, with the pixels `edit` changes.
async function editedPng(offset, name, edit) {
  await selectOffset(offset);
  const png = readIndexedPng((await downloadOf(page, "#download-png")).bytes);
  edit(png.pixels, png.width);
  const file = path.join(dir, name);
  fs.writeFileSync(file, writePng({ width: png.width, height: png.height, palette: png.palette, pixels: png.pixels }));
  return file;
}

test("edited PNGs go back as --insert puts them, the IPS patch gives the image, undo takes a change back", async (t) => {
  fs.copyFileSync(path.join(dir, "game.bin"), path.join(dir, "step0.bin"));
  // Once in the old space: the first tile of a block alone cleared, which
  // packs shorter.
  const first = made.blocks[4];
  const small = await editedPng(first.offset, "game_small.png", (px, w) => {
    for (let y = 0; y < 8; ++y) px.fill(0, y * w, y * w + 8);
  });
  const one = expectedInsert("step0.bin", first.offset, "game_small.png", true);
  assert.ok(!one.lines.some((l) => l.startsWith("moved to")), one.lines.join("\n"));
  await page.setInputFiles("#put-back-file", small);
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("encoder"));
  assert.equal(await page.textContent("#error"), "");
  assert.ok((await page.textContent("#status")).endsWith(one.lines.join("; ")), await page.textContent("#status"));
  const afterOne = await currentImage();
  assert.ok(afterOne.equals(one.image), "the page's image differs from --insert's (same length)");
  assert.ok(!afterOne.equals(made.image));

  // Once with a move: the last block alone, its tiles made noise, which
  // packs longer than its space.
  fs.writeFileSync(path.join(dir, "step1.bin"), afterOne);
  const last = made.blocks[made.blocks.length - 1];
  let seed = 12345;
  const noisy = await editedPng(last.offset, "game_noisy.png", (px) => {
    for (let i = 0; i < px.length; ++i) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      if (px[i] < 16) px[i] = (seed >>> 16) & 15;
    }
  });
  const two = expectedInsert("step1.bin", last.offset, "game_noisy.png", true);
  assert.ok(two.lines.some((l) => l.startsWith("moved to")), two.lines.join("\n"));
  await page.setInputFiles("#put-back-file", noisy);
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("moved to"));
  assert.ok((await page.textContent("#status")).endsWith(two.lines.join("; ")));
  const afterTwo = await currentImage();
  assert.ok(afterTwo.equals(two.image), "the page's image differs from --insert --move's");
  assert.equal(afterTwo.readUInt16BE(0x18e), checksum(afterTwo), "the header's checksum is not the image's");

  // The list is the scan of the changed image. (A tool whose --scan does
  // not print the library's ScanLine yet, which tells blocks with copies
  // shorter than 3 apart, is not held to it.)
  const scanned = zembrik(["--scan", "expected-step1.bin"], dir);
  const listed = await pageLines();
  if (listed.some((l) => l.includes(", copies shorter than 3")) &&
      !scanned.some((l) => l.includes(", copies shorter than 3"))) {
    t.diagnostic("the tool's --scan predates ScanLine: the changed image's list is not compared");
  } else {
    assert.deepEqual(listed, scanned);
  }

  // The patch of both changes against the image as opened.
  const ips = await downloadOf(page, "#save-ips");
  assert.equal(ips.name, "game.ips");
  assert.ok(applyIps(made.image, ips.bytes).equals(afterTwo), "the IPS patch does not give the changed image");

  // Undo takes the last change back, then the one before.
  await page.click("#undo");
  assert.ok((await currentImage()).equals(afterOne));
  await page.keyboard.press("Control+z");
  await page.click("#block-list");
  await page.keyboard.press("Control+z");
  assert.ok((await currentImage()).equals(made.image));
  assert.equal(await page.isDisabled("#undo"), true);
});

test("bad files get a sentence and change nothing", async () => {
  const before = await currentImage();
  assert.ok((await imageInPage()).equals(before));
  const cases = [
    ["empty.bin", Buffer.alloc(0), "#open-file", /is empty; it is no game image/],
    ["big.bin", Buffer.alloc(3000, 1), "#put-back-file", /cannot go back at 0x.*2048/],
    ["broken.png", Buffer.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0]), "#put-back-file", /cannot be read as tiles: the PNG file is cut short/],
    ["colours.png", writePng({ width: 8, height: 8, colourType: 2, pixels: new Uint8Array(192).fill(7) }),
      "#put-back-file", /pixel \(0, 0\) has colour #070707, which is not in the palette/],
    ["odd.png", writePng({ width: 12, height: 8, palette: [[0, 0, 0]], pixels: new Uint8Array(96) }),
      "#put-back-file", /multiples of 8/],
    ["text.png", Buffer.from("not a picture"), "#put-back-file", /not a PNG file/],
  ];
  await selectOffset(made.blocks[2].offset);
  for (const [name, bytes, input, sentence] of cases) {
    fs.writeFileSync(path.join(dir, name), bytes);
    await page.setInputFiles(input, path.join(dir, name));
    await page.waitForFunction(() => document.querySelector("#error").textContent !== "");
    assert.match(await page.textContent("#error"), sentence, name);
    assert.ok((await imageInPage()).equals(before), `${name} changed the image`);
    await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
  }
  // The tool refuses the same picture for the same reason.
  assert.match(zembrikFails(["--from-png", "colours.png"], dir).stderr, /pixel \(0, 0\) has colour #070707/);
  // A piece that does not fit, with moves not allowed: the command's refusal.
  fs.writeFileSync(path.join(dir, "noise.bin"), Buffer.from(Array.from({ length: 256 }, (_, i) => (i * 151 + 7) & 255)));
  await selectOffset(made.blocks[made.blocks.length - 1].offset);
  await page.uncheck("#move");
  await page.setInputFiles("#put-back-file", path.join(dir, "noise.bin"));
  await page.waitForFunction(() => document.querySelector("#error").textContent !== "");
  fs.writeFileSync(path.join(dir, "refused.bin"), before);
  const refusal = zembrikFails(["--insert", "refused.bin", hex(made.blocks[made.blocks.length - 1].offset), "noise.bin"],
    dir);
  assert.equal(refusal.status, 1);
  // The command's figures, in the page's words: its box named, no option.
  const message = refusal.stderr.replace(/^zembrik: "refused.bin": /, "").replace(/; use --move.*$/s, "");
  const said = await page.textContent("#error");
  assert.ok(said.includes(message + '; tick "move the block when it does not fit"'), `${said} / ${message}`);
  assert.doesNotMatch(said, /--[a-z]/);
  assert.ok((await imageInPage()).equals(before));
  await page.check("#move");
  await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
  // A piece of another size than the block decodes to.
  fs.writeFileSync(path.join(dir, "short.bin"), Buffer.alloc(64, 0x11));
  await page.setInputFiles("#put-back-file", path.join(dir, "short.bin"));
  await page.waitForFunction(() => document.querySelector("#error").textContent !== "");
  assert.match(await page.textContent("#error"), /cannot go back at 0x/);
  assert.ok((await imageInPage()).equals(before));
  assert.deepEqual(problems, [], "script errors on the page");
});

test("the keyboard moves through the list and the page fits 1280 x 720", async () => {
  await page.click("#block-0");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await page.getAttribute("#block-2", "aria-selected"), "true");
  assert.match(await page.textContent("#block-title"), new RegExp(`0x${hex(made.blocks[2].offset)}`));
  const size = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
  assert.ok(size[0] <= 1280 && size[1] <= 720, `the page is ${size[0]} x ${size[1]}`);
  const unlabelled = await page.$$eval("input, button, select", (els) =>
    els.filter((e) => !e.labels?.length && !e.getAttribute("aria-label") && !e.textContent.trim()).map((e) => e.id));
  assert.deepEqual(unlabelled, []);
  if (process.env.ZEMBRIK_SCREENSHOT) {
    // The page in use: a piece put back, another block shown large.
    await usePalette("offset");
    await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
    await selectOffset(made.blocks[4].offset);
    await page.setInputFiles("#put-back-file", path.join(dir, "game_small.png"));
    await page.waitForFunction(() => document.querySelector("#status").textContent.includes("encoder"));
    await selectOffset(made.blocks[5].offset);
    await page.fill("#zoom", "4");
    await page.dispatchEvent("#zoom", "input");
    await page.screenshot({ path: path.resolve(root, process.env.ZEMBRIK_SCREENSHOT) });
    await usePalette("grey");
  }
});

test("files dropped: an image anywhere opens it, a .bin on the block view goes back", async () => {
  const drop = async (selector, name, bytes) => {
    const transfer = await page.evaluateHandle(({ name, data }) => {
      const t = new DataTransfer();
      t.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
      return t;
    }, { name, data: Buffer.from(bytes).toString("base64") });
    await page.dispatchEvent(selector, "drop", { dataTransfer: transfer });
  };
  await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
  await drop("#block-list", "game.bin", made.image);
  await page.waitForFunction(() => document.querySelector("#status").textContent.startsWith("opened: game.bin"));
  assert.deepEqual(await pageLines(), zembrik(["--scan", "game.bin"], dir));
  // The decoded bytes of a block alone, put back as they are.
  const block = made.blocks[4];
  zembrik(["game.bin", hex(block.offset)], dir);
  const piece = fs.readFileSync(path.join(dir, `game_${hex(block.offset)}.bin`));
  fs.copyFileSync(path.join(dir, "game.bin"), path.join(dir, "dropped.bin"));
  const lines = zembrik(["--insert", "dropped.bin", hex(block.offset), `game_${hex(block.offset)}.bin`], dir);
  await selectOffset(block.offset);
  await drop("#canvas-box", "piece.bin", piece);
  await page.waitForFunction(() => document.querySelector("#status").textContent.includes("encoder"));
  assert.ok((await page.textContent("#status")).endsWith(lines.join("; ")));
  assert.ok((await currentImage()).equals(fs.readFileSync(path.join(dir, "dropped.bin"))));
});

test("the file pickers are reached with Tab and show where the focus is", async () => {
  await page.click("header h1");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "open-file");
  const outline = await page.$eval('label[for="open-file"]', (l) => getComputedStyle(l).outlineStyle);
  assert.equal(outline, "solid");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "open-state");
  assert.equal(await page.$eval('label[for="open-state"]', (l) => getComputedStyle(l).outlineStyle), "solid");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "palette-grey");
});

test("crafted PNGs get the command's answer, the checks the library's", async () => {
  // The table of tests/png_cases.py, which the command and Python read too.
  const cases = path.join(dir, "png-cases");
  execFileSync("python3", [path.join(root, "tests", "png_cases.py"), cases]);
  const table = JSON.parse(fs.readFileSync(path.join(cases, "cases.json"), "utf8"));
  await usePalette("grey");
  for (const [name, words] of Object.entries(table)) {
    const file = `${name}.png`;
    const bytes = fs.readFileSync(path.join(cases, file));
    const got = await page.evaluate(async ([n, text]) => {
      const data = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const piece = await window.zembrikPage.pieceOf(new File([data], n));
      return { refusal: piece.refusal ?? null, bytes: piece.bytes ? Array.from(piece.bytes) : null,
        inflated: window.zembrikPage.state.inflatedBytes };
    }, [file, bytes.toString("base64")]);
    if (words === null) {
      assert.equal(got.refusal, null, name);
      zembrik(["--from-png", file], cases);
      assert.deepEqual(Buffer.from(got.bytes), fs.readFileSync(path.join(cases, `${name}.bin`)), name);
      continue;
    }
    const refusal = zembrikFails(["--from-png", file], cases);
    assert.equal(refusal.status, 1, name);
    assert.ok(refusal.stderr.includes(words), `${name}: ${refusal.stderr}`);
    const message = refusal.stderr.replace(`zembrik: "${file}": `, "").replace(/; nothing was written\s*$/, "");
    assert.equal(got.refusal, `"${file}" cannot be read as tiles: ${message}. Nothing was changed.`, name);
    // Inflating stops once the data passes what the rows take, far short
    // of the gigabyte.
    if (name === "inflates_to_a_gigabyte") assert.ok(got.inflated < 1 << 24, `${got.inflated} bytes inflated`);
  }
});

test("an offset past 2^53 is shown as it was typed, not as a double rounds it", async () => {
  for (const [typed, shown] of [["FFFFFFFFFFFFFFFF", "0xFFFFFFFFFFFFFFFF"], ["$20000000000001", "0x20000000000001"]]) {
    await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
    await page.fill("#palette-offset", typed);
    await page.dispatchEvent("#palette-offset", "change");
    await page.waitForFunction(() => document.querySelector("#error").textContent !== "");
    const error = await page.textContent("#error");
    assert.ok(error.includes(`32 palette bytes at ${shown} would run past its end`), error);
  }
  await usePalette("grey");
  await page.evaluate(() => { document.querySelector("#error").textContent = ""; });
});
