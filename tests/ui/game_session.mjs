// A signed-in player with a game, through the bridge as the UI makes these calls: sign-in with
// the e-mail code, a profile linked to the game's executable, the engine configured and
// listening with that profile active, and the game's window (the test window run under the
// executable's name) up on the test display.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { kCode, startFakeAPI } from './fake_api.mjs';
import { placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';
import { useTestRecogniser } from './setup_steps.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The start of a test `script` run as `node script OMBREL_PROGRAM BIN_DIR` on the test display
// (skipped without it): the fake product API, which also stands for the gateway, and the
// program against it with the test models and the default voice. Nobody is signed in yet.
export async function startWithFakeAPI(script) {
  const [program, binDir] = process.argv.slice(2);
  if (!program || !binDir) {
    console.error(`usage: ${script} OMBREL_PROGRAM BIN_DIR`);
    process.exit(2);
  }
  if (!process.env.OMBREL_TEST_X11) {
    console.log('skipped: needs the test display (scripts/with-test-devices)');
    process.exit(77);
  }
  const api = await startFakeAPI({ email: 'pilot@example.com', name: 'Pilot' });
  const app = await startOmbrel(program, {
    models: true, env: { API_BASE_URL: api.url, OMBREL_GATEWAY_URL: `${api.url}/v1` },
  });
  placeDefaultVoice(app.config);
  return { binDir, api, app };
}

export async function signInWithCode(app, email) {
  const login = await app.call('AuthService', 'LoginWithRemember', email, 'correct horse', false);
  assert.equal(login.requiresVerification, true);
  assert.equal((await app.call('AuthService', 'VerifyEmailCode', email, kCode)).success, true);
}

// The profile "Rover crew" of the game Moon Rover, linked to Rover.exe (retried while the
// program's start-up still holds profile changes).
export async function createRoverProfile(app) {
  let created;
  for (let i = 0; i < 50; i++) {
    created = await app.call('ProfileService', 'CreateGameProfile', 'Rover crew', 'Moon Rover', 'rover', ['Rover.exe'])
      .catch((e) => e);
    if (!(created instanceof Error)) return created;
    await sleep(200);
  }
  throw created;
}

// The test recogniser, the first microphone, the profile active; returns once the engine listens.
// Signed in as the pilot, with the rover's profile set up for listening: the profile's ID.
export async function pilotWithRoverProfile(app) {
  await signInWithCode(app, 'pilot@example.com');
  const profileId = (await createRoverProfile(app)).id;
  await configureListening(app, profileId);
  return profileId;
}

export async function configureListening(app, profileId) {
  await useTestRecogniser(app);
  const devices = await app.call('VoiceEngineService', 'ListInputDevices');
  const mic = (devices || []).map((d) => d.id || d.ID).find((v) => v);
  const configured = await app.call('App', 'ConfigureSetup',
    { micDeviceId: mic, createdProfileIds: [profileId], activeProfileId: profileId });
  assert.equal(configured.state, 'configured', JSON.stringify(configured));
  let setup;
  for (let i = 0; i < 100; i++) {
    setup = await app.call('App', 'GetSetupStatus');
    if (setup.readiness?.listenerReady) break;
    await sleep(100);
  }
  assert.equal(setup.readiness.listenerReady, true, JSON.stringify(setup));
}

// The game's window, 640 x 400 at (10, 10), titled Moon Rover, from a copy of the test window
// named Rover.exe; `args` go to the test window. Resolves with its process once it is up.
export async function startRoverWindow(app, binDir, args = []) {
  const exe = join(app.work, 'Rover.exe');
  copyFileSync(join(binDir, 'x-test-window'), exe);
  const game = spawn(exe, ['--title', 'Moon Rover', ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error('the game window never came up')), 10000);
    game.stdout.on('data', (d) => { if (String(d).includes('ready')) { clearTimeout(timer); res(); } });
  });
  return game;
}
