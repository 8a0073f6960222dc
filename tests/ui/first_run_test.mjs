// First-run set-up in a real browser against the real program on a fresh home: the UI opens on
// set-up by itself and is walked through every stage by the page alone (welcome, the catalogue
// game, its demo left untried, sign-in with the e-mail code, microphone and voice, a profile
// with push-to-talk and a first command whose keys are captured by pressing them, what it can
// press, readiness); then the first command is spoken as virtual audio and seen to act, the
// one-time cloud test of the profile runs against a loopback fake of the gateway, set-up
// completes and the tour is walked to its end; setup diagnostics hears each stage from the page.
// Usage: node first_run_test.mjs OMBREL BUILD_BIN   (under scripts/with-test-devices)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';
import { chooseCatalogueGameAtSetup, chooseMicrophoneAndSystemVoice, createPushToTalkProfile, launchBrowser, openUI, setupTestArguments, signInAtSetup, speakHolding, useTestRecogniser } from './setup_steps.mjs';
import { kCode, startFakeAPI } from './fake_api.mjs';

const { program, binDir } = setupTestArguments();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The gateway (the product API's own server, through a local gateway address) answers the
// profile test with the game's "deploy" action. The account shares usage statistics and setup
// diagnostics, and every set-up status the program sends is kept.
const resolves = [];
const setupStatuses = [];
const kSharing = { decision: 'accepted', enabled: true, epoch: 3, disclosure_version: 1, can_import_guest: false,
  setup: { enabled: true, epoch: 2, disclosure_version: 1, state: 'on' } };
function gateway(req, path, doc, send) {
  if (req.method === 'GET' && path === '/v1/usage-statistics/preference') return send(200, kSharing), true;
  if (req.method === 'PUT' && path === '/v1/setup-diagnostics/status') {
    setupStatuses.push({ ...doc, authorization: req.headers.authorization });
    return send(200, { accepted: true }), true;
  }
  if (req.method !== 'POST' || path !== '/v1/resolve') return false;
  resolves.push(doc);
  send(200, { type: 'single_action', command_id: doc.command_id, tts_text: 'Antenna out',
    commands: [{ action_id: 'deploy', confidence: 0.93 }] });
  return true;
}
const api = await startFakeAPI({ email: 'pilot@example.com', name: 'Pilot', routes: gateway });
const app = await startOmbrel(program, { models: true, env: { API_BASE_URL: api.url, OMBREL_GATEWAY_URL: `${api.url}/v1` } });
const work = mkdtempSync(join(tmpdir(), 'ombrel-first-run-'));
// The default voice's files, where the readiness check looks for them: a synthetic Piper voice
// (a real set-up downloads it on the Models page).
placeDefaultVoice(app.config);
const browser = await launchBrowser();
let failed = false;
let page;
const text = (s) => page.$eval(s, (e) => e.textContent);
const stage = (name) => page.waitForSelector(`#setup-stage[data-stage="${name}"]`, { timeout: 20000 });
try {
  // The test recogniser stands in for the English offline one; nothing else is set beforehand.
  await useTestRecogniser(app);
  page = await openUI(browser, app);
  assert.equal(await page.$eval('main', (m) => m.dataset.page), 'setup', 'a fresh configuration opens on set-up');
  await chooseCatalogueGameAtSetup(page, 'rover');

  await stage('account');
  await signInAtSetup(page, 'pilot@example.com', kCode);

  await stage('audio');
  await chooseMicrophoneAndSystemVoice(page, app);

  await stage('profile');
  assert.equal(await page.$eval('#setup-profile-name', (e) => e.value), 'Moon Rover');
  await createPushToTalkProfile(page, binDir, 'lower the landing gear');

  await stage('readiness');
  await page.waitForSelector('#setup-readiness[data-listening="true"]', { timeout: 60000 });
  await page.click('#setup-readiness-continue');

  await stage('ready');
  const status = await app.call('ActivationService', 'GetStatus');
  assert.equal(status.accountChoice, 'account');
  assert.equal(status.selectedGameId, 'rover');
  assert.equal(status.profileIds.length, 1);
  const profile = await app.call('ProfileService', 'GetProfile', status.profileIds[0]);
  assert.equal(profile.pttEnabled, true);
  assert.equal(profile.manualCommands[0].phrase, 'lower the landing gear');
  await page.waitForSelector('#setup-own-command');
  const guided = await page.$eval('#setup-guided-recovery', (e) => e.dataset.target).catch(() => 'eligible');
  console.log(`guided first command: ${guided}`);

  // The first command, spoken while push-to-talk is held, is seen to act.
  await speakHolding(app, binDir, work, 'F9', 'lower the landing gear');
  await page.waitForSelector('#setup-first-command[data-acted="true"]', { timeout: 30000 });
  assert.match(await text('#setup-first-command-done'), /lower the landing gear/);

  // The one-time test of the profile, typed: the fake gateway answers with the game's action.
  // It needs the listener back from the spoken command.
  for (let i = 0; i < 100 && (await app.call('VoiceEngineService', 'GetState')).state !== 'listening'; i++) await sleep(100);
  await page.type('#setup-ready-phrase', 'put the antenna out');
  await page.click('#setup-ready-try');
  await page.waitForSelector('#setup-ready-result[data-matched="true"]', { timeout: 20000 });
  assert.match(await text('#setup-ready-result'), /deploy/);
  assert.equal(resolves.length, 1);
  assert.equal(resolves[0].dry_run, true);

  await page.click('#setup-finish');
  await stage('complete');
  for (let i = 0; i < 3; i++) await page.click('#setup-tour-next');
  assert.equal(await text('#setup-tour-next'), 'Finish tour');
  await page.click('#setup-tour-next');
  await page.waitForSelector('main[data-page="home"]');
  const done = await app.call('ActivationService', 'GetStatus');
  assert.equal(done.stage, 'complete');
  assert.equal(done.required, false);
  assert.equal((await app.call('ActivationService', 'GetTourState')).completedVersion, 1);
  assert.equal((await app.call('App', 'GetSetupStatus')).state, 'configured');
  // Setup diagnostics heard from the page how far set-up got, under the account that shares:
  // the stages in the flow's order (a report the sender had not taken yet gives way to the
  // next), ending at "complete", nothing blocked.
  for (let i = 0; i < 50 && setupStatuses.at(-1)?.stage !== 'complete'; i++) await sleep(100);
  const order = ['account', 'audio', 'profile', 'bindings', 'readiness', 'ready', 'complete'];
  const seen = setupStatuses.map((x) => x.stage);
  assert.equal(seen.at(-1), 'complete', `setup statuses: ${seen}`);
  assert.ok(seen.length >= 3, `setup statuses: ${seen}`);
  assert.deepEqual(seen, [...seen].sort((a, b) => order.indexOf(a) - order.indexOf(b)), `in order: ${seen}`);
  for (const x of setupStatuses) {
    assert.equal(x.blocker, 'none');
    assert.equal(x.epoch, 2);
    assert.equal(x.schema_version, 1);
    assert.equal(x.authorization, 'Bearer fake-session-token');
  }
  console.log(`setup diagnostics: ${seen.join(', ')}`);
  console.log('ok: a fresh configuration opened on set-up and was walked by the page to "complete", its first spoken command acting');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  try { console.log('stage:', await page?.$eval('#setup-stage', (e) => e.dataset.stage), 'error:', await page?.$eval('section', (e) => e.innerText)); } catch { /* no page */ }
  console.log('readiness:', JSON.stringify(await app.call('VoiceEngineService', 'GetSetupReadiness').catch((e) => e.message)));
  if (process.env.SHOW_LOG) console.log(app.log().slice(-8000));
} finally {
  await browser.close();
  await app.stop();
  await api.close?.();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
