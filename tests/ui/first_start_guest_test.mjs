// The first start of a real user, as a guest, in a real browser against the real program: a
// fresh home, no models but the shipped ones and the default voice placed by hand, its
// ".onnx.json" forgotten. The microphone chosen while the engine cannot start is saved in the
// settings (a made-up one is refused) and outlasts the readiness step's rollback; the readiness
// step lists the same checks as Home, with the missing recogniser leading to the Models page,
// the missing account (downloads need one) to the Account page, the wake-word model (which no
// download provides) to where it is placed by hand, and the voice named as "Amy" until its
// file is placed too; Home says the same. No page shows an internal name.
// Usage: node first_start_guest_test.mjs OMBREL   (under scripts/with-test-devices)
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromiumArgs, chromiumPath, placeDefaultVoice, placeVoiceConfig, root, startOmbrel } from './ombrel_app.mjs';
import { mkdirSync } from 'node:fs';
import { assertNoInternalNames, pressAndRead } from './setup_steps.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program, shotsArg] = process.argv.slice(2);
const shots = shotsArg || join(root, 'build', 'ui-screenshots');
mkdirSync(shots, { recursive: true });
if (!process.env.OMBREL_TEST_X11 || !process.env.OMBREL_TEST_PULSE) {
  console.log('skipped: needs the test display and sound server (scripts/with-test-devices)');
  process.exit(77);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The default voice by hand, as the README says, but for its ".onnx.json"; its synthetic model
// is far below the size minimums, so the user's model root is a test model root.
let voiceDir = '';
const app = await startOmbrel(program, {
  prepare: (config) => {
    const models = join(config, 'models');
    voiceDir = placeDefaultVoice(config, { withConfig: false });
    writeFileSync(join(models, '.ombrel-test-model-root'), '');
    return { OMBREL_TEST_MODEL_ROOT: models };
  },
});
const seen = [];  // the pages walked, each checked for internal names
// A step's page checked for internal names and kept as a screenshot.
const readAndShoot = async (name, where) => {
  const read = await assertNoInternalNames(page, where);
  await page.screenshot({ path: join(shots, `first-start-guest-${name}.png`) });
  return read;
};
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
  // The first console line: the defaults (push-to-talk, no profile) need no wake-word model.
  const missing = app.stdout().split('\n').find((l) => l.startsWith('Missing models: ')) || '';
  assert.match(missing, /stt\//, `the first start says what is missing: ${app.stdout()}`);
  assert.doesNotMatch(missing, /kws|wake-word|<model-dir>/, missing);
  seen.push('welcome', await readAndShoot('welcome', 'welcome'));
  await page.click('#setup-start');
  await stage('discovery');
  seen.push('discovery', await readAndShoot('discovery', 'discovery step'));
  await page.click('input[name="setup-game"][value=""]');
  await page.click('#setup-game-continue');
  await stage('account');
  assert.match(await text('#setup-account-models'), /download only for a signed-in account/);
  seen.push('account', await readAndShoot('account', 'account step'));
  await page.click('#setup-guest');

  // The engine cannot start (no recogniser): the choice is saved all the same, and the engine is
  // not started for it. A device there is not, or a damaged ID, is refused.
  await stage('audio');
  await page.waitForFunction(() => document.querySelectorAll('#microphone option').length > 1);
  const mic = await page.$eval('#microphone', (s) => [...s.options].map((o) => o.value).find((v) => v));
  await page.select('#microphone', mic);
  for (let i = 0; i < 50 && (await app.call('VoiceEngineService', 'CaptureDeviceID')) !== mic; i++) await sleep(100);
  assert.equal(await app.call('VoiceEngineService', 'CaptureDeviceID'), mic);
  assert.equal(await page.$eval('#devices-error', (e) => e.textContent.trim()).catch(() => ''), '', 'no error for the choice');
  assert.equal((await app.call('SettingsService', 'GetSettings')).audio.micDeviceId, mic, 'the choice is in the settings');
  assert.notEqual((await app.call('VoiceEngineService', 'GetState')).state, 'listening');
  for (const bad of ['no-such-microphone', `${mic}\u0000x`]) {
    await assert.rejects(app.call('VoiceEngineService', 'SetCaptureDevice', bad), /microphone not found/);
  }
  assert.equal(await app.call('VoiceEngineService', 'CaptureDeviceID'), mic, 'a refused choice changes nothing');
  seen.push('audio', await readAndShoot('audio', 'audio step'));
  await page.click('#setup-audio-continue');

  await stage('profile');
  await page.type('#setup-profile-name', 'My game');
  // A game the library does not know is told by its program; without it the profile could never
  // finish set-up.
  await page.click('#setup-profile-create');
  await page.waitForFunction(() => /game's program/.test(document.querySelector('#setup-profile-error')?.textContent || ''));
  seen.push('profile', await readAndShoot('profile', 'profile step'));
  await page.type('#setup-game-program', 'MyGame.exe');
  await page.click('#setup-profile-create');
  await stage('bindings');
  seen.push('bindings', await readAndShoot('bindings', 'bindings step'));
  const candidates = await app.call('App', 'ListSetupProfiles');
  assert.deepEqual(candidates.map((c) => [c.name, c.eligible, c.reason]), [['My game', true, 'Ready to use']]);
  await page.click('#setup-bindings-continue');

  await stage('readiness');
  assert.equal(await text('#setup-stage'), 'Step: Getting ready');
  await page.waitForFunction(() => document.querySelectorAll('#setup-checks li').length >= 5, { timeout: 20000 });
  assert.deepEqual(await check('#setup-checks', 'Voice Detection'), { passed: 'true', detail: 'Ready', fix: null },
    'the shipped voice-activity model is found');
  assert.deepEqual(await check('#setup-checks', 'Speech Recognition'),
    { passed: 'false', detail: 'Missing or corrupt - download it on the Models page', fix: 'models' });
  // No download provides the wake-word model: the check says where to place one by hand, and
  // its Fix does not send the player to a page that cannot help.
  const wake = await check('#setup-checks', 'Wake Word Engine');
  assert.equal(wake.passed, 'false');
  assert.equal(wake.fix, null, `the wake-word check leads nowhere it cannot be had: ${JSON.stringify(wake)}`);
  assert.equal(wake.detail, `Missing or corrupt - no download provides it: place a wake-word model in a folder of its own in ${join(app.config, 'models', 'kws')}/, or turn the wake word off and use push-to-talk`);
  assert.ok(await page.$('#setup-checks #push-to-talk-use'), 'push-to-talk offered in its place');
  // A Piper voice without its ".onnx.json" cannot speak: named as the player knows it.
  assert.deepEqual(await check('#setup-checks', 'Voice models'),
    { passed: 'false', detail: 'Corrupted - download the voice again on the Models page (Amy)', fix: 'models' });
  assert.equal(await page.$('#setup-no-mic'), null, 'the kept microphone reaches the readiness step');
  // The checks say what is missing: no engine error in its internal words beside them.
  await page.waitForFunction(() => !document.querySelector('#setup-readiness button[disabled]#setup-readiness-retry'), { timeout: 20000 });
  assert.equal(await text('#setup-readiness-error'), '', 'no raw start error');
  seen.push('readiness', await readAndShoot('readiness', 'readiness step'));
  // The set-up was rolled back (the engine cannot start), and the microphone is still saved.
  const saved = JSON.parse(readFileSync(join(app.config, 'settings.json'), 'utf8'));
  assert.equal(saved.audio.micDeviceId, mic, 'the saved microphone outlasts the rollback, for the next start');
  // The voice's file placed by hand too: the check passes.
  placeVoiceConfig(voiceDir);
  await page.click('#setup-readiness-retry');
  await page.waitForFunction(() => [...document.querySelectorAll('#setup-checks li')]
    .some((li) => li.querySelector('.check-name')?.textContent === 'Voice models' && li.dataset.passed === 'true'), { timeout: 20000 });
  assert.equal(await page.$eval('#setup-readiness-continue', (b) => b.disabled), true);
  assert.ok(await page.waitForSelector('#setup-readiness [data-needs="sign-in"]'), 'downloads need an account: said where the user meets it');
  await page.click('#setup-checks li[data-passed="false"] button[data-fix="models"]');
  await page.waitForSelector('main[data-page="models"]');
  // The page asks for the account state when it opens: the note follows its answer.
  await page.waitForSelector('#assets-sign-in');
  assert.match(await text('#assets-sign-in'), /signed-in account/);
  seen.push('models', await readAndShoot('models', 'Models page'));
  await page.click('#assets-sign-in button');
  await page.waitForSelector('main[data-page="account"]');

  // Home says the same and leads to the same pages.
  await page.click('#nav-home');
  await page.waitForFunction(() => document.querySelectorAll('#readiness li').length >= 5, { timeout: 20000 });
  assert.deepEqual(await check('#readiness', 'Speech Recognition'),
    { passed: 'false', detail: 'Missing or corrupt - download it on the Models page', fix: 'models' });
  // No profile is active there: push-to-talk is turned on in the profile, on its page.
  assert.equal((await check('#readiness', 'Wake Word Engine')).fix, 'profiles');
  seen.push('home', await readAndShoot('home', 'Home'));
  // Start listening, pressed as a newcomer presses it first: the answer in the player's words.
  const started = await pressAndRead(page, '#engine-start', '#engine-error', 'Home Start listening');
  assert.match(started, /speech recognition model is not downloaded yet\. Download it on the Models page\./, started);
  console.log(`Start listening answers: ${started}`);
  await page.screenshot({ path: join(shots, 'first-start-guest-start-listening.png') });
  // Activate on the Profiles page, without a wake-word model: the answer says what to do.
  if (!(await app.call('ProfileService', 'GetProfiles') || []).length) {
    await app.call('ProfileService', 'CreateProfile', 'Mine', 'Mine', 'custom');
  }
  await page.click('#nav-profiles');
  await page.waitForSelector('main[data-page="profiles"] button.activate', { timeout: 20000 });
  const activated = await pressAndRead(page, 'button.activate', 'li:has(button.activate) p.error', 'Profiles Activate');
  // Without any model the recogniser is named first; with one, the wake-word model.
  assert.match(activated, /^(The speech recognition model is not downloaded yet\. Download it on the Models page\.|This profile listens for a wake word, but no wake-word model is installed\..*)$/, activated);
  console.log(`Activate answers: ${activated}`);
  await page.screenshot({ path: join(shots, 'first-start-guest-activate.png') });
  seen.push('profiles', await readAndShoot('profiles', 'Profiles page'));
  await page.click('#nav-home');
  await page.waitForFunction(() => document.querySelectorAll('#readiness li').length >= 5, { timeout: 20000 });
  await page.waitForSelector('#page [data-needs="sign-in"] button');
  await page.click('#page [data-needs="sign-in"] button');
  await page.waitForSelector('main[data-page="account"]');

  // The recognisers by name; the stored ID stays.
  await page.click('#nav-settings');
  await page.waitForFunction(() => [...document.querySelectorAll('option')].some((o) => o.value === 'processor-c'));
  const label = await page.$eval('option[value="processor-c"]', (o) => o.textContent);
  assert.ok(!label.includes('processor-c'), `the recogniser reads ${label}`);
  console.log(`recogniser shown as: ${label}`);
  seen.push('settings', await readAndShoot('settings', 'Settings page'));
  console.log(`pages read without an internal name: ${seen.filter((x, i) => i % 2 === 0).join(', ')}`);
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
