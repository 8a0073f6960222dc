// The games page against the real program when the answers of the discovery snapshot arrive out
// of order, as they can: the bridge serves calls on several threads. The answer to the page's
// first request is taken from the program before a game location is added and held back until
// the page shows the snapshot with the location; arriving late, it must not put the old list back.
// Usage: node discovery_order_test.mjs OMBREL
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { startOmbrel } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program] = process.argv.slice(2);
const chromium = ['chromium', 'chromium-browser'].map((n) => {
  try { return execFileSync('which', [n]).toString().trim(); } catch { return ''; }
}).find(Boolean);
if (!chromium) {
  console.log('skipped: no chromium on PATH');
  process.exit(77);
}

const app = await startOmbrel(program);
const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, args });
let failed = false;
try {
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  for (let i = 0; (await app.call('GameDiscoveryService', 'GetStatus')).status !== 'complete'; i++) {
    assert.ok(i < 300, 'the first discovery scan did not finish');
    await new Promise((r) => setTimeout(r, 100));
  }

  // The first snapshot request of the games page is answered now and delivered later.
  let held = null;
  let release;
  const heldTaken = new Promise((r) => { release = r; });
  await page.setRequestInterception(true);
  page.on('request', async (req) => {
    const body = req.postData() || '';
    if (held || !req.url().endsWith('/call') || !/"GameDiscoveryService".*"GetStatus"/.test(body)) {
      req.continue();
      return;
    }
    held = { req, answer: JSON.stringify(await app.call('GameDiscoveryService', 'GetStatus')) };
    release();
  });
  await page.click('#nav-games');
  await heldTaken;
  assert.doesNotMatch(held.answer, /"kind":"manual"/);

  const location = join(app.home, 'Library');
  mkdirSync(location, { recursive: true });
  const added = await app.call('GameDiscoveryService', 'AddGameLocation', location);
  assert.equal(added.status, 'complete');
  const listed = () => page.$eval('#found-games', (e) => ({
    locations: document.querySelector('#game-location-list')?.textContent || '',
    status: document.querySelector('#discovery-status')?.textContent || '',
  }));
  await page.waitForFunction((p) => (document.querySelector('#game-location-list')?.textContent || '').includes(p),
    {}, location);

  const delivered = page.waitForResponse((r) => r.request() === held.req);
  await held.req.respond({ status: 200, contentType: 'application/json', body: held.answer });
  await delivered;
  // The page reads the body and renders within a few tasks of its arrival.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 250)));
  const after = await listed();
  assert.ok(after.locations.includes(location), `the added location left the list: ${JSON.stringify(after)}`);
  assert.doesNotMatch(after.status, /Looking|Not looked/);
  console.log('ok: a late answer from before the change leaves the newer snapshot on the page');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.message}\n--- the program's log (end) ---\n${app.log().slice(-4000)}`);
} finally {
  await browser.close();
  await app.stop();
}
process.exit(failed ? 1 : 0);
