// Takes the README's picture of the screen (docs/screen.png) at 1366×768 from a running `serve`:
//
//   PLAYWRIGHT_CORE=web/node_modules/playwright-core node tests/web/screenshot.mjs \
//     'http://127.0.0.1:8080/?date=YYYY-MM-DD&workCentre=N' docs/screen.png
//
// It moves the fourth line to the top with the keyboard, so that the picture shows a moved
// line, its place on the timeline and the mark of a line the service's list puts lower.
import { execSync } from 'node:child_process';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [url, out] = process.argv.slice(2);
const { chromium } = await import(
  pathToFileURL(path.join(process.env.PLAYWRIGHT_CORE || 'web/node_modules/playwright-core', 'index.mjs')).href
);
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || execSync('command -v chromium').toString().trim() });
const page = await browser.newPage({ viewport: { width: 1366, height: 768 }, locale: 'en-US' });
await page.goto(url);
await page.waitForSelector('body[data-state="ready"]', { state: 'attached' });
await page.locator('#list .vl-row').nth(3).focus();
for (let i = 0; i < 3; ++i) await page.keyboard.press('Alt+ArrowUp');
await page.mouse.move(0, 0);
await page.screenshot({ path: out });
await browser.close();
