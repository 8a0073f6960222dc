// The one-time gateway command test of onboarding's last step, in the real program: signed in
// against the fake product API, a profile set up and listening, onboarding walked to "ready",
// then the test phrase is sent once to a loopback fake of the gateway as a dry run, and the
// answer is checked against the profile's bindings. A second run is refused. With "dropped" the
// gateway drops the connection instead, and the test is typed on the page, which says so in
// words, without the address or the transport's own error.
//   node ready_profile_test.mjs OMBREL_PROGRAM [dropped]
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeAPI, kCode } from './fake_api.mjs';
import { chromiumPath, placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';
import { assertNoInternalNames, launchBrowser, openUI } from './setup_steps.mjs';

const [program, mode] = process.argv.slice(2);
if (!program) {
  console.error('usage: ready_profile_test.mjs OMBREL_PROGRAM');
  process.exit(2);
}
if (mode === 'dropped' && !chromiumPath) {
  console.log('skipped: no chromium on PATH');
  process.exit(77);
}

// The gateway, which a local gateway address makes the product API's own server too, answers
// a resolve with the profile's "deploy" action, echoing the command ID.
const resolves = [];
function gateway(req, path, doc, send) {
  if (req.method !== 'POST' || path !== '/v1/resolve') return false;
  resolves.push({ doc, authorization: req.headers.authorization });
  if (mode === 'dropped') return req.socket.destroy(), true;
  send(200, {
    type: 'single_action', command_id: doc.command_id, tts_text: 'Antenna out',
    commands: [{ action_id: 'deploy', confidence: 0.93 }],
  });
  return true;
}

const api = await startFakeAPI({ email: 'pilot@example.com', name: 'Pilot', routes: gateway });
const app = await startOmbrel(program, {
  models: true, env: { API_BASE_URL: api.url, OMBREL_GATEWAY_URL: `${api.url}/v1` },
});
// The default voice's files, where the readiness check looks for them: a synthetic Piper voice.
placeDefaultVoice(app.config);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failed = false;
try {
  // Signed in as a player would: e-mail and password, then the code the e-mail brings.
  const login = await app.call('AuthService', 'LoginWithRemember', 'pilot@example.com', 'correct horse', false);
  assert.equal(login.requiresVerification, true);
  assert.equal((await app.call('AuthService', 'VerifyEmailCode', 'pilot@example.com', kCode)).success, true);
  assert.equal((await app.call('AuthService', 'GetAuthState')).status, 'authenticated');

  // A profile of the fake catalogue's game, whose definition binds "deploy" to F5.
  let created;
  for (let i = 0; i < 50; i++) {
    created = await app.call('ProfileService', 'CreateGameProfile', 'Rover crew', 'Moon Rover', 'rover', ['Rover.exe'])
      .catch((e) => e);
    if (!(created instanceof Error)) break;
    await sleep(200);  // the catalogue is fetched after start-up
  }
  if (created instanceof Error) throw created;
  const profileId = created.id;

  for (const [stage, extra] of [['discovery', {}], ['account', { accountChoice: 'account' }], ['audio', {}],
    ['profile', {}], ['readiness', { profileIds: [profileId] }]]) {
    const s = await app.call('ActivationService', 'Advance', { stage, ...extra });
    assert.equal(s.stage, stage);
  }
  // The test recogniser stands in for the English offline one.
  const settings = await app.call('SettingsService', 'GetSettings');
  settings.engine.language = 'en';
  settings.engine.sttModel = 'processor-c';
  settings.engine.performanceMode = false;
  await app.call('SettingsService', 'UpdateSettings', settings);
  const devices = await app.call('VoiceEngineService', 'ListInputDevices');
  const mic = (devices || []).map((d) => d.id || d.ID).find((v) => v);
  const request = { micDeviceId: mic, createdProfileIds: [profileId], activeProfileId: profileId };
  const configured = await app.call('App', 'ConfigureSetup', request);
  assert.equal(configured.state, 'configured', JSON.stringify(configured));
  let setup;
  for (let i = 0; i < 100; i++) {
    setup = await app.call('App', 'GetSetupStatus');
    if (setup.state === 'configured' && setup.readiness?.listenerReady) break;
    await sleep(100);
  }
  assert.equal(setup.readiness.listenerReady, true, JSON.stringify(setup));
  assert.equal((await app.call('ActivationService', 'Advance', { stage: 'ready' })).stage, 'ready');

  if (mode === 'dropped') {
    const browser = await launchBrowser();
    try {
      const page = await openUI(browser, app);
      await page.waitForSelector('#setup-ready-phrase', { timeout: 20000 });
      await page.type('#setup-ready-phrase', 'put the antenna out');
      await page.click('#setup-ready-try');
      await page.waitForSelector('#setup-ready-result', { timeout: 40000 });
      const said = await page.$eval('#setup-ready-result', (e) => e.textContent);
      console.log(`the page says: ${said}`);
      assert.equal(said, 'The command test\'s result is not known: the server could not be reached, or its answer could not be read.');
      await assertNoInternalNames(page, 'ready test, the gateway dropping the connection');
    } finally {
      await browser.close();
    }
    assert.equal(resolves.length, 1);
    console.log('ok: a dropped gateway connection was said in words');
  } else {
    const result = await app.call('ActivationService', 'RunReadyProfileTest', 'put the antenna out');
    console.log('ready test:', JSON.stringify(result));
    assert.equal(result.matched, true);
    assert.equal(result.action, 'deploy');
    assert.equal(result.readyTestAttempted, true);
    assert.equal(resolves.length, 1);
    assert.equal(resolves[0].doc.dry_run, true);
    assert.equal(resolves[0].doc.request_purpose, 'setup_test');
    assert.equal(resolves[0].doc.transcript, 'put the antenna out');
    assert.ok(resolves[0].doc.bindings?.deploy, 'the profile\'s bindings go with the request');
    assert.equal(resolves[0].authorization, 'Bearer fake-session-token');

    const again = await app.call('ActivationService', 'RunReadyProfileTest', 'put the antenna out');
    console.log('second run:', JSON.stringify(again));
    assert.match(again.error, /already been used/);
    assert.equal(resolves.length, 1);
    console.log('ok: the ready profile test resolved once, as a dry run, and only once');
  }
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  if (process.env.SHOW_LOG) console.log(readFileSync(join(app.work, 'ombrel.log'), 'utf8').slice(-6000));
} finally {
  await app.stop?.();
  await api.close?.();
}
process.exit(failed ? 1 : 0);
