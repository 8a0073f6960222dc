// Focus capture in the real program: signed in against the fake product API, a profile of a
// game whose window is up on the test display with focus capture on its own key in
// quick-capture mode, the engine started. A press of that key with the pointer over the game
// sends the box around the pointer to the cloud's "/vision" (a loopback gateway of this test)
// and its answer lands in the action log; a gateway failure is recorded as failed.
//   node focus_capture_test.mjs OMBREL_PROGRAM BIN_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, renameSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { startFakeAPI, kCode } from './fake_api.mjs';
import { root, startOmbrel } from './ombrel_app.mjs';

const [program, binDir] = process.argv.slice(2);
if (!program || !binDir) {
  console.error('usage: focus_capture_test.mjs OMBREL_PROGRAM BIN_DIR');
  process.exit(2);
}
if (!process.env.OMBREL_TEST_X11) {
  console.log('skipped: needs the test display (scripts/with-test-devices)');
  process.exit(77);
}

// The gateway: "/vision" answers from a script; every other request goes on to the fake
// product API (sign-in, the catalogue...).
const api = await startFakeAPI({ email: 'pilot@example.com', name: 'Pilot' });
const asked = [];
let replies = [];
const gateway = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', async () => {
    const body = Buffer.concat(chunks);
    const path = new URL(req.url, 'http://x').pathname;
    if (req.method === 'POST' && path === '/v1/vision') {
      asked.push(JSON.parse(body.toString('utf8')));
      const [status, reply] = replies.length > 1 ? replies.shift() : replies[0];
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(reply));
      return;
    }
    const headers = { ...req.headers };
    delete headers.host;
    delete headers['content-length'];
    const r = await fetch(api.url + req.url, {
      method: req.method, headers, body: ['GET', 'HEAD'].includes(req.method) ? undefined : body,
    }).catch(() => null);
    if (!r) {
      res.writeHead(502);
      res.end();
      return;
    }
    res.writeHead(r.status, { 'Content-Type': r.headers.get('content-type') || 'application/json' });
    res.end(Buffer.from(await r.arrayBuffer()));
  });
});
await new Promise((r) => gateway.listen(0, '127.0.0.1', r));
const gatewayURL = `http://127.0.0.1:${gateway.address().port}/v1`;

const app = await startOmbrel(program, { models: true, env: { API_BASE_URL: api.url, OMBREL_GATEWAY_URL: gatewayURL } });
const voiceDir = join(app.config, 'models', 'tts', 'piper-amy-medium');
mkdirSync(voiceDir, { recursive: true });
execFileSync('/usr/bin/python3', [join(root, 'tools', 'testmodels', 'make_voice.py'), voiceDir], { stdio: 'ignore' });
renameSync(join(voiceDir, 'model.onnx'), join(voiceDir, 'en_US-amy-medium.onnx'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failed = false;
let game = null;

async function pressFocusKey() {
  const key = spawn(join(binDir, 'x-key'), ['hold', 'F8'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((res) => key.stdout.on('data', (d) => { if (String(d).includes('down')) res(); }));
  await sleep(300);
  key.stdin.end();
  await new Promise((res) => key.on('exit', res));
}

// Presses the key until the gateway is asked once more (the key's binding is applied with the
// profile, which may come a moment after the engine reports it listens).
async function askOnce() {
  const before = asked.length;
  for (let attempt = 0; attempt < 5; attempt++) {
    await pressFocusKey();
    for (let i = 0; i < 40 && asked.length === before; i++) await sleep(100);
    if (asked.length > before) return;
  }
  throw new Error('the focus-capture key never reached the gateway');
}

async function visionEntries(n) {
  let entries = [];
  for (let i = 0; i < 160 && entries.length < n; i++) {
    await sleep(250);
    entries = (await app.call('ActionLogService', 'GetActionLog')).filter((e) => e.source === 'vision');
  }
  return entries;
}

try {
  const login = await app.call('AuthService', 'LoginWithRemember', 'pilot@example.com', 'correct horse', false);
  assert.equal(login.requiresVerification, true);
  assert.equal((await app.call('AuthService', 'VerifyEmailCode', 'pilot@example.com', kCode)).success, true);

  let created;
  for (let i = 0; i < 50; i++) {
    created = await app.call('ProfileService', 'CreateGameProfile', 'Rover crew', 'Moon Rover', 'rover', ['Rover.exe'])
      .catch((e) => e);
    if (!(created instanceof Error)) break;
    await sleep(200);
  }
  if (created instanceof Error) throw created;
  const profileId = created.id;
  const profile = await app.call('ProfileService', 'GetProfile', profileId);
  await app.call('App', 'UpdateProfile', {
    ...profile, sniperEnabled: true, sniperBinding: 'F8', sniperCaptureMode: 'quick-capture',
    sniperQuickWidth: 200, sniperQuickHeight: 200,
  }, ['sniperEnabled', 'sniperBinding', 'sniperCaptureMode', 'sniperQuickWidth', 'sniperQuickHeight']);

  const settings = await app.call('SettingsService', 'GetSettings');
  settings.engine.language = 'en';
  settings.engine.sttModel = 'processor-c';
  settings.engine.performanceMode = false;
  await app.call('SettingsService', 'UpdateSettings', settings);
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
  assert.match(app.log(), /\[FocusCapture\] handler ready gateway=ready/);

  // The game's window lies at (10, 10), 640 x 400; the pointer over it.
  const exe = join(app.work, 'Rover.exe');
  copyFileSync(join(binDir, 'x-test-window'), exe);
  game = spawn(exe, ['--title', 'Moon Rover', '--right', 'c08030'], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    const timer = setTimeout(() => rej(new Error('the game window never came up')), 10000);
    game.stdout.on('data', (d) => { if (String(d).includes('ready')) { clearTimeout(timer); res(); } });
  });
  execFileSync('xdotool', ['mousemove', '300', '200']);

  replies = [[200, { type: 'analysis', content: 'A map of the north.' }]];
  await askOnce();
  const answered = await visionEntries(1);
  console.log('asked:', JSON.stringify({ prompt: asked[0]?.prompt, context: asked[0]?.context }));
  console.log('logged:', JSON.stringify(answered.map((e) => ({ status: e.visual?.status, answer: e.resolvedAction }))));
    assert.equal(asked[0].prompt, 'What is in this region?');
  assert.equal(asked[0].context.profileId, profileId);
  assert.equal(answered.length, 1);
  assert.equal(answered[0].visual.status, 'completed');
  assert.equal(answered[0].resolvedAction, 'A map of the north.');

  replies = [[500, { error: 'boom' }]];
  await sleep(300);
  await askOnce();
  const both = await visionEntries(2);
  console.log('logged:', JSON.stringify(both.map((e) => ({ status: e.visual?.status, category: e.visual?.errorCategory }))));
  assert.equal(both.length, 2);
  assert.ok(both.some((e) => e.visual?.status === 'failed' && e.visual?.errorCategory === 'analysis_failed'),
    'the gateway failure is recorded as failed');
  assert.match(app.log(), /\[FocusCapture\] analysis failed: /);
  console.log('ok: the focus-capture key asked the gateway about the game window and logged the answer and the failure');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  if (process.env.SHOW_LOG) console.log(readFileSync(join(app.work, 'ombrel.log'), 'utf8').slice(-8000));
} finally {
  game?.kill();
  await app.stop?.();
  await api.close?.();
  gateway.close();
}
process.exit(failed ? 1 : 0);
