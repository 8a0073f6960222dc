// The first start of a signed-in player without models, in a real browser against the real
// program: set-up for a game the library does not know (linked by its program), signed in
// against the fake product API, whose gateway serves a manifest of three assets over loopback:
// the test recogniser as the English offline recogniser (a bzip2 tar archive), the default
// reply voice (raw files) and a second recogniser. The readiness step says what is missing; its
// Fix opens the Models page, which lists the manifest's assets with their sizes, and there the
// recogniser is installed with progress, paused mid-transfer and resumed, the voice installed,
// the second recogniser's failed download retried and then removed. Back in set-up the
// readiness turns ready, the engine listens and the first command, spoken, acts; Home agrees.
// The user's models folder is marked as a test model root (the test recogniser is far below
// the size minimums); the wake-word model, which no asset delivers, is placed there by hand.
// Before any model is there, Start listening on Home and Activate on the Profiles page are
// pressed and their answers read; a manifest fetch the server fails, a download that arrives
// whole but does not unpack and a voice the manifest gives no name are each said in words.
// Each step leaves a screenshot in SCREENSHOTS.
// Usage: node models_download_test.mjs OMBREL BUILD_BIN [SCREENSHOTS]   (under scripts/with-test-devices)
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { fixtures, root, startOmbrel } from './ombrel_app.mjs';
import { kCode, startFakeAPI } from './fake_api.mjs';
import { assertNoInternalNames, chooseMicrophoneAndSystemVoice, chooseOwnGame, createPushToTalkProfile, launchBrowser, openUI, pressAndRead, setupTestArguments, signInAtSetup, speakHolding } from './setup_steps.mjs';

const { program, binDir } = setupTestArguments();
const shots = process.argv[4] || join(root, 'build', 'ui-screenshots');
mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// The files the manifest lists, by the path the fake serves them at.
const files = new Map();
const kRecogniser = 'sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8';
const kStall = 256 * 1024;  // the recogniser's archive stops here until the test lets it go on
let releaseRecogniser = false;
const requests = [];

// Answers a file with Range support (a resumed download asks for the rest); the recogniser's
// first answer stops after kStall bytes, and the second recogniser's first answer is a 503.
function serveFile(req, res, path) {
  const body = files.get(path);
  requests.push({ path, range: req.headers.range || '' });
  if (path === '/files/whisper-tiny/encoder' && requests.filter((r) => r.path === path).length === 1) {
    res.writeHead(503, { 'Content-Type': 'text/plain' });
    return res.end('busy');
  }
  const m = /^bytes=(\d+)-$/.exec(req.headers.range || '');
  const start = m ? Number(m[1]) : 0;
  const headers = { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length - start };
  if (m) headers['Content-Range'] = `bytes ${start}-${body.length - 1}/${body.length}`;
  res.writeHead(m ? 206 : 200, headers);
  if (path !== '/files/recogniser.tar.bz2' || start >= kStall || releaseRecogniser) return res.end(body.subarray(start));
  res.write(body.subarray(start, kStall));
  const timer = setInterval(() => {
    if (!releaseRecogniser) return;
    clearInterval(timer);
    res.end(body.subarray(kStall));
  }, 50);
  res.on('close', () => clearInterval(timer));
}

let manifest = null;
let manifestFailure = '';  // how the manifest fetches fail meanwhile: '500', 'garbage' or 'reset'
const resolves = [];
function gateway(req, path, doc, send, res) {
  if (req.method === 'POST' && path === '/v1/resolve') {
    resolves.push(doc);
    return send(200, { type: 'noop', command_id: doc.command_id, tts_text: '' }), true;
  }
  if (req.method === 'GET' && path === '/v1/assets/manifest') {
    if (req.headers.authorization !== 'Bearer fake-session-token') return send(401, { error: 'unauthorized' }), true;
    if (manifestFailure === '500') return send(500, { error: 'internal' }), true;
    if (manifestFailure === 'garbage') return res.writeHead(200, { 'Content-Type': 'application/json' }), res.end('<html>oops</html>'), true;
    if (manifestFailure === 'reset') return req.socket.destroy(), true;
    return send(200, manifest), true;
  }
  if (req.method === 'GET' && files.has(path)) return serveFile(req, res, path), true;
  return false;
}

const api = await startFakeAPI({ email: 'pilot@example.com', name: 'Pilot', routes: gateway });
const file = (key, path, bytes, targetPath) => {
  files.set(path, bytes);
  return { key, url: `${api.url}${path}`, sha256: sha256(bytes), size: bytes.length, targetPath };
};

// The test model root and the wake-word model, by hand, before the program starts.
const testModelRoot = (config, work) => {
  const models = join(config, 'models');
  mkdirSync(join(models, 'kws'), { recursive: true });
  writeFileSync(join(models, '.ombrel-test-model-root'), '');
  execFileSync('bash', [join(root, 'tools', 'testmodels', 'make_models.sh'), '--silero',
    join(root, 'third_party', 'silero-vad', 'silero_vad_v5.onnx'), join(work, 'synthetic')], { stdio: 'ignore' });
  symlinkSync(join(work, 'synthetic', 'kws', 'tone-alphabet-kws'), join(models, 'kws', 'tone-alphabet-kws'));
  return { OMBREL_TEST_MODEL_ROOT: models };
};
const ombrel = await startOmbrel(program, {
  env: { API_BASE_URL: api.url, OMBREL_GATEWAY_URL: `${api.url}/v1` }, prepare: testModelRoot,
});
const work = join(ombrel.work, 'assets-work');
mkdirSync(work, { recursive: true });

// The assets: the recogniser packed as the archive form the manifest takes, the voice's two
// files and a second recogniser of small files.
const archive = join(work, 'recogniser.tar.bz2');
execFileSync('tar', ['-cjf', archive, '-C', join(fixtures, 'test-recogniser', 'stt'), kRecogniser]);
const archiveBytes = readFileSync(archive);
assert.ok(archiveBytes.length > 2 * kStall, `the archive (${archiveBytes.length} bytes) outlasts the stall`);
const voiceDir = join(work, 'voice');
mkdirSync(voiceDir);
execFileSync('/usr/bin/python3', [join(root, 'tools', 'testmodels', 'make_voice.py'), voiceDir], { stdio: 'ignore' });
manifest = {
  manifestVersion: 1, generatedAt: '2026-12-29T00:00:00Z', urlExpiresInSeconds: 3600,
  assets: [
    { id: 'stt:processor-c', kind: 'stt-processor', label: 'Parakeet (English)', revision: 1,
      files: [file('model', '/files/recogniser.tar.bz2', archiveBytes, 'recogniser.tar.bz2')],
      recipe: { type: 'archive', archiveRoot: kRecogniser, installDir: `stt/${kRecogniser}` } },
    { id: 'voice:piper-amy-medium', kind: 'voice', label: 'Amy', revision: 1,
      files: [file('model', '/files/amy/model', readFileSync(join(voiceDir, 'model.onnx')), 'en_US-amy-medium.onnx'),
        file('tokens', '/files/amy/tokens', readFileSync(join(voiceDir, 'tokens.txt')), 'tokens.txt'),
        // What a real Piper voice has beside its model, and what the engine needs to speak.
        file('config', '/files/amy/config', Buffer.from(JSON.stringify({ audio: { sample_rate: 22050 }, espeak: { voice: 'en-us' } })),
          'en_US-amy-medium.onnx.json')],
      recipe: { type: 'raw-files', installDir: 'tts/piper-amy-medium' } },
    { id: 'stt:processor-d', kind: 'stt-processor', label: 'Whisper tiny (English)', revision: 1,
      files: ['encoder', 'decoder', 'tokens'].map((k) => file(k, `/files/whisper-tiny/${k}`,
        Buffer.from(`not a model: ${k}\n`), k === 'tokens' ? 'tiny.en-tokens.txt' : `tiny.en-${k}.int8.onnx`)),
      recipe: { type: 'raw-files', installDir: 'stt/sherpa-onnx-whisper-tiny.en' } },
    // Arrives whole (its checksum is right) but is no archive.
    { id: 'stt:processor-b', kind: 'stt-processor', label: 'Moonshine (English)', revision: 1,
      files: [file('model', '/files/moonshine.tar.bz2', Buffer.from('not an archive at all\n'.repeat(40)), 'moonshine.tar.bz2')],
      recipe: { type: 'archive', archiveRoot: 'moonshine', installDir: 'stt/sherpa-onnx-moonshine' } },
    // A voice this version does not know, which the manifest gives no name.
    { id: 'voice:piper-zed-low', kind: 'voice', label: '', revision: 1,
      files: [file('model', '/files/zed/model', Buffer.from('zed'), 'en_US-zed-low.onnx')],
      recipe: { type: 'raw-files', installDir: 'tts/piper-zed-low' } },
  ],
};

const browser = await launchBrowser();
let failed = false;
let page;
const text = (s) => page.$eval(s, (e) => e.textContent);
const stage = (name) => page.waitForSelector(`#setup-stage[data-stage="${name}"]`, { timeout: 20000 });
const row = (id) => `#asset-list li[data-asset="${id}"]`;
const status = (id, want, timeout = 30000) => page.waitForSelector(`${row(id)}[data-status="${want}"]`, { timeout })
  .catch(async (e) => { throw new Error(`${id} not ${want}: ${await page.$eval('#asset-list', (l) => l.innerText).catch(() => '?')}\n${e.message}`); });
const act = async (id, action) => page.click(`${row(id)} button[data-action="${action}"]`);
const shot = (name) => page.screenshot({ path: join(shots, `signed-in-${name}.png`) });
const statusWords = (id) => page.$eval(`${row(id)} .status`, (e) => e.textContent);
try {
  // The test recogniser stands in for the English offline one, and this player downloads
  // nothing automatically; nothing else is set beforehand.
  const settings = await ombrel.call('SettingsService', 'GetSettings');
  Object.assign(settings.engine, { language: 'en', sttModel: 'processor-c', performanceMode: false });
  Object.assign(settings.assets, { autoDownloadVoices: false, autoDownloadProcessors: false });
  await ombrel.call('SettingsService', 'UpdateSettings', settings);

  page = await openUI(browser, ombrel);
  await chooseOwnGame(page);
  await signInAtSetup(page, 'pilot@example.com', kCode);

  await stage('audio');
  await assertNoInternalNames(page, 'audio step, signed in');
  await chooseMicrophoneAndSystemVoice(page, ombrel);

  // A game of the player's own, told by its program.
  await stage('profile');
  await page.type('#setup-profile-name', 'Rover');
  await page.type('#setup-game-program', 'Rover.exe');
  await assertNoInternalNames(page, 'profile step, signed in');
  await createPushToTalkProfile(page, binDir, 'lower the landing gear');

  // Not ready: the recogniser is missing, and its Fix opens the Models page.
  await stage('readiness');
  await page.waitForSelector('#setup-checks li[data-passed="false"] button[data-fix="models"]', { timeout: 20000 });
  assert.equal(await page.$('#setup-readiness [data-needs="sign-in"]'), null, 'signed in: no sign-in note');
  assert.equal(await text('#setup-readiness-error'), '', 'the checks say what is missing, without the engine\'s own error');
  await assertNoInternalNames(page, 'readiness step, signed in');
  await shot('readiness');

  // Start listening and Activate, pressed before any model is there: answered in words.
  await page.click('#nav-home');
  await page.waitForSelector('#engine-start', { timeout: 20000 });
  const started = await pressAndRead(page, '#engine-start', '#engine-error', 'Home Start listening, signed in');
  assert.match(started, /speech recognition model is not downloaded yet\. Download it on the Models page\./, started);
  await assertNoInternalNames(page, 'Home, signed in, without models');
  await shot('home-start-listening');
  await page.click('#nav-profiles');
  await page.waitForSelector('main[data-page="profiles"] button.activate', { timeout: 20000 });
  const activated = await pressAndRead(page, 'button.activate', 'li:has(button.activate) p.error', 'Profiles Activate, signed in');
  assert.match(activated, /speech recognition model is not downloaded yet/, activated);
  await assertNoInternalNames(page, 'Profiles page, signed in, without models');
  await shot('profiles-activate');
  console.log(`signed in: Start listening answers "${started}"; Activate answers "${activated}"`);
  await page.click('#nav-setup');
  await stage('readiness');
  await page.waitForSelector('#setup-checks li[data-passed="false"] button[data-fix="models"]', { timeout: 20000 });
  await page.click('#setup-checks li[data-passed="false"] button[data-fix="models"]');
  await page.waitForSelector('main[data-page="models"]');

  // The manifest's assets, none installed, each with its size and Install.
  for (const a of manifest.assets) await status(a.id, 'missing');
  assert.equal(await statusWords('stt:processor-c'), 'Not installed');
  // The voice the manifest gives no name, by its name and quality, not its ID.
  assert.equal(await page.$eval(`${row('voice:piper-zed-low')} .grow`, (e) => e.textContent), 'Zed (low)');
  await shot('models');
  // A manifest fetch the server fails, answers with what is no manifest, or drops: said in
  // words, the list kept.
  for (const [failure, words] of [
    ['500', 'The list of models could not be fetched: the server answered 500. Try again later.'],
    ['garbage', 'The list of models the server sent could not be read. Try again later.'],
    ['reset', 'The list of models could not be fetched. Try again later.'],
  ]) {
    manifestFailure = failure;
    await page.click('section[aria-labelledby="models-title"] .row > button');
    await page.waitForFunction((w) => document.querySelector('section[aria-labelledby="models-title"] .error')?.textContent === w,
      { timeout: 20000 }, words).catch(async () => {
      throw new Error(`manifest ${failure}: ${await page.$eval('section[aria-labelledby="models-title"] .error', (e) => e.textContent).catch(() => '?')}`);
    });
    await assertNoInternalNames(page, `Models page, the manifest fetch failing (${failure})`);
    await shot(`models-manifest-${failure}`);
  }
  manifestFailure = '';
  await status('stt:processor-c', 'missing');
  const size = await page.$eval(`${row('stt:processor-c')} .asset-size`, (e) => e.textContent);
  assert.equal(size, `${(archiveBytes.length / 1048576).toFixed(1)} MB`);
  assert.match(await text(row('stt:processor-c')), /Parakeet \(English\)/);
  // Small files read in bytes or KB, never "0.0 MB".
  assert.match(await page.$eval(`${row('stt:processor-d')} .asset-size`, (e) => e.textContent), /^\d+ (bytes|KB)$/);
  await assertNoInternalNames(page, 'Models page, signed in');

  // The recogniser: installed, seen downloading with progress, paused where the transfer
  // stalls, then resumed from where it stopped.
  await act('stt:processor-c', 'install');
  await status('stt:processor-c', 'downloading');
  await shot('models-install');
  await page.waitForFunction((s) => Number(document.querySelector(`${s} progress`)?.value) > 0, { timeout: 20000 }, row('stt:processor-c'));
  const shown = await page.$eval(`${row('stt:processor-c')} progress`, (p) => p.value);
  console.log(`progress while stalled: ${shown}%`);
  assert.ok(shown > 0 && shown < 100);
  await act('stt:processor-c', 'pause');
  await status('stt:processor-c', 'paused');
  releaseRecogniser = true;
  await act('stt:processor-c', 'resume');
  await status('stt:processor-c', 'downloaded', 60000);
  const resumed = requests.filter((r) => r.path === '/files/recogniser.tar.bz2');
  assert.equal(resumed.at(-1).range, `bytes=${kStall}-`, `resumed where it stopped: ${JSON.stringify(resumed)}`);

  // The voice, then the second recogniser: its download fails, is retried, and it is removed.
  await act('voice:piper-amy-medium', 'install');
  await status('voice:piper-amy-medium', 'downloaded');
  await act('stt:processor-d', 'install');
  await status('stt:processor-d', 'errored');
  assert.equal(await text(`${row('stt:processor-d')} .error`), 'The download stopped: the server answered 503.');
  assert.equal(await statusWords('stt:processor-d'), 'Failed');
  // Arrived whole, but it does not unpack: not said as a failed download.
  await act('stt:processor-b', 'install');
  await status('stt:processor-b', 'errored');
  assert.match(await text(`${row('stt:processor-b')} .error`), /^The download arrived, but the model could not be unpacked/);
  await shot('models-failed');
  await assertNoInternalNames(page, 'Models page with a failed download');
  await act('stt:processor-d', 'retry');
  await status('stt:processor-d', 'downloaded');
  await act('stt:processor-d', 'remove');
  await status('stt:processor-d', 'missing');
  assert.equal(await page.$(`${row('stt:processor-c')} button[data-action="remove"]`) !== null, true);
  await act('stt:processor-c', 'remove');
  await page.waitForFunction(() => /This model is in use \(by a profile or the settings\), so it stays\./
    .test(document.querySelector('section[aria-labelledby="models-title"]')?.innerText || ''));
  await assertNoInternalNames(page, 'Models page refusing to remove a model in use');
  await status('stt:processor-c', 'downloaded');

  // Back in set-up, the readiness turns ready and the engine listens.
  await page.click('#nav-setup');
  await stage('readiness');
  await page.waitForSelector('#setup-readiness[data-listening="true"]', { timeout: 60000 });
  const checks = await page.$$eval('#setup-checks li', (l) => l.map((x) => [x.querySelector('.check-name').textContent, x.dataset.passed]));
  console.log(`checks: ${JSON.stringify(checks)}`);
  assert.ok(checks.length >= 5 && checks.every(([, p]) => p === 'true'), JSON.stringify(checks));
  await page.click('#setup-readiness-continue');

  // The first command, spoken while push-to-talk is held, acts.
  await stage('ready');
  await page.waitForSelector('#setup-own-command');
  // The step never says nothing is bound beside the command the player bound.
  await page.waitForSelector('#setup-guided-recovery', { timeout: 10000 }).catch(() => null);
  const firstStep = await page.$eval('#setup-first-command', (e) => e.innerText);
  console.log(`first command step: ${firstStep.replace(/\s+/g, ' ')}`);
  assert.doesNotMatch(firstStep, /nothing bound/);
  await speakHolding(ombrel, binDir, work, 'F9', 'lower the landing gear');
  await page.waitForSelector('#setup-first-command[data-acted="true"]', { timeout: 30000 });
  assert.match(await text('#setup-first-command-done'), /lower the landing gear/);
  await assertNoInternalNames(page, 'first command, signed in');

  // Tried in the player's own words, the command the player made is what the profile does,
  // as the live command path answers it: from the profile, with no gateway call.
  for (let i = 0; i < 100 && (await ombrel.call('VoiceEngineService', 'GetState')).state !== 'listening'; i++) await sleep(100);
  resolves.length = 0;
  await page.type('#setup-ready-phrase', 'lower the landing gear');
  await page.click('#setup-ready-try');
  await page.waitForSelector('#setup-ready-result', { timeout: 20000 });
  const tried = await text('#setup-ready-result');
  console.log(`ready test of the own command: ${tried}`);
  assert.equal(await page.$eval('#setup-ready-result', (e) => e.dataset.matched), 'true', tried);
  assert.equal(resolves.length, 0, 'no gateway call for a command of the profile');
  await assertNoInternalNames(page, 'ready test of the own command');
  await shot('ready-test');

  // Home says the same.
  await page.click('#nav-home');
  await page.waitForFunction(() => document.querySelectorAll('#readiness li').length >= 5, { timeout: 20000 });
  const home = await page.$$eval('#readiness li', (l) => l.map((x) => x.dataset.passed));
  assert.ok(home.every((p) => p === 'true'), `Home: ${home}`);
  await assertNoInternalNames(page, 'Home, signed in and listening');
  await shot('home-listening');
  console.log('ok: signed in, the player downloaded the models from the Models page and the first spoken command acted');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  try { console.log('page:', await page?.$eval('main', (e) => `${e.dataset.page}: ${e.innerText}`)); } catch { /* no page */ }
  console.log('requests:', JSON.stringify(requests));
  console.log('assets:', JSON.stringify(await ombrel.call('ModelAssetService', 'GetAssetDownloadState').catch((e) => e.message)));
  if (process.env.SHOW_LOG) console.log(ombrel.log().slice(-8000));
} finally {
  await browser.close();
  await ombrel.stop();
  await api.close?.();
}
process.exit(failed ? 1 : 0);
