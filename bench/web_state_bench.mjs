// The save state's screen in the page, in headless Chromium (not a test):
// a state opened and drawn (and its tiles traced in the image), the answer
// under the pointer, and the screen drawn again after a stroke. The state
// is made here: VRAM's first 1,536 tiles are the decoded tiles of IMAGE's
// first blocks, both planes fill their 64 x 32 cells with them (lines and
// flips varied, scrolled per line), and 80 sprites of 4 x 4 cells are
// linked in a list: every layer busy, every pixel's origin asked for.
//   node bench/web_state_bench.mjs IMAGE [ROUNDS]   (after scripts/test.sh release web)
import fs from "node:fs";
import path from "node:path";
import { launch, openPage, scratch, zembrik } from "../web/tests/support.mjs";
import { Tables, videoMemory, writeGst } from "../web/tests/state_writer.mjs";

const [imagePath, roundsText = "5"] = process.argv.slice(2);
const rounds = Number(roundsText);
const dir = scratch("state-bench");
fs.copyFileSync(imagePath, path.join(dir, "image.bin"));

// The state: VRAM tiles from the image's first blocks.
const m = videoMemory();
const offsets = zembrik(["--scan", "image.bin"], dir).map((l) => l.split(" ")[0]);
let slot = 0;
for (const offset of offsets) {
  if (slot >= 1536) break;
  zembrik(["image.bin", offset], dir);
  const bytes = fs.readFileSync(path.join(dir, `image_${offset}.bin`));
  for (let at = 0; at + 32 <= bytes.length && slot < 1536; at += 32, ++slot) m.vram.set(bytes.subarray(at, at + 32), slot * 32);
}
const r = m.registers;
r[0] = 0x04; r[1] = 0x44; r[2] = Tables.planeA >> 10; r[3] = Tables.window >> 10; r[4] = Tables.planeB >> 13;
r[5] = Tables.sprites >> 9; r[11] = 0x03; r[12] = 0x81; r[13] = Tables.hscroll >> 10; r[15] = 2; r[16] = 0x01;
for (let i = 0; i < 64; ++i) m.cram[i] = ((i * 37) & 0x0eee);
const word = (at, value) => { m.vram[at] = (value >> 8) & 255; m.vram[at + 1] = value & 255; };
for (let row = 0; row < 32; ++row) {
  for (let col = 0; col < 64; ++col) {
    const k = row * 64 + col;
    word(Tables.planeA + k * 2, ((k & 3) << 13) | ((k % 7 === 0) << 11) | ((k % 11 === 0) << 12) | ((k * 5) % slot));
    word(Tables.planeB + k * 2, (((k + 1) & 3) << 13) | ((k * 3 + 17) % slot) | ((k % 5 === 0) << 15));
  }
}
for (let line = 0; line < 224; ++line) {
  word(Tables.hscroll + line * 4, (line * 3) & 0x3ff);
  word(Tables.hscroll + line * 4 + 2, (line * 7) & 0x3ff);
}
for (let n = 0; n < 80; ++n) {
  const at = Tables.sprites + n * 8;
  word(at, 128 + ((n * 37) % 224));
  m.vram[at + 2] = 0x0f;
  m.vram[at + 3] = n + 1 < 80 ? n + 1 : 0;
  word(at + 4, ((n & 3) << 13) | ((n * 16) % (slot - 16)));
  word(at + 6, 128 + ((n * 53) % 320));
}
fs.writeFileSync(path.join(dir, "bench.gs0"), writeGst(m));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worst = (xs) => Math.max(...xs);
const ms = (x) => x.toFixed(1);
const browser = await launch();
const open = [], inPage = [], traced = [], pointer = [], stroke = [], redraw = [];
for (let round = 0; round < rounds; ++round) {
  const { page, context } = await openPage(browser);
  await page.setInputFiles("#open-file", path.join(dir, "image.bin"));
  await page.waitForFunction(() => window.zembrikPage.state.timings, null, { timeout: 600000 });
  // Opened and drawn: from the file given to the next frame with the screen on it.
  const start = Date.now();
  await page.setInputFiles("#open-state", path.join(dir, "bench.gs0"));
  await page.waitForFunction(() => window.zembrikPage.state.screenTimings, null, { timeout: 60000, polling: "raf" });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  open.push(Date.now() - start);
  await page.waitForFunction(() => window.zembrikPage.state.screen.traced, null, { timeout: 600000 });
  const t = await page.evaluate(() => window.zembrikPage.state.screenTimings);
  inPage.push(t.openMs);
  traced.push(t.tracedMs);
  // The pointer: 200 moves over the screen, each answered: the handler and
  // the layout of its words (forced), the frame after it not waited for.
  const answers = await page.evaluate(async () => {
    const canvas = document.querySelector("#screen"), rect = canvas.getBoundingClientRect();
    const out = [];
    for (let i = 0; i < 200; ++i) {
      const x = (i * 97) % 320, y = (i * 61) % 224;
      const t0 = performance.now();
      canvas.dispatchEvent(new PointerEvent("pointermove", { clientX: rect.left + x + 0.5, clientY: rect.top + y + 0.5, bubbles: true }));
      void document.querySelector("#screen-pointer").getBoundingClientRect().height;
      out.push(performance.now() - t0);
      await new Promise((done) => requestAnimationFrame(done));
    }
    return out;
  });
  pointer.push(...answers);
  // A stroke: the block of a pixel of plane A opened by a click, then
  // 30 strokes on its picture; the stroke's end to the screen drawn again.
  const at = await page.evaluate(() => {
    const { state } = window.zembrikPage;
    for (let y = 0; y < 224; y += 4) {
      for (let x = 0; x < 320; x += 4) {
        const m = state.wasm, p = m._malloc(160);
        m._zw_screen_at(x, y, p);
        const a = new Float64Array(m.HEAPU8.buffer, p, 20).slice();
        m._free(p);
        if (a[13] >= 0) return { x, y };
      }
    }
    return null;
  });
  if (!at) throw new Error("no pixel of the screen comes from a block of the image");
  const box = await page.locator("#screen").boundingBox();
  await page.mouse.click(box.x + at.x + 0.5, box.y + at.y + 0.5);
  const pic = await page.locator("#tiles").boundingBox();
  for (let i = 0; i < 30; ++i) {
    const x = pic.x + 4 + ((i * 13) % Math.max(1, pic.width - 8)), y = pic.y + 4 + ((i * 7) % Math.max(1, pic.height - 8));
    await page.keyboard.press(((i % 15) + 1).toString(16));
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 6, y + 3);
    await page.mouse.up();
    const s = await page.evaluate(() => [window.zembrikPage.state.strokeMs, window.zembrikPage.state.screenDrawMs]);
    stroke.push(s[0]);
    redraw.push(s[1]);
  }
  await context.close();
}
await browser.close();
const mib = (fs.statSync(imagePath).size / 1048576).toFixed(1);
console.log(`state opened and drawn (${path.basename(imagePath)}, ${mib} MiB open): median ${median(open)} ms from the file ` +
  `given to the next frame (in the page ${ms(median(inPage))} ms), worst ${worst(open)} ms; its tiles traced ` +
  `${ms(median(traced))} ms after it was given (median of ${rounds}; goal: opened and drawn 100 ms)`);
console.log(`the answer under the pointer (${pointer.length} moves): median ${ms(median(pointer))} ms, worst ` +
  `${ms(worst(pointer))} ms, its words laid out (goal 16 ms)`);
console.log(`the screen drawn again after a stroke (${stroke.length} strokes): the stroke's end to the screen drawn ` +
  `median ${ms(median(stroke))} ms, worst ${ms(worst(stroke))} ms; the redraw alone median ${ms(median(redraw))} ms, ` +
  `worst ${ms(worst(redraw))} ms (goal 30 ms)`);
