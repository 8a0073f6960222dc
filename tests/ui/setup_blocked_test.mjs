// A first run that gets stuck, in a real browser against the real program: a signed-in account
// that shares usage statistics and setup diagnostics walks set-up and is blocked at one step.
// Setup diagnostics hear the blocker of the step the player is stuck at, not only the stages
// that went through:
//   readiness: a fresh home without speech models, so the readiness step cannot pass
//              ("readiness_failed");
//   audio:     a sound server of the test's own with nothing to capture from, so the audio step
//              has no microphone to offer ("audio_unavailable").
// Usage: node setup_blocked_test.mjs OMBREL BUILD_BIN [readiness|audio]   (under scripts/with-test-devices)
import assert from 'node:assert/strict';
import { startOmbrel } from './ombrel_app.mjs';
import { chooseCatalogueGameAtSetup, chooseMicrophoneAndSystemVoice, launchBrowser, openUI, setupTestArguments, createPushToTalkProfile, signInAtSetup } from './setup_steps.mjs';
import { kCode, startFakeAPI } from './fake_api.mjs';
import { startSoundServer } from './sound_server.mjs';

const { program, binDir } = setupTestArguments();
const blockedAt = process.argv[4] ?? 'readiness';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const setupStatuses = [];
const kSharing = { decision: 'accepted', enabled: true, epoch: 3, disclosure_version: 1, can_import_guest: false,
  setup: { enabled: true, epoch: 2, disclosure_version: 1, state: 'on' } };
function routes(req, path, doc, send) {
  if (req.method === 'GET' && path === '/v1/usage-statistics/preference') return send(200, kSharing), true;
  if (req.method === 'PUT' && path === '/v1/setup-diagnostics/status') {
    setupStatuses.push(doc);
    return send(200, { accepted: true }), true;
  }
  return false;
}
const api = await startFakeAPI({ email: 'pilot@example.com', name: 'Pilot', routes });
// No sink and no source: no speaker, and not even a monitor to capture from.
const sound = blockedAt === 'audio' ? await startSoundServer() : null;
if (sound) assert.equal(sound.sources(), '', 'the private sound server has nothing to capture from');
const app = await startOmbrel(program, { models: false,
  env: { API_BASE_URL: api.url, ...(sound ? { PULSE_SERVER: sound.server } : {}) } })
  .catch(async (err) => { await sound?.stop(); throw err; });
const browser = await launchBrowser();
let failed = false;
let page;
const stage = (name) => page.waitForSelector(`#setup-stage[data-stage="${name}"]`, { timeout: 20000 });
// The stuck stage's blocker reaches setup diagnostics; the stages that passed carried none.
async function expectBlocker(stuckAt, blocker) {
  let blocked;
  for (let i = 0; i < 100 && !blocked; i++) {
    blocked = setupStatuses.find((s) => s.stage === stuckAt && s.blocker === blocker);
    if (!blocked) await sleep(100);
  }
  console.log('setup statuses:', setupStatuses.map((s) => `${s.stage}/${s.blocker}`).join(' '));
  assert.ok(blocked, `the ${stuckAt} blocker reached setup diagnostics`);
  assert.equal(blocked.schema_version, 1);
  // The stuck stage is never first reported as unblocked.
  const first = setupStatuses.find((s) => s.stage === stuckAt);
  assert.equal(first.blocker, blocker, `the ${stuckAt} stage was first reported as ${first.blocker}`);
  for (const s of setupStatuses.filter((x) => x.stage !== stuckAt)) assert.equal(s.blocker, 'none', JSON.stringify(s));
}
try {
  page = await openUI(browser, app);
  await chooseCatalogueGameAtSetup(page, 'rover');
  await stage('account');
  await signInAtSetup(page, 'pilot@example.com', kCode);
  await stage('audio');
  if (blockedAt === 'audio') {
    await expectBlocker('audio', 'audio_unavailable');
    // The program has no microphone to list, and the page offers only the system's default.
    assert.deepEqual((await app.call('VoiceEngineService', 'ListInputDevices')) || [], []);
    assert.equal(await page.$$eval('#microphone option', (o) => o.length), 1);
  } else {
    await chooseMicrophoneAndSystemVoice(page, app);
    await stage('profile');
    await createPushToTalkProfile(page, binDir, 'lower the landing gear');

    await stage('readiness');
    // Without models the checks fail: the engine never listens and the player cannot continue.
    await page.waitForFunction(() => document.querySelector('#setup-readiness')?.dataset.listening === 'false' &&
      /once everything above is ready/.test(document.querySelector('#setup-readiness [role="status"]')?.textContent || ''),
    { timeout: 30000 });
    await expectBlocker('readiness', 'readiness_failed');
    assert.equal(await page.$eval('#setup-readiness-continue', (b) => b.disabled), true);
  }
  console.log(`PASS: a run stuck at ${blockedAt} reports its blocker`);
} catch (err) {
  failed = true;
  console.error(err);
  console.error(app.log().slice(-4000));
} finally {
  await browser.close();
  await app.stop();
  await sound?.stop();
  api.close?.();
}
process.exit(failed ? 1 : 0);
