// Steps of the set-up tests: their start (the command line, the test devices, the browser and
// the page), signing in on the account step with the e-mail code, choosing the microphone and
// the system voice, a key held on the test display (XTest), a key chosen in the page by
// pressing it, and a phrase spoken as virtual audio while push-to-talk is held.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { chromiumArgs, chromiumPath, fixtures } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const stage = (page, name) => page.waitForSelector(`#setup-stage[data-stage="${name}"]`, { timeout: 20000 });

// The program and the folder of the test programs, from the command line (OMBREL BUILD_BIN);
// without the test display and sound server the test is skipped.
export function setupTestArguments() {
  if (!process.env.OMBREL_TEST_X11 || !process.env.OMBREL_TEST_PULSE) {
    console.log('skipped: needs the test display and sound server (scripts/with-test-devices)');
    process.exit(77);
  }
  const [program, binDir] = process.argv.slice(2);
  return { program, binDir };
}

// Debian's chromium, headless, driven by puppeteer.
export function launchBrowser() {
  return require('puppeteer-core').launch({ executablePath: chromiumPath, args: chromiumArgs });
}

// The test recogniser (which startOmbrel lays out with the models) as the English offline one.
export async function useTestRecogniser(app) {
  const settings = await app.call('SettingsService', 'GetSettings');
  Object.assign(settings.engine, { language: 'en', sttModel: 'processor-c', performanceMode: false });
  await app.call('SettingsService', 'UpdateSettings', settings);
}

// A page on the program's UI, once the UI says it is ready.
export async function openUI(browser, app, height = 800) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height });
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  return page;
}

// From the welcome step, a game of the player's own, on to the account step.
export async function chooseOwnGame(page) {
  await stage(page, 'welcome');
  await page.click('#setup-start');
  await stage(page, 'discovery');
  await page.click('input[name="setup-game"][value=""]');
  await page.click('#setup-game-continue');
  await stage(page, 'account');
}

// From the welcome step to the account step, for a game of the catalogue whose demo is left
// untried.
export async function chooseCatalogueGameAtSetup(page, gameID) {
  await stage(page, 'welcome');
  await page.click('#setup-start');
  await stage(page, 'discovery');
  await page.waitForSelector(`input[name="setup-game"][value="${gameID}"]`, { timeout: 15000 });
  await page.click(`input[name="setup-game"][value="${gameID}"]`);
  await page.click('#setup-game-continue');
  await stage(page, 'demo');
  await page.waitForSelector('#demo-continue');
  await page.click('#demo-continue');
}

// On the account step: the e-mail and password, then the code the e-mail brings.
export async function signInAtSetup(page, email, code) {
  await page.type('#setup-email', email);
  await page.type('#setup-password', 'correct horse');
  await page.click('#setup-sign-in-submit');
  await page.waitForSelector('#setup-code');
  await page.type('#setup-code', code);
  await page.click('#setup-sign-in-submit');
}

// On the audio step: the first microphone and the system voice, each seen stored, then on.
export async function chooseMicrophoneAndSystemVoice(page, app) {
  await page.waitForFunction(() => document.querySelectorAll('#microphone option').length > 1);
  const mic = await page.$eval('#microphone', (s) => [...s.options].map((o) => o.value).find((v) => v));
  await page.select('#microphone', mic);
  for (let i = 0; i < 50 && (await app.call('VoiceEngineService', 'CaptureDeviceID')) !== mic; i++) await sleep(100);
  await page.waitForFunction(() => [...document.querySelectorAll('#voice option')].some((o) => o.value === 'sapi-default'));
  await page.select('#voice', 'sapi-default');
  for (let i = 0; i < 50 && (await app.call('SettingsService', 'GetSettings')).voice.voiceId !== 'sapi-default'; i++) await sleep(100);
  await page.click('#setup-audio-continue');
}

// Holds a key until the returned function is called.
export async function holdKey(binDir, key) {
  const child = spawn(join(binDir, 'x-key'), ['hold', key], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    child.stdout.once('data', (d) => (String(d).trim() === 'down' ? res() : rej(new Error(`x-key: ${d}`))));
    child.once('exit', (c) => rej(new Error(`x-key exited with ${c}`)));
  });
  return async () => {
    child.stdin.end();
    await new Promise((res) => child.once('exit', res));
  };
}

// Clicks a key-capture button, presses the key and answers what the button then shows.
export async function pressToCapture(page, binDir, selector, key) {
  await page.click(selector);
  await page.waitForFunction((s) => document.querySelector(s).textContent.startsWith('Press'), {}, selector);
  await sleep(300);  // the capture is polling
  const release = await holdKey(binDir, key);
  await sleep(400);
  await release();
  await page.waitForFunction((s) => !document.querySelector(s).textContent.startsWith('Press'), {}, selector);
  return page.$eval(selector, (e) => e.textContent);
}

// On the profile step, once its name (and game) are filled in: push-to-talk on F9 and a first
// command that presses "g", each key chosen by pressing it; then the bindings step, which
// shows the command, is passed.
export async function createPushToTalkProfile(page, binDir, phrase) {
  await page.click('#setup-ptt');
  if (await pressToCapture(page, binDir, '#setup-ptt-key', 'F9') !== 'F9') throw new Error('push-to-talk key not F9');
  await page.type('#setup-command-phrase', phrase);
  if (!/^g$/i.test(await pressToCapture(page, binDir, '#setup-command-key', 'g'))) throw new Error('command key not g');
  await page.click('#setup-profile-create');
  await page.waitForSelector('#setup-stage[data-stage="bindings"]', { timeout: 20000 });
  await page.waitForFunction((t) => (document.querySelector('#setup-bindings-list')?.textContent || '').includes(t), {}, phrase);
  await page.click('#setup-bindings-continue');
}

// Speaks the phrase into the program's virtual microphone while the push-to-talk key is held.
export async function speakHolding(app, binDir, work, key, phrase) {
  const wav = join(work, 'say.wav');
  execFileSync('bash', [join(fixtures, 'make_speech.sh'), wav, join(work, 'say.spans'), phrase]);
  const bytes = readFileSync(wav);
  const path = await app.call('VoiceEngineService', 'UploadVirtualAudio', bytes.toString('base64'), 'spoken.wav');
  const release = await holdKey(binDir, key);
  await sleep(200);  // the engine's key poll sees it before the speech starts
  await app.call('VoiceEngineService', 'StartVirtualAudio', path);
  await sleep(((bytes.length - 44) / 32000) * 1000 + 300);
  await release();
}

// The program's internal names, which a player should never read: recogniser and asset IDs,
// voice IDs, model folder names, the model checks' own lists and the page's plumbing.
// The names are matched in any letter case ("STT processor", "KWS model folder"), with the
// engine's own words for a model file it refused; the plumbing's words only as code writes them
// (a device may well be called "Null Output").
const kInternalNames = [...[/\bprocessor-[a-e]\b/, /\b(stt|voice|kws|tts):[a-z0-9]/, /\bpiper-[a-z]+-(x-low|low|medium|high)\b/,
  /sherpa-onnx/, /<model-dir>/, /models missing/, /\bsapi-default\b/, /voice-assets|recoveryTarget|wake-word-model/,
  /\bSTT processor|\bKWS model/, /\.onnx\b/, /likely corrupt or incomplete download|unavailable: missing|model folder missing/]
  .map((re) => new RegExp(re.source, 'i')), /\b[a-z]+_[a-z_]+\b/, /\[object Object\]|\bundefined\b|\bnull\b/];

// The page's visible text and its fields' placeholders, checked against the internal names;
// answers what it read, for the log.
export async function assertNoInternalNames(page, where) {
  const text = await page.$eval('body', (b) => [b.innerText,
    ...[...b.querySelectorAll('[placeholder]')].map((e) => e.getAttribute('placeholder'))].join('\n'));
  for (const re of kInternalNames) {
    const m = re.exec(text);
    if (m) throw new Error(`${where}: the page shows the internal name "${m[0]}" in: ${text.slice(Math.max(0, m.index - 80), m.index + 80)}`);
  }
  return text;
}

// Presses a control and reads the answer it shows in answerSelector once the control is usable
// again: the answer is checked for internal names and returned.
export async function pressAndRead(page, control, answerSelector, where) {
  await page.click(control);
  await page.waitForFunction((c) => !document.querySelector(c)?.disabled, { timeout: 30000 }, control);
  await new Promise((r) => setTimeout(r, 300));
  const answer = await page.$eval(answerSelector, (e) => e.textContent || '').catch(() => '');
  for (const re of kInternalNames) {
    const m = re.exec(answer);
    if (m) throw new Error(`${where}: the answer shows the internal name "${m[0]}": ${answer}`);
  }
  return answer;
}
