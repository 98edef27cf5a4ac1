// What the browser tests and the benchmark share: the native tool, a Mega
// Drive image made from the tile corpus, PNG files taken apart and made,
// an IPS applier, and the page opened in headless Chromium.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, "../..");
export const tool = path.resolve(process.env.ZEMBRIK_TOOL || path.join(root, "build/test/zembrik"));
export const pagePath = path.resolve(process.env.ZEMBRIK_PAGE || path.join(root, "build/web/zembrik.html"));
export const corpus = path.resolve(process.env.ZEMBRIK_CORPUS_DIR || path.join(root, "../shared/corpus"), "tiles");

export function scratch(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `zembrik-web-${name}-`));
}

// Runs the native tool in `cwd`; its standard output's lines, or throws
// with its standard error.
export function zembrik(args, cwd) {
  const out = execFileSync(tool, args, { cwd, encoding: "latin1", stdio: ["ignore", "pipe", "pipe"] });
  return out.split("\n").filter((l) => l !== "");
}

// The tool's refusal: { status, stderr } of a run expected to fail.
export function zembrikFails(args, cwd) {
  try {
    execFileSync(tool, args, { cwd, stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    return { status: e.status, stderr: e.stderr.toString() };
  }
  throw new Error(`zembrik ${args.join(" ")} did not fail`);
}

// The Mega Drive header's checksum: the 16-bit sum of the big-endian words
// from 0x200 to the end.
export function checksum(image) {
  let sum = 0;
  for (let i = 0x200; i < image.length; i += 2) sum = (sum + ((image[i] << 8) | (image[i + 1] ?? 0))) & 0xffff;
  return sum;
}

// A game image: a header ("SEGA" at 0x100, its checksum at 0x18E, the ROM
// end at 0x1A4), a table of one big-endian pointer a block at 0x200, a
// palette at 0x300, then the blocks the native tool's encode mode packs
// from corpus files (a file's blocks in a row),
// each starting at an even offset, then 0xFF padding to `size` bytes.
// Returns { image, blocks: [{ offset, length }], paletteOffset }.
export function buildImage(dir, size = 0x40000) {
  const files = [
    ["common-font.4bpp", false],
    ["credits-foreground.4bpp", false],
    ["globe-belt_h.4bpp", false],
    ["qisha-credits.4bpp", false],
    ["title-menu.4bpp", false],
    ["qisha-stars.4bpp", false],
  ];
  const blocks = [];
  for (const [name, optimal] of files) {
    fs.copyFileSync(path.join(corpus, name), path.join(dir, name));
    zembrik(optimal ? ["--optimal", name] : [name], dir);
    const stem = name.replace(/\.4bpp$/, "");
    const packed = fs.readdirSync(dir).filter((f) => f.startsWith(stem + ".") && f.endsWith(".cmp.bin")).sort();
    blocks.push(packed.map((f) => fs.readFileSync(path.join(dir, f))));
  }
  const image = Buffer.alloc(size, 0xff);
  image.fill(0, 0, 0x100);
  image.write("SEGA MEGA DRIVE (C)TEST 2026.DEC", 0x100, "latin1");
  image.fill(0x20, 0x120, 0x180);
  image.write("GM 00000000-00", 0x180, "latin1");
  image.writeUInt32BE(0, 0x1a0);
  image.writeUInt32BE(size - 1, 0x1a4);
  // A palette: 16 colour words 0BGR, 3 bits a level.
  const paletteOffset = 0x300;
  for (let i = 0; i < 16; ++i) {
    const r = i & 7, g = (i * 3) & 7, b = (7 - i) & 7;
    image.writeUInt16BE((b << 9) | (g << 5) | (r << 1), paletteOffset + 2 * i);
  }
  let at = 0x400;
  const placed = [];
  blocks.forEach((run, k) => {
    if (k > 0) at += 0x10; // a gap between files: each file's blocks one run
    for (const block of run) {
      block.copy(image, at);
      placed.push({ offset: at, length: block.length });
      at += block.length;
    }
    at += at & 1;
  });
  if (at > size - 0x100) throw new Error("the image is too small for its blocks");
  placed.forEach((b, i) => image.writeUInt32BE(b.offset, 0x200 + 4 * i));
  image.writeUInt16BE(checksum(image), 0x18e);
  return { image, blocks: placed, paletteOffset };
}

// ---- PNG files ----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// An 8-bit indexed (colourType 3) or RGB (2) PNG, not interlaced.
export function writePng({ width, height, colourType = 3, palette = [], pixels }) {
  const channels = colourType === 3 ? 1 : 3;
  const raw = Buffer.alloc(height * (1 + width * channels));
  for (let y = 0; y < height; ++y) {
    Buffer.from(pixels.subarray(y * width * channels, (y + 1) * width * channels)).copy(raw, y * (1 + width * channels) + 1);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = colourType;
  const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header)];
  if (colourType === 3) parts.push(chunk("PLTE", Buffer.from(palette.flat())));
  parts.push(chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0)));
  return Buffer.concat(parts);
}

// An 8-bit indexed PNG, unfiltered or filtered (None/Sub/Up only, which
// zlib's writers and ours use), taken apart: { width, height, palette, pixels }.
export function readIndexedPng(file) {
  const bytes = Buffer.from(file);
  let at = 8, width = 0, height = 0, palette = [];
  const idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 3 || data[12] !== 0) throw new Error("not an 8-bit indexed PNG");
    } else if (type === "PLTE") {
      for (let i = 0; i < length; i += 3) palette.push([data[i], data[i + 1], data[i + 2]]);
    } else if (type === "IDAT") idat.push(data);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const pixels = new Uint8Array(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    for (let x = 0; x < width; ++x) {
      let v = raw[y * (width + 1) + 1 + x];
      if (filter === 1 && x > 0) v += pixels[y * width + x - 1];
      else if (filter === 2 && y > 0) v += pixels[(y - 1) * width + x];
      else if (filter > 2) throw new Error("filter " + filter);
      pixels[y * width + x] = v & 255;
    }
  }
  return { width, height, palette, pixels };
}

// ---- IPS ----

// Applies an IPS patch (records of a 3-byte offset, a 2-byte length and
// the bytes; a length of 0 a run) to `image`.
export function applyIps(image, patch) {
  let out = Buffer.from(image);
  if (patch.toString("latin1", 0, 5) !== "PATCH") throw new Error("no PATCH");
  let at = 5;
  for (;;) {
    if (patch.toString("latin1", at, at + 3) === "EOF" && at + 3 === patch.length) return out;
    const offset = (patch[at] << 16) | (patch[at + 1] << 8) | patch[at + 2];
    let length = (patch[at + 3] << 8) | patch[at + 4];
    at += 5;
    let bytes;
    if (length === 0) {
      length = (patch[at] << 8) | patch[at + 1];
      bytes = Buffer.alloc(length, patch[at + 2]);
      at += 3;
    } else {
      bytes = patch.subarray(at, at + length);
      at += length;
    }
    if (offset + length > out.length) out = Buffer.concat([out, Buffer.alloc(offset + length - out.length)]);
    bytes.copy(out, offset);
    if (at > patch.length) throw new Error("patch cut short");
  }
}

// ---- the browser ----

// The chromium CHROMIUM names, else the first on PATH (Debian's
// /usr/bin/chromium); the sandbox stays on but for root, under which
// Chromium does not start with it.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const file = path.join(dir, name);
      if (dir && fs.existsSync(file)) return file;
    }
  }
  return "/usr/bin/chromium";
}

export async function launch() {
  const executablePath = findChromium();
  return chromium.launch({
    executablePath,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
}

// The screens the page is tried on: a laptop's window and a phone's (with touch).
export const screens = {
  wide: { viewport: { width: 1280, height: 720 } },
  phone: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 1 },
};

// The page opened from disk and ready, in a 1280 x 720 window (or `screen`).
export async function openPage(browser, screen = screens.wide) {
  const context = await browser.newContext({ ...screen, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  await page.goto("file://" + pagePath);
  await page.waitForSelector("body[data-ready=true]", { timeout: 10000 });
  return { page, context, problems };
}

// The bytes the page offers when `selector` is clicked, and their name.
// Chromium drops a tab's downloads past about ten a second without a word,
// so the downloads of one page are spaced 150 ms apart at least.
const lastDownload = new WeakMap();
export async function downloadOf(page, selector) {
  const wait = (lastDownload.get(page) ?? 0) + 150 - Date.now();
  if (wait > 0) await new Promise((done) => setTimeout(done, wait));
  lastDownload.set(page, Date.now());
  const [download] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
  const file = await download.path();
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
}

// ---- BPS ----

// Applies a BPS patch ("BPS1", the sizes, the actions, then the source,
// target and patch CRC32s) to `source`, checking the three CRC32s.
export function applyBps(source, patch) {
  if (patch.toString("latin1", 0, 4) !== "BPS1") throw new Error("no BPS1");
  let at = 4;
  const number = () => {
    let data = 0, shift = 1;
    for (;;) {
      const x = patch[at++];
      data += (x & 0x7f) * shift;
      if (x & 0x80) return data;
      shift *= 128;
      data += shift;
    }
  };
  const sourceSize = number(), targetSize = number(), metadata = number();
  at += metadata;
  if (sourceSize !== source.length) throw new Error("the source's size differs");
  const target = Buffer.alloc(targetSize);
  let out = 0, sourceRel = 0, targetRel = 0;
  const end = patch.length - 12;
  while (at < end) {
    const data = number();
    const command = data & 3, length = Math.floor(data / 4) + 1;
    if (command === 0) {
      source.copy(target, out, out, out + length);
      out += length;
    } else if (command === 1) {
      patch.copy(target, out, at, at + length);
      at += length;
      out += length;
    } else {
      const d = number();
      const delta = (d & 1 ? -1 : 1) * Math.floor(d / 2);
      if (command === 2) {
        sourceRel += delta;
        source.copy(target, out, sourceRel, sourceRel + length);
        sourceRel += length;
        out += length;
      } else {
        targetRel += delta;
        for (let k = 0; k < length; ++k) target[out++] = target[targetRel++];
      }
    }
  }
  if (patch.readUInt32LE(end) !== crc(source)) throw new Error("the source's CRC32 differs");
  if (patch.readUInt32LE(end + 4) !== crc(target)) throw new Error("the target's CRC32 differs");
  if (patch.readUInt32LE(end + 8) !== crc(patch.subarray(0, end + 8))) throw new Error("the patch's CRC32 differs");
  return target;
}

// ---- the page's own state, read in the tests ----

// The page's image now (for the many checks of bytes).
export async function imageOf(page) {
  return Buffer.from(await page.evaluate(() => {
    const bytes = window.zembrikPage.state.image;
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }), "base64");
}

// Opens the file `file` in the page and waits until it is opened.
export async function openIn(page, file) {
  await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
  await page.setInputFiles("#open-file", file);
  await page.waitForFunction((n) => document.querySelector("#status").textContent.startsWith("opened: " + n),
    path.basename(file));
}

// Drags the pointer (the mouse) through the picture's pixels `points`
// ([x, y] each) as one stroke; a single point is a click.
export async function drawAt(page, points, selector = "#tiles") {
  await page.locator(selector).scrollIntoViewIfNeeded();
  const box = await page.locator(selector).boundingBox();
  const zoom = box.width / (await page.$eval(selector, (c) => c.width));
  const to = ([x, y]) => [box.x + (x + 0.5) * zoom, box.y + (y + 0.5) * zoom];
  await page.mouse.move(...to(points[0]));
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...to(p));
  await page.mouse.up();
}

// The tool's decode of the block at `offset` of `image` (written into `dir`).
export function decodedBy(dir, image, offset) {
  const name = offset.toString(16).toUpperCase().padStart(4, "0");
  fs.writeFileSync(path.join(dir, "probe.bin"), image);
  zembrik(["probe.bin", name], dir);
  return fs.readFileSync(path.join(dir, `probe_${name}.bin`));
}

// A BPS patch of `actions` (a Buffer of encoded actions) from `source` to a
// target of `targetSize` bytes whose CRC32 is `targetCrc`.
export function bpsPatch(source, targetSize, actions, targetCrc) {
  const number = (n) => {
    const out = [];
    for (;;) {
      const x = n % 128;
      n = Math.floor(n / 128);
      if (n === 0) { out.push(0x80 | x); return out; }
      out.push(x);
      n -= 1;
    }
  };
  const body = Buffer.concat([Buffer.from("BPS1"), Buffer.from([...number(source.length), ...number(targetSize), ...number(0)]),
    actions]);
  const tail = Buffer.alloc(8);
  tail.writeUInt32LE(crc(source), 0);
  tail.writeUInt32LE(targetCrc >>> 0, 4);
  const withCrcs = Buffer.concat([body, tail]);
  const own = Buffer.alloc(4);
  own.writeUInt32LE(crc(withCrcs), 0);
  return Buffer.concat([withCrcs, own]);
}
// A BPS action's number: its kind (0 SourceRead, 1 TargetRead, 2
// SourceCopy, 3 TargetCopy) and length; and a relative offset's.
export function bpsAction(kind, length) {
  return bpsNumber((length - 1) * 4 + kind);
}
export function bpsOffset(delta) {
  return bpsNumber(Math.abs(delta) * 2 + (delta < 0 ? 1 : 0));
}
function bpsNumber(n) {
  const out = [];
  for (;;) {
    const x = n % 128;
    n = Math.floor(n / 128);
    if (n === 0) { out.push(0x80 | x); return Buffer.from(out); }
    out.push(x);
    n -= 1;
  }
}

// ---- pictures of tiles, as the tests model them ----

// The picture of `tiles` laid out 16 tiles a row (the page's default):
// { w, h, px } with one palette index a pixel, 16 for the filler cells.
export function pictureOf(tiles) {
  const count = tiles.length / 32, w = 128, h = Math.ceil(count / 16) * 8;
  const px = new Uint8Array(w * h).fill(16);
  for (let t = 0; t < count; ++t) {
    for (let y = 0; y < 8; ++y) {
      for (let x = 0; x < 8; ++x) {
        const b = tiles[t * 32 + y * 4 + (x >> 1)];
        px[((t >> 4) * 8 + y) * w + (t & 15) * 8 + x] = x & 1 ? b & 15 : b >> 4;
      }
    }
  }
  return { w, h, px, count };
}

// The tiles of such a picture.
export function tilesOf(pic) {
  const out = Buffer.alloc(pic.count * 32);
  for (let t = 0; t < pic.count; ++t) {
    for (let y = 0; y < 8; ++y) {
      for (let x = 0; x < 8; x += 2) {
        const row = ((t >> 4) * 8 + y) * pic.w + (t & 15) * 8 + x;
        out[t * 32 + y * 4 + (x >> 1)] = (pic.px[row] << 4) | pic.px[row + 1];
      }
    }
  }
  return out;
}
