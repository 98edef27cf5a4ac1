// The page in headless Chromium: how soon it is ready after it is opened,
// and how long an image (zembrik_bench's 4 MiB scan image, one of nothing
// but blocks, or 32 MiB of them) takes to be opened with every thumbnail
// in view drawn, and the longest the tab went without a frame meanwhile
// (an image of 2 MiB or more is mapped in a worker). Run by bench/web_bench.sh:
//   node bench/web_page_bench.mjs IMAGE [ROUNDS]
import fs from "node:fs";
import { launch, openPage } from "../web/tests/support.mjs";

const [image, roundsText = "5"] = process.argv.slice(2);
const rounds = Number(roundsText);
const browser = await launch();
const ready = [], open = [], scan = [], gaps = [];
for (let r = 0; r < rounds; ++r) {
  const { page, context } = await openPage(browser);
  ready.push(await page.evaluate(() => window.zembrikPage.state.readyAt.sinceNavigation));
  // The frames while it opens: the longest gap between two.
  await page.evaluate(() => {
    window.benchGap = 0;
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      window.benchGap = Math.max(window.benchGap, now - last);
      last = now;
      if (!window.zembrikPage.state.timings) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const start = Date.now();
  await page.setInputFiles("#open-file", image);
  await page.waitForFunction(() => window.zembrikPage.state.timings, null, { timeout: 600000 });
  // Every thumbnail drawn and on the screen: after the next frame.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  open.push(Date.now() - start);
  const t = await page.evaluate(() => window.zembrikPage.state.timings);
  scan.push([t.scanMs, t.listMs, await page.evaluate(() => window.zembrikPage.state.thumbnailsDrawn)]);
  gaps.push(await page.evaluate(() => window.benchGap));
  await context.close();
}
await browser.close();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (fs.statSync(image).size / 1048576).toFixed(0);
console.log(`page ready: ${median(ready).toFixed(0)} ms after opening (median of ${rounds}; each: ${ready.map((x) => x.toFixed(0)).join(" ")})`);
console.log(`${image.split("/").pop()}: ${mib} MiB image opened with ${scan[0][2]} thumbnails drawn: ${median(open)} ms from the file given to the next frame ` +
  `(median; map ${median(scan.map((s) => s[0])).toFixed(0)} ms, list and thumbnails ${median(scan.map((s) => s[1])).toFixed(0)} ms; ` +
  `longest time without a frame ${median(gaps).toFixed(0)} ms)`);
