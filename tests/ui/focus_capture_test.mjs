// Focus capture in the real program: signed in against the fake product API, a profile of a
// game whose window is up on the test display with focus capture on its own key in
// quick-capture mode, the engine started. A press of that key with the pointer over the game
// sends the box around the pointer to the cloud's "/vision" (a loopback gateway of this test)
// and its answer lands in the action log; a gateway failure is recorded as failed.
// In overlay mode the profile's push-to-talk key pressed twice opens the region selector; a
// region dragged on it over the game, then the key held while the question is spoken into the
// program, confirms it, and the spoken question goes to the gateway with the region's image.
//   node focus_capture_test.mjs OMBREL_PROGRAM BIN_DIR [quick-capture|overlay]
// KEEP_LOG=FILE keeps a copy of the program's log there.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { startFakeAPI, kCode } from './fake_api.mjs';
import { configureListening } from './game_session.mjs';
import { fixtures, placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';

const [program, binDir, mode = 'quick-capture'] = process.argv.slice(2);
if (!program || !binDir || !['quick-capture', 'overlay'].includes(mode)) {
  console.error('usage: focus_capture_test.mjs OMBREL_PROGRAM BIN_DIR [quick-capture|overlay]');
  process.exit(2);
}
if (!process.env.OMBREL_TEST_X11 || (mode === 'overlay' && !process.env.OMBREL_TEST_PULSE)) {
  console.log('skipped: needs the test display and sound server (scripts/with-test-devices)');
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
placeDefaultVoice(app.config);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failed = false;
let game = null;

// Holds a key on the test display (XTest) until the returned function is called.
async function holdKey(name) {
  const key = spawn(join(binDir, 'x-key'), ['hold', name], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((res) => key.stdout.on('data', (d) => { if (String(d).includes('down')) res(); }));
  return async () => {
    key.stdin.end();
    await new Promise((res) => key.on('exit', res));
  };
}

async function pressFocusKey() {
  const release = await holdKey('F8');
  await sleep(300);
  await release();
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

async function quickCapture(profileId) {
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
}

const kSelector = 'Desktop Region Selector';
// Whether the selector's window is on the screen. xdotool's search fails with BadWindow when any
// window of the display goes away while it looks (the windows of other tests, in a full suite):
// that answer says nothing about the selector and is asked again; only a search that ran
// through tells.
async function selectorOpen() {
  for (let attempt = 0; ; attempt++) {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${kSelector}$`], { encoding: 'utf8' });
    if (r.status === 0 && r.stdout.trim() !== '') return true;
    if (!r.error && !(r.stderr || '').trim()) return false;
    if (attempt >= 50) throw new Error(`xdotool search kept failing: ${r.error?.message || r.stderr}`);
    await sleep(20);
  }
}

// Virtual-audio playbacks the program has finished so far.
const playbacksEnded = () => (app.log().match(/\[FileCapture\] playback ended /g) || []).length;

// Focus-capture operations the program has started so far.
const operationsStarted = () => (app.log().match(/\[FocusCapture\] operation \d+ started mode=overlay/g) || []).length;

// Two presses of push-to-talk, again until the program takes them for a double press (the key's
// binding is applied with the profile, which may come a moment after the engine reports it
// listens). Once it has started the operation the selector is on its way, however long a
// loaded machine takes to show it: two presses more would cancel it.
async function openSelector() {
  for (let attempt = 0; attempt < 5; attempt++) {
    const before = operationsStarted();
    for (let press = 0; press < 2; press++) {
      const release = await holdKey('F9');
      await sleep(120);
      await release();
      if (press === 0) await sleep(80);
    }
    for (let i = 0; i < 50 && operationsStarted() === before; i++) await sleep(100);
    if (operationsStarted() > before) {
      for (let i = 0; i < 300; i++) {
        if (await selectorOpen()) return;
        await sleep(100);
      }
      throw new Error('the focus capture started but its region selector never showed');
    }
    await sleep(700);  // past the double-press window before the next try
  }
  throw new Error('two presses of push-to-talk never started a focus capture');
}

async function overlayCapture(profileId) {
  replies = [[200, { type: 'analysis', content: 'The map shows the north ridge.' }]];
  const speech = join(app.work, 'question.wav');
  execFileSync('bash', [join(fixtures, 'make_speech.sh'), speech, join(app.work, 'question.spans'), 'lower the landing gear']);
  const bytes = readFileSync(speech);
  const upload = await app.call('VoiceEngineService', 'UploadVirtualAudio', bytes.toString('base64'), 'question.wav');

  await openSelector();
  // The region, dragged on the selector over the game window (the display's origin is (0, 0)).
  execFileSync('xdotool', ['mousemove', '100', '80', 'sleep', '0.1', 'mousedown', '1', 'sleep', '0.1',
    'mousemove', '200', '160', 'sleep', '0.1', 'mousemove', '340', '230', 'sleep', '0.1', 'mouseup', '1']);
  await sleep(300);
  assert.equal(asked.length, 0, 'nothing is asked before the question');

  // The question, spoken while push-to-talk is held; its release sends it and confirms the region.
  assert.ok(await selectorOpen(), 'the selector stays open for the question');
  const release = await holdKey('F9');
  await sleep(200);
  const played = playbacksEnded();
  await app.call('VoiceEngineService', 'StartVirtualAudio', upload);
  // Held until the program has played the whole file into itself (its trailing second of
  // silence included), however long a busy machine takes to deliver it.
  const seconds = (bytes.length - 44) / 32000;
  for (let i = 0; i < (seconds + 30) * 20 && playbacksEnded() === played; i++) await sleep(50);
  assert.ok(playbacksEnded() > played, 'the virtual audio never finished playing');
  await release();
  for (let i = 0; i < 100 && asked.length === 0; i++) await sleep(100);
  const answered = await visionEntries(1);
  const request = asked[0] || {};
  console.log('asked:', JSON.stringify({ prompt: request.prompt, context: request.context, image: request.image?.length }));
  console.log('logged:', JSON.stringify(answered.map((e) => ({ status: e.visual?.status, answer: e.resolvedAction }))));
  assert.equal(asked.length, 1, 'the confirmed region is asked of the gateway once');
  assert.match(request.prompt, /^What is lower the landing gear\.?$/i);
  assert.equal(request.context.profileId, profileId);
  assert.ok(!(await selectorOpen()), 'the selector closed once confirmed');
  const png = Buffer.from(request.image || '', 'base64');
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG', 'the region is sent as an image');
  const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
  console.log('image:', `${width}x${height}`);
  assert.ok(width > 0 && height > 0 && width <= 1600 && height <= 937, `image ${width}x${height}`);
  assert.equal(answered.length, 1);
  assert.equal(answered[0].visual.status, 'completed');
  assert.equal(answered[0].resolvedAction, 'The map shows the north ridge.');
  console.log('ok: two presses of push-to-talk opened the selector; the dragged region and the spoken question reached the gateway and its answer was logged');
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
  // In overlay mode the profile is not switched to when its game comes in front: it is active
  // already, and the switch would close the selector as it closes any command in flight.
  const focus = mode === 'overlay'
    ? { pttEnabled: true, pttBinding: 'F9', sniperEnabled: true, sniperBinding: 'double-press-ptt', sniperCaptureMode: 'overlay',
        autoSwitchMode: 'disabled' }
    : { sniperEnabled: true, sniperBinding: 'F8', sniperCaptureMode: 'quick-capture', sniperQuickWidth: 200, sniperQuickHeight: 200 };
  await app.call('App', 'UpdateProfile', { ...profile, ...focus }, Object.keys(focus));

  await configureListening(app, profileId);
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

  if (mode === 'overlay') await overlayCapture(profileId);
  else await quickCapture(profileId);
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  // The road of each focus capture, as the program saw it.
  console.log(app.log().split('\n').filter((l) => l.includes('[FocusCapture]') || l.includes('[FileCapture]')).join('\n'));
  if (process.env.SHOW_LOG) console.log(readFileSync(join(app.work, 'ombrel.log'), 'utf8').slice(-8000));
} finally {
  game?.kill();
  // A copy of the whole log, kept past the test's private folder.
  if (process.env.KEEP_LOG) copyFileSync(join(app.work, 'ombrel.log'), process.env.KEEP_LOG);
  await app.stop?.();
  await api.close?.();
  gateway.close();
}
process.exit(failed ? 1 : 0);
