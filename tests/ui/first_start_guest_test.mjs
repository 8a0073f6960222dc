// The first start of a real user, as a guest, in a real browser against the real program: a
// fresh home and no models but the shipped ones. The microphone chosen while the engine cannot
// start is kept; the readiness step lists the same checks as Home, with the missing recogniser
// leading to the Models page and the missing account (downloads need one) to the Account page;
// Home says the same. The steps and recognisers read by their names, not their IDs.
// Usage: node first_start_guest_test.mjs OMBREL   (under scripts/with-test-devices)
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import { chromiumArgs, chromiumPath, startOmbrel } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program] = process.argv.slice(2);
if (!process.env.OMBREL_TEST_X11 || !process.env.OMBREL_TEST_PULSE) {
  console.log('skipped: needs the test display and sound server (scripts/with-test-devices)');
  process.exit(77);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const app = await startOmbrel(program);
const browser = await puppeteer.launch({ executablePath: chromiumPath, args: chromiumArgs });
let failed = false;
let page;
const text = (s) => page.$eval(s, (e) => e.textContent);
const stage = (name) => page.waitForSelector(`#setup-stage[data-stage="${name}"]`, { timeout: 20000 });
// The check of that name in a list: whether it passed, its detail and where its Fix leads.
const check = (list, name) => page.$eval(list, (ul, n) => {
  const li = [...ul.querySelectorAll('li')].find((x) => x.querySelector('.check-name')?.textContent === n);
  return li && { passed: li.dataset.passed, detail: li.querySelector('.muted')?.textContent, fix: li.querySelector('button')?.dataset.fix ?? null };
}, name);
try {
  page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 800 });
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  await stage('welcome');
  assert.equal(await text('#setup-stage'), 'Step: Welcome');
  await page.click('#setup-start');
  await stage('discovery');
  await page.click('input[name="setup-game"][value=""]');
  await page.click('#setup-game-continue');
  await stage('account');
  assert.match(await text('#setup-account-models'), /download only for a signed-in account/);
  await page.click('#setup-guest');

  // The engine cannot start (no recogniser): the choice is kept all the same.
  await stage('audio');
  await page.waitForFunction(() => document.querySelectorAll('#microphone option').length > 1);
  const mic = await page.$eval('#microphone', (s) => [...s.options].map((o) => o.value).find((v) => v));
  await page.select('#microphone', mic);
  for (let i = 0; i < 50 && (await app.call('VoiceEngineService', 'CaptureDeviceID')) !== mic; i++) await sleep(100);
  assert.equal(await app.call('VoiceEngineService', 'CaptureDeviceID'), mic);
  assert.equal(await page.$eval('#devices-error', (e) => e.textContent.trim()).catch(() => ''), '', 'no error for the choice');
  await page.click('#setup-audio-continue');

  await stage('profile');
  await page.type('#setup-profile-name', 'My game');
  // A game the library does not know is told by its program; without it the profile could never
  // finish set-up.
  await page.click('#setup-profile-create');
  await page.waitForFunction(() => /game's program/.test(document.querySelector('#setup-profile-error')?.textContent || ''));
  await page.type('#setup-game-program', 'MyGame.exe');
  await page.click('#setup-profile-create');
  await stage('bindings');
  const candidates = await app.call('App', 'ListSetupProfiles');
  assert.deepEqual(candidates.map((c) => [c.name, c.eligible, c.reason]), [['My game', true, 'Ready to use']]);
  await page.click('#setup-bindings-continue');

  await stage('readiness');
  assert.equal(await text('#setup-stage'), 'Step: Getting ready');
  await page.waitForFunction(() => document.querySelectorAll('#setup-checks li').length >= 5, { timeout: 20000 });
  assert.deepEqual(await check('#setup-checks', 'Voice Detection'), { passed: 'true', detail: 'Ready', fix: null },
    'the shipped voice-activity model is found');
  assert.deepEqual(await check('#setup-checks', 'Speech Recognition'),
    { passed: 'false', detail: 'Missing or corrupt - repair voice assets from Settings', fix: 'models' });
  assert.equal(await page.$('#setup-no-mic'), null, 'the kept microphone reaches the readiness step');
  assert.equal(await page.$eval('#setup-readiness-continue', (b) => b.disabled), true);
  assert.ok(await page.waitForSelector('#setup-readiness [data-needs="sign-in"]'), 'downloads need an account: said where the user meets it');
  await page.click('#setup-checks li[data-passed="false"] button[data-fix="models"]');
  await page.waitForSelector('main[data-page="models"]');
  // The page asks for the account state when it opens: the note follows its answer.
  await page.waitForSelector('#assets-sign-in');
  assert.match(await text('#assets-sign-in'), /signed-in account/);
  await page.click('#assets-sign-in button');
  await page.waitForSelector('main[data-page="account"]');

  // Home says the same and leads to the same pages.
  await page.click('#nav-home');
  await page.waitForFunction(() => document.querySelectorAll('#readiness li').length >= 5, { timeout: 20000 });
  assert.deepEqual(await check('#readiness', 'Speech Recognition'),
    { passed: 'false', detail: 'Missing or corrupt - repair voice assets from Settings', fix: 'models' });
  await page.waitForSelector('#page [data-needs="sign-in"] button');
  await page.click('#page [data-needs="sign-in"] button');
  await page.waitForSelector('main[data-page="account"]');

  // The recognisers by name; the stored ID stays.
  await page.click('#nav-settings');
  await page.waitForFunction(() => [...document.querySelectorAll('option')].some((o) => o.value === 'processor-c'));
  const label = await page.$eval('option[value="processor-c"]', (o) => o.textContent);
  assert.ok(!label.includes('processor-c'), `the recogniser reads ${label}`);
  console.log(`recogniser shown as: ${label}`);
  console.log('ok: a guest without models was told what is missing and led to the Models and Account pages');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  try { console.log('page:', await page?.$eval('main', (e) => `${e.dataset.page}: ${e.innerText}`)); } catch { /* no page */ }
  if (process.env.SHOW_LOG) console.log(app.log().slice(-8000));
} finally {
  await browser.close();
  await app.stop();
}
process.exit(failed ? 1 : 0);
