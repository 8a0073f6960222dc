// A damaged "profiles.json", as the player meets it: the Profiles page says the file could not be
// read, where it is and that it was kept, never that there are no profiles yet; creating one
// is refused in words and the file is left as it was. A link to a file that is not there (its
// disk not connected) is said as that, not as a damaged file, and the link stays.
// Usage: node damaged_profiles_test.mjs OMBREL
import { lstatSync, readFileSync, readlinkSync, symlinkSync, writeFileSync } from 'node:fs';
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
const cases = [
  {
    name: 'damaged file',
    place: (file) => writeFileSync(file, damaged, { mode: 0o600 }),
    notice: [/damaged/, /kept/],
    refused: /profiles file is damaged/,
    kept: (file) => assert.equal(readFileSync(file, 'utf8'), damaged, 'the damaged file is kept as it was'),
  },
  {
    name: 'link to a file that is not there',
    place: (file, work) => symlinkSync(join(work, 'unmounted', 'profiles.json'), file),
    notice: [/is a link to .*unmounted\/profiles\.json, which is not there/, /kept/],
    notNotice: /damaged/,
    refused: /./,
    kept: (file, work) => {
      assert.ok(lstatSync(file).isSymbolicLink(), 'the link is kept');
      assert.equal(readlinkSync(file), join(work, 'unmounted', 'profiles.json'));
    },
  },
];

let failed = false;
for (const c of cases) {
  let file = '';
  let work = '';
  const app = await startOmbrel(program, {
    prepare: (config, w) => { work = w; file = join(config, 'profiles.json'); c.place(file, w); return {}; },
  });
  const browser = await launchBrowser();
  let page;
  try {
    page = await openUI(browser, app);
    await page.click('#nav-profiles');
    await page.waitForSelector('main[data-page="profiles"]');
    await page.waitForSelector('#profiles-damaged', { timeout: 15000 });
    const notice = await page.$eval('#profiles-damaged', (e) => e.textContent.replace(/\s+/g, ' '));
    assert.ok(notice.includes(file), `the notice names the file: ${notice}`);
    for (const m of c.notice) assert.match(notice, m);
    if (c.notNotice) assert.doesNotMatch(notice, c.notNotice);
    assert.doesNotMatch(await page.$eval('main', (e) => e.innerText), /No profiles yet/);
    await page.type('#profile-name', 'Hauler');
    await page.click('#profile-create button[type="submit"]');
    await page.waitForFunction(() => (document.querySelector('#profiles-error')?.textContent || '').trim().length > 0,
      { timeout: 15000 });
    assert.match(await page.$eval('#profiles-error', (e) => e.textContent), c.refused);
    await assertNoInternalNames(page, `Profiles page with a ${c.name}`);
    c.kept(file, work);
    console.log(`ok (${c.name}): the Profiles page says: ${notice}`);
  } catch (err) {
    failed = true;
    console.log(`FAILED (${c.name}): ${err.stack || err.message}`);
    try { console.log('page:', await page?.$eval('main', (e) => `${e.dataset.page}: ${e.innerText}`)); } catch { /* no page */ }
  } finally {
    await browser.close();
    await app.stop();
  }
}
process.exit(failed ? 1 : 0);
