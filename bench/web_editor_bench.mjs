// The editor in headless Chromium: the fit after a stroke on a block of
// 2048 bytes (100 strokes with the pointer; each from the pointer's release
// to the fit on the page, and the smallest-block search alone), and the
// palettes found in 4 MiB images in WebAssembly. With --tools: a flip and a
// paste of a selection of 64 tiles with the fit after each, raw strokes on a
// 4 MiB image (100 with the pointer, each from its release to the fit), and
// the memory the tab holds after 1,000 raw strokes. Run by bench/web_bench.sh:
//   node bench/web_editor_bench.mjs IMAGE-WITH-BLOCKS [4-MIB-IMAGE...]
//   node bench/web_editor_bench.mjs --tools IMAGE-WITH-BLOCKS 4-MIB-IMAGE
import fs from "node:fs";
import { launch, openPage } from "../web/tests/support.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worst = (xs) => Math.max(...xs);
if (process.argv[2] === "--tools") {
  await tools(process.argv[3], process.argv[4]);
  process.exit(0);
}

const [image, ...others] = process.argv.slice(2);
const browser = await launch();
const { page } = await openPage(browser);
await page.setInputFiles("#open-file", image);
await page.waitForFunction(() => window.zembrikPage.state.timings, null, { timeout: 60000 });
// The first block that decodes to 2048 bytes.
const index = await page.evaluate(() => window.zembrikPage.state.hits.findIndex((h) => h.decoded === 2048));
if (index < 0) throw new Error("no block of 2048 bytes in " + image);
await page.evaluate((i) => window.zembrikPage.select(i), index);
const box = await page.locator("#tiles").boundingBox();
const side = await page.$eval("#tiles", (c) => [c.width, c.height]);
const zoom = box.width / side[0];
const stroke = [], search = [];
for (let k = 0; k < 100; ++k) {
  const x = (k * 37) % side[0], y = (k * 11) % side[1];
  await page.keyboard.press(((k % 15) + 1).toString(16));
  await page.mouse.move(box.x + (x + 0.5) * zoom, box.y + (y + 0.5) * zoom);
  await page.mouse.down();
  await page.mouse.move(box.x + (((x + 3) % side[0]) + 0.5) * zoom, box.y + (y + 0.5) * zoom);
  await page.mouse.up();
  const t = await page.evaluate(() => [window.zembrikPage.state.strokeMs, window.zembrikPage.state.fitMs]);
  stroke.push(t[0]);
  search.push(t[1]);
}
console.log(`fit after a stroke on a 2048-byte piece (100 strokes): stroke to fit median ${median(stroke).toFixed(1)} ms, ` +
  `worst ${worst(stroke).toFixed(1)} ms; the fit alone (smallest-block search and figures) median ` +
  `${median(search).toFixed(1)} ms, worst ${worst(search).toFixed(1)} ms (goal: 100 ms)`);
for (const file of others) {
  const bytes = fs.readFileSync(file);
  const ms = await page.evaluate((data) => {
    const P = window.zembrikPage, m = P.state.wasm;
    const raw = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const best = [];
    for (let r = 0; r < 5; ++r) {
      const t = performance.now();
      const n = P.W.with([raw], (p) => m._zw_palettes(p, raw.length));
      best.push([performance.now() - t, n]);
    }
    best.sort((a, b) => a[0] - b[0]);
    return best[0];
  }, bytes.toString("base64"));
  console.log(`palettes in ${file.split("/").pop()} (${(bytes.length / 1048576).toFixed(1)} MiB) in WebAssembly: ` +
    `${ms[0].toFixed(1)} ms (best of 5), ${ms[1]} candidates`);
}
await browser.close();

async function tools(blocksImage, bigImage) {
  const browser = await launch();
  const { page, context } = await openPage(browser);
  await page.setInputFiles("#open-file", blocksImage);
  await page.waitForFunction(() => window.zembrikPage.state.timings, null, { timeout: 60000 });
  const index = await page.evaluate(() => window.zembrikPage.state.hits.findIndex((h) => h.decoded === 2048));
  await page.evaluate((i) => window.zembrikPage.select(i), index);
  // The whole picture of 64 tiles selected; a flip or a paste and its fit.
  const timed = (what) => page.evaluate((w) => {
    state.sel = { x: 0, y: 0, w: state.pic.w, h: state.pic.h };
    const t = performance.now();
    if (w === "flip") flip(true);
    else pasteClipboard();
    return [performance.now() - t, state.fitFigures ? 1 : 0];
  }, what);
  // (A page from before the tools, given as ZEMBRIK_PAGE for a before and
  // after, is timed on its raw strokes only.)
  const hasTools = await page.evaluate(() => typeof flip === "function");
  if (hasTools) await page.evaluate(() => { state.sel = { x: 0, y: 0, w: state.pic.w, h: state.pic.h }; copySelection(); });
  for (const what of hasTools ? ["flip", "paste"] : []) {
    const ms = [];
    for (let k = 0; k < 40; ++k) {
      if (what === "paste" && k % 2) await page.evaluate(() => flip(false)); // something new to paste over
      ms.push((await timed(what))[0]);
    }
    console.log(`${what} of 64 tiles (128 x 32 pixels) and its fit: median ${median(ms).toFixed(1)} ms, ` +
      `worst ${worst(ms).toFixed(1)} ms (40 rounds; goal: 30 ms)`);
  }
  // Raw strokes on the 4 MiB image.
  await page.setInputFiles("#open-file", bigImage);
  await page.waitForFunction((n) => document.querySelector("#status").textContent.startsWith("opened: " + n),
    bigImage.split("/").pop(), { timeout: 60000 });
  await page.fill("#raw-offset", "0x1000");
  await page.fill("#raw-count", "64");
  await page.click("#raw-show");
  const box = await page.locator("#tiles").boundingBox();
  const side = await page.$eval("#tiles", (c) => [c.width, c.height]);
  const zoom = box.width / side[0];
  const raw = [], strokes = Number(process.env.ZEMBRIK_RAW_STROKES || 100);
  for (let k = 0; k < strokes; ++k) {
    const x = (k * 37) % side[0], y = (k * 11) % side[1];
    await page.evaluate((c) => setColour(c), (k % 15) + 1);
    await page.mouse.move(box.x + (x + 0.5) * zoom, box.y + (y + 0.5) * zoom);
    await page.mouse.down();
    await page.mouse.move(box.x + (((x + 3) % side[0]) + 0.5) * zoom, box.y + (y + 0.5) * zoom);
    await page.mouse.up();
    raw.push(await page.evaluate(() => state.strokeMs));
  }
  console.log(`raw stroke on a 4 MiB image (${strokes} strokes with the pointer): from the release to the fit median ` +
    `${median(raw).toFixed(1)} ms, worst ${worst(raw).toFixed(1)} ms (goal: 16 ms)`);
  if (!hasTools) {
    await browser.close();
    return;
  }
  // Memory: the resident memory of the browser's processes (the tab's
  // typed arrays live outside the JavaScript heap), garbage collected,
  // before and after 1,000 raw strokes; and the JavaScript heap alone.
  const cdp = await context.newCDPSession(page);
  const rss = (pid) => {
    let kb = 0;
    try {
      kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
      for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
        for (const child of fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" ").filter((c) => c)) {
          kb += rss(child);
        }
      }
    } catch {
      // a process that ended meanwhile
    }
    return kb;
  };
  const memory = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    await page.waitForTimeout(600); // the map made again after the strokes pause
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = await cdp.send("Runtime.getHeapUsage");
    // The browser's processes: this process's children and theirs.
    const own = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync("/proc/self/status", "utf8"))[1]);
    return { js: heap.usedSize, all: (rss(process.pid) - own) * 1024 };
  };
  const before = await memory();
  const t0 = Date.now();
  await page.evaluate(() => {
    for (let k = 0; k < 1000; ++k) {
      setColour((k % 15) + 1);
      const x = (k * 37) % state.pic.w, y = (k * 11) % state.pic.h;
      toolDown(pixel(x, y));
      toolMove(pixel((x + 3) % state.pic.w, y));
      toolUp();
    }
  });
  const ms = Date.now() - t0;
  const afterStrokes = await memory();
  const mb = (n) => (n / 1e6).toFixed(1);
  console.log(`1,000 raw strokes on a 4 MiB image in ${ms} ms (${(ms / 1000).toFixed(1)} ms each, called in the page); ` +
    `the browser's resident memory ${mb(before.all)} MB before, ${mb(afterStrokes.all)} MB after: ` +
    `${mb(afterStrokes.all - before.all)} MB more (goal: 10 MB more at most); the JavaScript heap ${mb(before.js)} MB, ` +
    `then ${mb(afterStrokes.js)} MB; undo holds ${await page.evaluate(() => state.undoStack.length)} changes`);
  await browser.close();
}
