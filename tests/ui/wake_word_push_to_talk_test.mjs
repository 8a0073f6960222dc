// A first start without a wake-word model, which no download provides, as a guest in a real
// browser against the real program: the profile made on its wake word, the readiness step says
// where a model is placed by hand or offers push-to-talk in its place; the key chosen there by
// pressing it, the check passes, the engine listens without the model and the first command,
// spoken while the key is held, presses its key. Then Ombrel's own wake word turned back on
// (the settings lose their push-to-talk key): Home fails the check again and its control asks
// for a key to talk to Ombrel, after which it passes. No page shows an internal name.
// Usage: node wake_word_push_to_talk_test.mjs OMBREL BUILD_BIN   (under scripts/with-test-devices)
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromiumArgs, chromiumPath, placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';
import { assertNoInternalNames, chooseMicrophoneAndSystemVoice, chooseOwnGame, openUI, pressToCapture, speakHolding, useTestRecogniser } from './setup_steps.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program, binDir] = process.argv.slice(2);
if (!process.env.OMBREL_TEST_X11 || !process.env.OMBREL_TEST_PULSE) {
  console.log('skipped: needs the test display and sound server (scripts/with-test-devices)');
  process.exit(77);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const app = await startOmbrel(program, { models: true, kws: false });
const work = mkdtempSync(join(tmpdir(), 'ombrel-push-to-talk-'));
// The default voice placed by hand, as the README says (a synthetic Piper voice).
placeDefaultVoice(app.config);
const browser = await puppeteer.launch({ executablePath: chromiumPath, args: chromiumArgs });
let failed = false;
let page;
const text = (s) => page.$eval(s, (e) => e.textContent);
const stage = (name) => page.waitForSelector(`#setup-stage[data-stage="${name}"]`, { timeout: 20000 });
// The wake-word check of a list: whether it passed and its detail.
const wakeCheck = (list) => page.$eval(list, (ul) => {
  const li = [...ul.querySelectorAll('li')].find((x) => x.querySelector('.check-name')?.textContent === 'Wake Word Engine');
  return li && { passed: li.dataset.passed, detail: li.querySelector('.muted')?.textContent };
});
const waitWake = (list, passed) => page.waitForFunction((l, p) => [...document.querySelectorAll(`${l} li`)]
  .some((li) => li.querySelector('.check-name')?.textContent === 'Wake Word Engine' && li.dataset.passed === p),
{ timeout: 30000 }, list, passed);
const place = `${join(app.config, 'models', 'kws')}/`;
try {
  await useTestRecogniser(app);
  page = await openUI(browser, app, 900);
  await chooseOwnGame(page);
  await page.click('#setup-guest');
  await stage('audio');
  await chooseMicrophoneAndSystemVoice(page, app);

  // The profile listens on its wake word, as it is offered; its first command presses "g".
  await stage('profile');
  await page.type('#setup-profile-name', 'Rover');
  await page.type('#setup-game-program', 'Rover.exe');
  await page.type('#setup-command-phrase', 'lower the landing gear');
  assert.match(await pressToCapture(page, binDir, '#setup-command-key', 'g'), /^g$/i);
  await assertNoInternalNames(page, 'profile step');
  await page.click('#setup-profile-create');
  await stage('bindings');
  await page.click('#setup-bindings-continue');

  // No wake-word model: the check says where one goes, or to use push-to-talk, with the control.
  await stage('readiness');
  await waitWake('#setup-checks', 'false');
  assert.deepEqual(await wakeCheck('#setup-checks'), { passed: 'false',
    detail: `Missing or corrupt - no download provides it: place a wake-word model in a folder of its own in ${place}, or turn the wake word off and use push-to-talk` });
  await page.waitForSelector('#setup-checks #push-to-talk-use');
  // Ombrel's own wake word already gives way to the settings' push-to-talk key.
  assert.equal(await page.$('#push-to-talk-ombrel-key'), null, 'no key asked for Ombrel itself');
  assert.equal(await page.$eval('#setup-readiness-continue', (b) => b.disabled), true);
  await assertNoInternalNames(page, 'readiness step without a wake-word model');
  // Without a key chosen, the control says so.
  await page.click('#push-to-talk-use');
  await page.waitForFunction(() => /Choose the key you hold to give commands/.test(document.querySelector('#push-to-talk-error')?.textContent || ''));
  assert.equal(await pressToCapture(page, binDir, '#push-to-talk-command-key', 'F9'), 'F9');
  await page.click('#push-to-talk-use');
  await page.waitForSelector('#setup-readiness[data-listening="true"]', { timeout: 60000 });
  assert.deepEqual(await wakeCheck('#setup-checks'), { passed: 'true', detail: 'Not needed - push-to-talk is on' });
  const status = await app.call('ActivationService', 'GetStatus');
  const profile = await app.call('ProfileService', 'GetProfile', status.profileIds[0]);
  assert.equal(profile.pttEnabled, true);
  assert.equal(profile.pttBinding, 'F9');
  assert.match(app.log(), /start step=kws_model_skipped reason=no_wake_word/);
  await assertNoInternalNames(page, 'readiness step on push-to-talk');
  await page.click('#setup-readiness-continue');

  // The first command, spoken while push-to-talk is held, presses its key.
  await stage('ready');
  await page.waitForSelector('#setup-own-command');
  await speakHolding(app, binDir, work, 'F9', 'lower the landing gear');
  await page.waitForSelector('#setup-first-command[data-acted="true"]', { timeout: 30000 });
  assert.match(await text('#setup-first-command-done'), /lower the landing gear/);
  console.log(`first command: ${await text('#setup-first-command-done')}`);

  // Ombrel's own wake word on again: Home fails the check and asks for a key for it alone.
  const now = await app.call('SettingsService', 'GetSettings');
  await app.call('SettingsService', 'UpdateSettings', { ...now, input: { ...now.input, pttKey: '' } });
  await page.click('#nav-home');
  await waitWake('#readiness', 'false');
  await page.waitForSelector('#readiness #push-to-talk-ombrel-key');
  assert.equal(await page.$('#push-to-talk-command-key'), null, 'the profile already has its key');
  assert.equal(await pressToCapture(page, binDir, '#push-to-talk-ombrel-key', 'F10'), 'F10');
  await page.click('#push-to-talk-use');
  await waitWake('#readiness', 'true');
  assert.equal((await app.call('SettingsService', 'GetSettings')).input.pttKey, 'F10');
  await assertNoInternalNames(page, 'Home on push-to-talk');
  console.log('ok: without a wake-word model the player switched to push-to-talk from the check, and a spoken command acted');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  try { console.log('page:', await page?.$eval('main', (e) => `${e.dataset.page}: ${e.innerText}`)); } catch { /* no page */ }
  console.log('readiness:', JSON.stringify(await app.call('VoiceEngineService', 'GetSetupReadiness').catch((e) => e.message)));
  if (process.env.SHOW_LOG) console.log(app.log().slice(-8000));
} finally {
  await browser.close();
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
