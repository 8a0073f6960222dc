// A profile too large for one call from the window, saved from the window: the program answers
// that the call is too large (never a dropped connection) and the page says so where the player
// saved. A profile of the size the README gives saves. The bytes one manual command adds to a
// profile's call are printed, which is how the README's figure was found.
// Usage: node large_profile_save_test.mjs OMBREL
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromiumArgs, chromiumPath, startOmbrel } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program] = process.argv.slice(2);
const kLarge = 20000;
const kFits = 5000;  // the README's figure
const command = (i) => ({ id: `c${i}`, phrase: `deploy the cargo scoop number ${i}`, action: 'g', actionType: 'keyboard',
  inputKind: 'literal', ttsResponse: 'Scoop deployed', enabled: true });
const profile = (id, name, n) => ({ id, name, gameId: 'custom', manualCommands: Array.from({ length: n }, (_, i) => command(i)) });

const app = await startOmbrel(program, {
  prepare: (config) => {
    writeFileSync(join(config, 'profiles.json'), JSON.stringify({
      version: 10, profiles: [profile('large', 'Hauler', kLarge), profile('fits', 'Scout', kFits)],
    }));
    return {};
  },
});
const browser = await puppeteer.launch({ executablePath: chromiumPath, args: chromiumArgs });
let failed = false;
let page;
// Renames the profile from its row and answers the row's error text once the save has ended.
async function rename(id, name) {
  const row = `#profile-list li[data-profile-id="${id}"]`;
  await page.click(`${row} button.rename`);
  await page.$eval(`${row} input[aria-label="Profile name"]`, (i) => { i.value = ''; });
  await page.type(`${row} input[aria-label="Profile name"]`, name);
  await page.click(`${row} button[type="submit"]`);
  await page.waitForFunction((r, n) => {
    const li = document.querySelector(r);
    return li && (li.querySelector('.error')?.textContent || (li.querySelector('.name')?.textContent || '').startsWith(n));
  }, { timeout: 60000 }, row, name);
  return page.$eval(`${row} .error`, (e) => e.textContent);
}
try {
  // The bytes each manual command adds to a profile as the window sends it.
  const [large, fits] = await Promise.all(['large', 'fits'].map((id) => app.call('ProfileService', 'GetProfile', id)));
  const perCommand = (JSON.stringify(large).length - JSON.stringify(fits).length) / (kLarge - kFits);
  console.log(`one manual command adds ${perCommand.toFixed(0)} bytes; 1 MiB holds about ${Math.floor((1 << 20) / perCommand)} of them`);
  assert.ok(JSON.stringify(fits).length < (1 << 20) - 4096, 'the README\'s figure fits with room to spare');

  page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 800 });
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  // Straight to the Profiles page: set-up is not what this is about.
  await page.waitForSelector('#nav-profiles', { timeout: 15000 });
  await page.click('#nav-profiles');
  await page.waitForSelector('#profile-list li[data-profile-id="large"]', { timeout: 30000 });

  const said = await rename('large', 'Heavy hauler');
  console.log(`the page says: ${said}`);
  assert.match(said, /too large to send from the window/i);
  assert.equal((await app.call('ProfileService', 'GetProfile', 'large')).name, 'Hauler', 'nothing saved');
  assert.ok(app.running(), 'the program still runs');

  assert.equal(await rename('fits', 'Long-range scout'), '', 'a profile of the README\'s size saves');
  assert.equal((await app.call('ProfileService', 'GetProfile', 'fits')).name, 'Long-range scout');
  console.log('ok: a profile too large for one call is refused with an answer the page shows; one of the README\'s size saves');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  try { console.log('page:', await page?.$eval('main', (e) => `${e.dataset.page}: ${e.innerText.slice(0, 2000)}`)); } catch { /* no page */ }
} finally {
  await browser.close();
  await app.stop();
}
process.exit(failed ? 1 : 0);
