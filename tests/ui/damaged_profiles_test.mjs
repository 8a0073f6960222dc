// A damaged "profiles.json", as the player meets it: the Profiles page says the file could not be
// read, where it is and that it was kept, never that there are no profiles yet; creating one
// is refused in words and the file is left as it was.
// Usage: node damaged_profiles_test.mjs OMBREL
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromiumPath, startOmbrel } from './ombrel_app.mjs';
import { assertNoInternalNames, launchBrowser, openUI } from './setup_steps.mjs';

const [program] = process.argv.slice(2);
if (!chromiumPath) {
  console.log('skipped: no chromium on PATH');
  process.exit(77);
}

const damaged = '{"version":3,"profiles":[{"id":"p1","name":"Rover","bindi';
let file = '';
const app = await startOmbrel(program, {
  prepare: (config) => { file = join(config, 'profiles.json'); writeFileSync(file, damaged, { mode: 0o600 }); return {}; },
});
const browser = await launchBrowser();
let failed = false;
let page;
try {
  page = await openUI(browser, app);
  await page.click('#nav-profiles');
  await page.waitForSelector('main[data-page="profiles"]');
  await page.waitForSelector('#profiles-damaged', { timeout: 15000 });
  const notice = await page.$eval('#profiles-damaged', (e) => e.textContent.replace(/\s+/g, ' '));
  assert.ok(notice.includes(file), `the notice names the file: ${notice}`);
  assert.match(notice, /damaged/);
  assert.match(notice, /kept/);
  assert.doesNotMatch(await page.$eval('main', (e) => e.innerText), /No profiles yet/);
  await page.type('#profile-name', 'Hauler');
  await page.click('#profile-create button[type="submit"]');
  await page.waitForFunction(() => (document.querySelector('#profiles-error')?.textContent || '').trim().length > 0,
    { timeout: 15000 });
  assert.match(await page.$eval('#profiles-error', (e) => e.textContent), /profiles file is damaged/);
  await assertNoInternalNames(page, 'Profiles page with a damaged file');
  assert.equal(readFileSync(file, 'utf8'), damaged, 'the damaged file is kept as it was');
  console.log(`ok: the Profiles page says: ${notice}`);
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  try { console.log('page:', await page?.$eval('main', (e) => `${e.dataset.page}: ${e.innerText}`)); } catch { /* no page */ }
} finally {
  await browser.close();
  await app.stop();
}
process.exit(failed ? 1 : 0);
