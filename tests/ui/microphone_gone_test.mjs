// A saved microphone that is gone, in a real browser against the real program on a sound server
// of the test's own: a headset chosen at set-up and saved, then unplugged (its module unloaded)
// before the readiness step. The step says the microphone is not connected, with a Fix, and no
// raw error and no endless "Starting the voice engine…"; it lists the microphones there are, one
// is chosen there and the engine listens on it. Then the program is started again on the same
// folder with the headset saved and gone: Home's check says so and Start listening answers in
// the player's words.
// Usage: node microphone_gone_test.mjs OMBREL BUILD_BIN [SCREENSHOTS]   (under scripts/with-test-devices)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assertMicrophoneSaved, runOnOwnSoundServer } from './microphone_run.mjs';
import { placeDefaultVoice, root, startOmbrel } from './ombrel_app.mjs';
import { assertNoInternalNames, chooseOwnGame, launchBrowser, openUI, pressAndRead, pressToCapture, setupTestArguments, useTestRecogniser } from './setup_steps.mjs';

const { program, binDir } = setupTestArguments();
const shots = process.argv[4] || join(root, 'build', 'ui-screenshots');
mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app = null;
let browser = null;
let page;
const stage = (name) => page.waitForSelector(`#setup-stage[data-stage="${name}"]`, { timeout: 20000 });
const check = (list, name) => page.$eval(list, (ul, n) => {
  const li = [...ul.querySelectorAll('li')].find((x) => x.querySelector('.check-name')?.textContent === n);
  return li && { passed: li.dataset.passed, detail: li.querySelector('.muted')?.textContent, fix: li.querySelector('button')?.dataset.fix ?? null };
}, name);
const waitCheck = (list, name, passed) => page.waitForFunction((l, n, p) => [...document.querySelectorAll(`${l} li`)]
  .some((li) => li.querySelector('.check-name')?.textContent === n && li.dataset.passed === p), { timeout: 30000 }, list, name, passed);
await runOnOwnSoundServer(['module-null-sink sink_name=ombrel_test',
  'module-null-sink sink_name=headset sink_properties=device.description=Headset'],
() => ({ app, browser, page }), async (sound) => {
  const pactl = (...args) => execFileSync('pactl', args, { env: { ...process.env, PULSE_SERVER: sound.server } }).toString();
  const unplugHeadset = () => {
    const line = pactl('list', 'short', 'modules').split('\n').find((l) => /sink_name=headset/.test(l));
    pactl('unload-module', line.split('\t')[0]);
    assert.ok(!/headset/.test(sound.sources()), 'the headset is gone');
  };
  app = await startOmbrel(program, { models: true, env: { PULSE_SERVER: sound.server } });
  placeDefaultVoice(app.config);
  await useTestRecogniser(app);
  browser = await launchBrowser();
  page = await openUI(browser, app, 900);
  await chooseOwnGame(page);
  await page.click('#setup-guest');
  await stage('audio');
  await page.waitForFunction(() => [...document.querySelectorAll('#microphone option')].some((o) => /Headset/.test(o.textContent)));
  const headset = await page.$eval('#microphone', (s) => [...s.options].find((o) => /Headset/.test(o.textContent)).value);
  await page.select('#microphone', headset);
  await assertMicrophoneSaved(app, headset, 'the headset is saved');
  await page.click('#setup-audio-continue');
  await stage('profile');
  await page.type('#setup-profile-name', 'Rover');
  await page.type('#setup-game-program', 'Rover.exe');
  await page.type('#setup-command-phrase', 'lower the landing gear');
  assert.match(await pressToCapture(page, binDir, '#setup-command-key', 'g'), /^g$/i);
  await page.click('#setup-profile-create');
  await stage('bindings');
  unplugHeadset();
  await page.click('#setup-bindings-continue');

  // The readiness step: the microphone is said to be gone, with a Fix and the ones there are.
  await stage('readiness');
  await waitCheck('#setup-checks', 'Microphone', 'false');
  assert.deepEqual(await check('#setup-checks', 'Microphone'),
    { passed: 'false', detail: 'Not connected - plug it back in, or choose a microphone that is there', fix: 'settings' });
  await page.waitForFunction(() => !document.querySelector('#setup-readiness-retry')?.disabled, { timeout: 20000 });
  await sleep(500);
  const status = await page.$eval('#setup-readiness [role="status"]', (e) => e.textContent);
  assert.doesNotMatch(status, /Starting the voice engine/, 'no endless start');
  assert.equal(await page.$eval('#setup-readiness-error', (e) => e.textContent), '', 'no raw error');
  const choices = await page.$$eval('#setup-readiness #microphone option:not([disabled])', (os) => os.map((o) => [o.value, o.textContent]));
  assert.ok(choices.length >= 2 && !choices.some(([v]) => v === headset), `the microphones there are: ${JSON.stringify(choices)}`);
  await assertNoInternalNames(page, 'readiness step with the microphone gone');
  await page.screenshot({ path: join(shots, 'microphone-gone-setup.png') });
  const there = choices.find(([v]) => v)[0];
  await page.select('#setup-readiness #microphone', there);
  await page.waitForSelector('#setup-readiness[data-listening="true"]', { timeout: 60000 });
  assert.equal((await app.call('SettingsService', 'GetSettings')).audio.micDeviceId, there);
  await page.screenshot({ path: join(shots, 'microphone-gone-setup-chosen.png') });
  console.log(`set-up listens on ${there} after the headset went`);

  // Saved again, started again on the same folder, the headset still gone.
  const saved = await app.call('SettingsService', 'GetSettings');
  saved.audio.micDeviceId = headset;
  const config = app.config;
  const settingsFile = join(config, 'settings.json');
  await browser.close();
  browser = null;
  await app.stop({ keep: true });
  writeFileSync(settingsFile, JSON.stringify(saved));
  app = await startOmbrel(program, { models: true, reuse: app.work, env: { PULSE_SERVER: sound.server } });
  browser = await launchBrowser();
  page = await openUI(browser, app, 900);
  await page.click('#nav-home').catch(() => {});
  await page.waitForSelector('#readiness li', { timeout: 20000 });
  await waitCheck('#readiness', 'Microphone', 'false');
  assert.equal((await check('#readiness', 'Microphone')).fix, 'settings');
  if (!(await page.$('#engine-start'))) await app.call('VoiceEngineService', 'Stop').catch(() => {});
  await page.waitForSelector('#engine-start', { timeout: 20000 });
  const started = await pressAndRead(page, '#engine-start', '#engine-error', 'Home Start listening');
  assert.match(started, /microphone chosen for Ombrel is not connected/, started);
  await assertNoInternalNames(page, 'Home with the microphone gone');
  await page.screenshot({ path: join(shots, 'microphone-gone-home.png') });
  console.log(`Home Start listening answers: ${started}`);
  console.log('ok: the gone microphone was said, and another one chosen in its place');
}, async () => {
  try { console.log('readiness:', JSON.stringify(await app?.call('VoiceEngineService', 'GetSetupReadiness'))); } catch { /* stopped */ }
});
