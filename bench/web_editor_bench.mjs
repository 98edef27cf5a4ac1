// The editor in headless Chromium: the fit after a stroke on a block of
// 2048 bytes (100 strokes with the pointer; each from the pointer's release
// to the fit on the page, and the smallest-block search alone), and the
// palettes found in 4 MiB images in WebAssembly. Run by bench/web_bench.sh:
//   node bench/web_editor_bench.mjs IMAGE-WITH-BLOCKS [4-MIB-IMAGE...]
import fs from "node:fs";
import { launch, openPage } from "../web/tests/support.mjs";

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
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worst = (xs) => Math.max(...xs);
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
