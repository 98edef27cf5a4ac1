// The page in headless Chromium: how soon it is ready after it is opened,
// and how long a 4 MiB image (zembrik_bench's scan image, or one of
// nothing but blocks) takes to be scanned with every thumbnail drawn. Run by bench/web_bench.sh:
//   node bench/web_page_bench.mjs IMAGE [ROUNDS]
import { launch, openPage } from "../web/tests/support.mjs";

const [image, roundsText = "5"] = process.argv.slice(2);
const rounds = Number(roundsText);
const browser = await launch();
const ready = [], open = [], scan = [];
for (let r = 0; r < rounds; ++r) {
  const { page, context } = await openPage(browser);
  ready.push(await page.evaluate(() => window.zembrikPage.state.readyAt.sinceNavigation));
  const start = Date.now();
  await page.setInputFiles("#open-file", image);
  await page.waitForFunction(() => window.zembrikPage.state.timings);
  // Every thumbnail drawn and on the screen: after the next frame.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  open.push(Date.now() - start);
  const t = await page.evaluate(() => window.zembrikPage.state.timings);
  scan.push([t.scanMs, t.listMs, await page.evaluate(() => window.zembrikPage.state.thumbnailsDrawn)]);
  await context.close();
}
await browser.close();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`page ready: ${median(ready).toFixed(0)} ms after opening (median of ${rounds}; each: ${ready.map((x) => x.toFixed(0)).join(" ")})`);
console.log(`${image.split("/").pop()}: 4 MiB image scanned with ${scan[0][2]} thumbnails drawn: ${median(open)} ms from the file given to the next frame ` +
  `(median; scan ${median(scan.map((s) => s[0])).toFixed(0)} ms, list and thumbnails ${median(scan.map((s) => s[1])).toFixed(0)} ms)`);
