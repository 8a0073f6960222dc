// The UI in a real browser against the real program: Debian's chromium, driven by
// puppeteer-core, on `ombrel --headless` with a private home and the test models. A player's
// first set-up, only through the window: settings, microphone, a profile with a command whose
// key is captured by pressing it (XTest on the test display), a game's binding file imported,
// the profile activated, the engine listening; then a command spoken as virtual audio shows in
// the last-heard line and the action log; the account signs in and out against a fake of the
// product API on loopback. Screenshots of every page go to SHOTS_DIR.
// Usage: node browser_test.mjs OMBREL BUILD_BIN SHOTS_DIR   (under scripts/with-test-devices;
// CTest writes the screenshots into the build folder, docs/screenshots as SHOTS_DIR refreshes
// the README's)
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';
import { fixtures, startOmbrel } from './ombrel_app.mjs';
import { kCode, kCommunityPack, startFakeAPI } from './fake_api.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program, binDir, shotsDir] = process.argv.slice(2);
if (!process.env.OMBREL_TEST_X11 || !process.env.OMBREL_TEST_PULSE) {
  console.log('skipped: needs the test display and sound server (scripts/with-test-devices)');
  process.exit(77);
}
const PTT_KEY = 'F9';

function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('no chromium on PATH');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Holds a key on the test display (XTest) for ms, as a player pressing it.
async function holdKey(key, ms) {
  const child = spawn(join(binDir, 'x-key'), ['hold', key], { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    child.stdout.once('data', (d) => (String(d).trim() === 'down' ? res() : rej(new Error(`x-key: ${d}`))));
    child.once('exit', (c) => rej(new Error(`x-key exited with ${c}`)));
  });
  return async () => {
    await sleep(ms);
    child.stdin.end();
    await new Promise((res) => child.once('exit', res));
  };
}

// The product API is a fake on loopback: sign-in talks to it, nothing leaves the machine.
const api = await startFakeAPI({ email: 'pilot@example.com', name: 'Pilot' });
const app = await startOmbrel(program, { models: true, env: { API_BASE_URL: api.url } });
// The game's binding file, where a game keeps it: in the player's home.
const BINDINGS = join(app.home, 'Games', 'Freighter', 'bindings.ini');
mkdirSync(dirname(BINDINGS), { recursive: true });
copyFileSync(join(fixtures, 'e2e', 'bindings.ini'), BINDINGS);
const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), args });
const work = mkdtempSync(join(tmpdir(), 'ombrel-ui-speech-'));
const failures = [];
let passed = 0;
let page;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok: ${name}`);
  } catch (err) {
    failures.push(name);
    console.log(`FAILED: ${name}: ${err.message}`);
  }
}
async function go(id) {
  await page.click(`#nav-${id}`);
  await page.waitForSelector(`main[data-page="${id}"]`);
}
async function shot(name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  await page.evaluate(() => document.querySelector('main').scrollTo(0, 0));
  await sleep(300);
  await page.screenshot({ path: join(shotsDir, `${name}.png`) });
}
// Types into a field, replacing what it held.
async function fill(selector, text) {
  await clickSettled(selector, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  if (text) await page.type(selector, text);
}
const text = (selector) => page.$eval(selector, (e) => e.textContent);
// A click on a control that a list's answer may render again, or move by loading above it,
// between finding and clicking it: found again, shown and enabled, until the click lands.
async function clickSettled(selector, options = {}) {
  for (let attempt = 0; ; attempt++) {
    await page.waitForFunction((s) => {
      const e = document.querySelector(s);
      return e && !e.disabled && e.getClientRects().length > 0;
    }, {}, selector);
    try {
      await page.click(selector, options);
      return;
    } catch (err) {
      if (attempt >= 20 || !/not clickable|detached/i.test(err.message)) {
        const where = await page.evaluate((s) => {
          const e = document.querySelector(s);
          const m = document.querySelector('main');
          return JSON.stringify({ rects: e ? [...e.getClientRects()].map((r) => r.toJSON()) : null,
            view: [document.documentElement.clientWidth, document.documentElement.clientHeight],
            mainScroll: m && [m.scrollTop, m.scrollHeight, m.clientHeight] });
        }, selector).catch(() => '');
        throw new Error(`${selector}: ${err.message} ${where}`);
      }
      await sleep(100);
    }
  }
}
// A key chosen by pressing it: the capture button, then the key held on the test display.
async function pressToCapture(selector, key) {
  await page.click(selector);
  await page.waitForFunction((s) => document.querySelector(s).textContent.startsWith('Press'), {}, selector);
  await sleep(300);  // the capture is polling
  await (await holdKey(key, 400))();
  await page.waitForFunction((s) => !document.querySelector(s).textContent.startsWith('Press'), {}, selector);
  return text(selector);
}
const buttonWithText = (scope, label) => page.waitForFunction((s, l) =>
  [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === l), {}, scope, label);

let profileId = '';
const windows = [];  // the X windows a check started, ended at the end
let rover = null;  // the game's window and another one, brought to the front by 'raise'
let desktop = null;
try {
  page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 720 });
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });

  await check('home shows the engine state and the readiness report', async () => {
    await go('home');  // a fresh configuration opens on set-up
    assert.equal(await text('#engine-state'), 'idle');
    await page.waitForSelector('#readiness li');
    await shot('home-first-start');
  });

  await check('setup offers the demo of the chosen game: a previewed command, its review record and the objection', async () => {
    await go('setup');
    await page.waitForSelector('#setup-start');
    await page.click('#setup-start');
    await page.waitForSelector('input[name="setup-game"][value="rover"]', { timeout: 15000 });
    await page.click('input[name="setup-game"][value="rover"]');
    await page.click('#setup-game-continue');
    await page.waitForFunction(() => document.querySelector('#demo-attempts')?.textContent === '3 tries left');
    await page.type('#demo-phrase', 'deploy the antenna');
    await page.click('#demo-try');
    await page.waitForSelector('#demo-result[data-outcome="matched"]');
    assert.equal(await text('#demo-steps li'), 'Deploy the antenna');
    assert.equal(await text('#demo-attempts'), '2 tries left');
    assert.deepEqual(api.demo.resolved, ['deploy the antenna']);
    await shot('setup-demo');
    // The review record is confirmed in the background; the objection asks the server to delete it.
    await page.waitForFunction(() => document.querySelector('#demo-records-show'), { timeout: 10000 });
    api.demo.privacyDown = true;
    await page.click('#demo-object');
    await page.waitForFunction(() => document.querySelector('#demo-privacy-status').textContent.includes('not confirmed yet'));
    assert.match(await text('#demo-privacy-error'), /pending server confirmation/);
    api.demo.privacyDown = false;
    await page.click('#demo-object');
    await page.waitForFunction(() => document.querySelector('#demo-privacy-status').textContent.includes('confirmed the deletion'));
    assert.equal(api.demo.records.size, 0);
    await page.click('#demo-continue');
    await page.waitForSelector('#setup-stage[data-stage="account"]');
    const status = await app.call('ActivationService', 'GetStatus');
    assert.equal(status.selectedGameId, 'rover');
    assert.equal(status.demoCompleted, true);
  });

  await check('settings: language, recogniser and performance mode are saved as the service stores them', async () => {
    await go('settings');
    await page.waitForSelector('#setting-engine-language');
    await page.select('#setting-engine-language', 'en');
    await page.select('#setting-engine-sttModel', 'processor-c');
    const perf = await page.$eval('#setting-engine-performanceMode', (e) => e.checked);
    if (perf) await page.click('#setting-engine-performanceMode');
    await page.click('#settings-save');
    await page.waitForFunction(() => document.querySelector('#engine-settings .ok'));
    const s = await app.call('SettingsService', 'GetSettings');
    assert.equal(s.engine.language, 'en');
    assert.equal(s.engine.sttModel, 'processor-c');
    assert.equal(s.engine.performanceMode, false);
  });

  await check('settings: the microphones and voices load, and a chosen microphone is the engine\'s', async () => {
    await page.waitForFunction(() => document.querySelectorAll('#microphone option').length > 1);
    const id = await page.$eval('#microphone', (s) => [...s.options].map((o) => o.value).find((v) => v));
    await page.select('#microphone', id);
    for (let i = 0; i < 50 && (await app.call('VoiceEngineService', 'CaptureDeviceID')) !== id; i++) await sleep(100);
    assert.equal(await app.call('VoiceEngineService', 'CaptureDeviceID'), id);
    // The microphone test runs on the chosen device and stops on request.
    await page.click('#microphone-test');
    await page.waitForFunction(() => document.querySelector('#microphone-test').textContent === 'Stop test');
    await sleep(500);
    assert.equal(await text('#devices-error'), '');
    await page.click('#microphone-test');
    await page.waitForFunction(() => document.querySelector('#microphone-test').textContent === 'Test microphone');
    await page.waitForFunction(() => document.querySelectorAll('#voice option').length > 0);
    // The system voice: replies speak through espeak-ng here.
    await page.select('#voice', 'sapi-default');
    for (let i = 0; i < 50 && (await app.call('SettingsService', 'GetSettings')).voice.voiceId !== 'sapi-default'; i++) await sleep(100);
    assert.equal((await app.call('SettingsService', 'GetSettings')).voice.voiceId, 'sapi-default');
    await shot('settings');
  });

  await check('profiles: a new profile is created and opens in the editor', async () => {
    await go('profiles');
    await page.type('#profile-name', 'Freighter');
    await page.click('#profile-create button[type="submit"]');
    await page.waitForSelector('#profile-editor');
    const profiles = await app.call('ProfileService', 'GetProfiles');
    assert.equal(profiles.length, 1);
    profileId = profiles[0].id;
    assert.equal(profiles[0].name, 'Freighter');
  });

  await check('profiles: push-to-talk on with its key captured by pressing it', async () => {
    await fill('#profile-wake-word', '');
    await page.click('#profile-ptt');
    assert.equal(await pressToCapture('#profile-ptt-key', PTT_KEY), PTT_KEY);
    await page.click('#profile-save');
    await page.waitForSelector('#profile-general .ok');
    const p = await app.call('ProfileService', 'GetProfile', profileId);
    assert.equal(p.pttEnabled, true);
    assert.equal(p.pttBinding, PTT_KEY);
    assert.equal(p.wakeWord, '');
  });

  let capturedKey = '';
  await check('profiles: a command added with a captured key is stored enabled, with its key', async () => {
    await page.type('#command-phrase', 'lower the landing gear');
    capturedKey = await pressToCapture('#command-key', 'g');
    assert.match(capturedKey, /^g$/i);
    await page.type('#command-reply', 'Landing gear down');
    await page.click('#command-add');
    await page.waitForSelector('#command-table tr[data-command-id]');
    const [c] = (await app.call('ProfileService', 'GetProfile', profileId)).manualCommands;
    assert.equal(c.phrase, 'lower the landing gear');
    assert.equal(c.action, capturedKey);
    assert.equal(c.actionType, 'keyboard');
    assert.equal(c.enabled, true);
    assert.equal(c.ttsResponse, 'Landing gear down');
    await shot('profiles');
  });

  await check('profiles: a command without a key is refused with words, and nothing is stored', async () => {
    await page.type('#command-phrase', 'open the map');
    await page.click('#command-add');
    await page.waitForFunction(() => /Choose the key/.test(document.querySelector('#commands-error')?.textContent || ''));
    assert.equal((await app.call('ProfileService', 'GetProfile', profileId)).manualCommands.length, 1);
    await fill('#command-phrase', '');
  });

  await check('key bindings: a game\'s binding file is previewed and imported, its actions listed with their origin', async () => {
    await go('bindings');
    await page.type('#binding-path', BINDINGS);
    await page.click('#binding-preview');
    await page.waitForSelector('#binding-preview-result');
    assert.match(await text('#binding-preview-result'), /2 actions read \(ini/);
    await page.click('#binding-import-button');
    await page.waitForSelector('#effective-actions tr[data-action-id="cargo_scoop"]');
    assert.match(await text('#effective-actions tr[data-action-id="cargo_scoop"]'), /binding file \(bindings\.ini\)/);
    const p = await app.call('ProfileService', 'GetProfile', profileId);
    assert.equal(p.bindingFiles.length, 1);
    assert.equal(p.bindingFiles[0].filePath, BINDINGS);
    await shot('key-bindings');
  });

  await check('profiles: a command that runs one of the imported game actions', async () => {
    await go('profiles');
    await page.click(`li[data-profile-id="${profileId}"] .edit`);
    await page.waitForFunction(() => [...document.querySelectorAll('#command-game-action option')].some((o) => o.value === 'cargo_scoop'));
    await page.type('#command-phrase', 'deploy the cargo scoop');
    await page.select('#command-game-action', 'cargo_scoop');
    await page.click('#command-add');
    await page.waitForFunction(() => document.querySelectorAll('#command-table tr[data-command-id]').length === 2);
    const c = (await app.call('ProfileService', 'GetProfile', profileId)).manualCommands[1];
    assert.equal(c.action, 'cargo_scoop');
    assert.equal(c.enabled, true);
  });

  await check('profiles: a sequence built of a captured key, a pause and words is stored', async () => {
    await page.type('#sequence-trigger', 'open the cargo bay');
    await pressToCapture('#sequence-step-key', 'c');
    await page.click('#sequence-step-add');
    await page.select('#sequence-step-type', 'delay');
    await page.type('#sequence-step-value', '250');
    await page.click('#sequence-step-add');
    await page.select('#sequence-step-type', 'tts');
    await page.type('#sequence-step-value', 'Cargo bay open');
    await page.click('#sequence-step-add');
    await page.click('#sequence-add');
    await page.waitForSelector('#sequence-list li');
    const [q] = (await app.call('ProfileService', 'GetProfile', profileId)).sequences;
    assert.equal(q.triggerPhrase, 'open the cargo bay');
    assert.equal(q.enabled, true);
    assert.deepEqual(q.steps.map((s) => [s.type, s.value.toLowerCase()]),
      [['keypress', 'c'], ['delay', '250'], ['tts', 'cargo bay open']]);
  });

  await check('profiles: a binding set is added and made the active one', async () => {
    await page.type('#binding-sets input[aria-label="New binding set name"]', 'Combat');
    await page.click('#binding-sets button[type="submit"]');
    await page.waitForSelector('#binding-sets input[type="radio"]');
    await page.click('#binding-sets input[type="radio"]');
    await page.waitForFunction(() => document.querySelector('#binding-sets input[type="radio"]').checked);
    const p = await app.call('ProfileService', 'GetProfile', profileId);
    assert.equal(p.bindingSets.length, 1);
    assert.equal(p.bindingSets[0].name, 'Combat');
    assert.equal(p.activeBindingSetId, p.bindingSets[0].id);
  });

  await check('profiles: a typed phrase is tried without acting, and a miss signed out says why', async () => {
    await page.type('#try-phrase input', 'lower the landing gear');
    await page.click('#try-phrase button[type="submit"]');
    await page.waitForSelector('#try-phrase-result');
    const shown = await text('#try-phrase-result');
    assert.match(shown, /Match\s*\S/);
    assert.match(shown, /manual/);
    assert.match(shown, /Landing gear down/);
    await fill('#try-phrase input', 'make me a sandwich');
    await page.click('#try-phrase button[type="submit"]');
    await page.waitForFunction(() => /No manual action found/.test(document.querySelector('#try-phrase-error')?.textContent || ''));
    assert.match(await text('#try-phrase-result'), /No match/);
  });

  await check('activating the profile starts the engine, and home shows it listening', async () => {
    await page.click(`li[data-profile-id="${profileId}"] .activate`);
    await page.waitForSelector(`li[data-profile-id="${profileId}"].active`, { timeout: 30000 });
    await go('home');
    await page.waitForFunction(() => document.querySelector('#engine-state').textContent === 'listening', { timeout: 30000 });
    assert.match(await text('#active-profile'), /Freighter/);
  });

  await check('a spoken command shows in the last-heard line and the action log', async () => {
    for (const phrase of ['lower the landing gear', 'deploy the cargo scoop']) {
      const wav = join(work, 'say.wav');
      execFileSync('bash', [join(fixtures, 'make_speech.sh'), wav, join(work, 'say.spans'), phrase]);
      const bytes = readFileSync(wav);
      const path = await app.call('VoiceEngineService', 'UploadVirtualAudio', bytes.toString('base64'), 'spoken.wav');
      const release = await holdKey(PTT_KEY, 0);
      await sleep(200);  // the engine's key poll sees it before the speech starts
      await app.call('VoiceEngineService', 'StartVirtualAudio', path);
      await sleep(((bytes.length - 44) / 32000) * 1000 + 300);
      await release();
      await page.waitForFunction((p) => [...document.querySelectorAll('#action-log li')]
        .some((li) => li.textContent.includes(p)), { timeout: 30000 }, phrase);
      assert.equal(await text('#transcript'), phrase);
      const entry = await page.$$eval('#action-log li', (lis, p) => lis.find((li) => li.textContent.includes(p)).className, phrase);
      assert.equal(entry, 'done');
      await page.waitForFunction(() => document.querySelector('#engine-state').textContent === 'listening', { timeout: 30000 });
    }
    await shot('home');
  });

  await check('the action log page lists the spoken commands with today\'s figures', async () => {
    await go('actionlog');
    await page.waitForFunction(() => [...document.querySelectorAll('#action-log-entries li')]
      .some((li) => li.textContent.includes('deploy the cargo scoop')));
    assert.ok(Number(await text('#metric-commands')) >= 2);
    assert.match(await text('#metric-cache'), /%$/);
    await shot('actionlog');
  });

  await check('outside text stays text: a profile name with markup is shown, not run', async () => {
    await app.call('ProfileService', 'CreateProfile', 'open <img src=x onerror="window.__xss=1"> now', 'x', 'custom');
    await go('profiles');
    await page.waitForFunction(() => [...document.querySelectorAll('#profile-list .name')].some((n) => n.textContent.includes('<img')));
    assert.equal(await page.$$eval('#profile-list img', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });

  await check('account: signed out, then signed in with e-mail and the code the e-mail brings', async () => {
    await go('account');
    await page.waitForFunction(() => /Signed out/.test(document.querySelector('#account-state').textContent));
    await page.type('#account-email', 'pilot@example.com');
    await page.type('#account-password', 'correct horse');
    await page.click('#email-sign-in button[type="submit"]');
    await page.waitForSelector('#account-code');
    await page.type('#account-code', '000000');
    await page.click('#email-sign-in button[type="submit"]');
    await page.waitForFunction(() => /not right/.test(document.querySelector('#account-error')?.textContent || ''));
    await fill('#account-code', kCode);
    await page.click('#email-sign-in button[type="submit"]');
    await page.waitForFunction(() => /Signed in/.test(document.querySelector('#account-state').textContent));
    assert.match(await text('#account-state'), /Pilot.*pilot@example\.com/);
    assert.equal((await app.call('AuthService', 'GetAuthState')).status, 'authenticated');
    await shot('account');
  });

  await check('settings: signed in, the player makes a personality of their own', async () => {
    await go('settings');
    await page.waitForSelector('#personality-name');
    await page.type('#personality-name', 'Flight officer');
    await page.type('#personality-prompt', 'A calm flight officer who keeps replies short');
    await page.type('#personality-tone', 'calm');
    await page.click('#personality-create button[type="submit"]');
    await page.waitForFunction(() => [...document.querySelectorAll('#personalities .name')].some((n) => n.textContent === 'Flight officer'));
    const mine = (await app.call('PersonalityService', 'GetPersonalities')).find((p) => p.name === 'Flight officer');
    assert.ok(mine && !mine.builtIn);
  });

  await check('account: signing out', async () => {
    await go('account');
    // The page asks for the account's state when it opens: the button comes with the answer.
    await page.waitForSelector('#sign-out');
    await page.click('#sign-out');
    await page.waitForFunction(() => /Signed out/.test(document.querySelector('#account-state').textContent));
    assert.ok(api.seen.includes('POST /v1/auth/sign-out'));
  });

  await check('the notifications page shows the system chat', async () => {
    await go('notifications');
    await page.waitForSelector('#notifications-title');
    await shot('notifications');
  });

  await check('games: the catalogue\'s game and its actions, and a game added by name', async () => {
    await go('games');
    await page.waitForSelector('#game-list tr[data-game-id="rover"]');
    assert.ok(api.seen.includes('GET /v1/game-packs'));
    const row = (id) => page.$eval(`#game-list tr[data-game-id="${id}"]`, (r) => [...r.cells].map((c) => c.textContent));
    assert.deepEqual(await row('rover'), ['R', 'Moon Rover', 'Ombrel', 'active', 'Actions']);
    assert.equal((await row('custom'))[1], 'Custom / Other');
    await page.click('#game-list tr[data-game-id="rover"] button');
    await page.waitForSelector('#game-actions');
    assert.match(await text('#game-actions tbody'), /deployDeploy the antennaEquipmentF5/);

    await fill('#new-game-name', 'Alpha Beta: Gamma!');
    await page.click('#add-game');
    await page.waitForSelector('#game-list tr[data-game-id="local-alpha-beta-gamma"]');
    assert.deepEqual(await row('local-alpha-beta-gamma'), ['*', 'Alpha Beta: Gamma!', 'Local', 'active', 'Actions']);
    await page.waitForSelector('#game-no-actions');
    assert.equal(await text('#game-detail-title'), 'Alpha Beta: Gamma!');
    await shot('games');
  });

  await check('games: a game found in an added location, linked, and its executables edited', async () => {
    await go('games');
    const folder = join(app.home, 'Library', 'Moon Rover');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'Rover.exe'), 'MZ');
    await fill('#new-game-location', join(app.home, 'Library'));
    await page.click('#add-game-location');
    // While the scan runs the page shows the games found so far beside the previous scan's
    // locations: the added one is listed when the scan is done.
    await page.waitForFunction(() => /Library/.test(document.querySelector('#game-location-list')?.textContent || ''));
    await page.waitForSelector('#found-game-list tr[data-game-id="rover"]');
    assert.match(await text('#found-game-list tr[data-game-id="rover"]'), /Moon Rover.*Library\/Moon Rover.*Added location/);
    assert.match(await text('#game-location-list'), /Library/);
    await page.click('#found-game-list tr[data-game-id="rover"] button[aria-label^="Use"]');
    await page.waitForFunction(() => /Linked/.test(document.querySelector('#found-game-list tr[data-game-id="rover"]')?.textContent || ''));
    await page.click('#found-game-list tr[data-game-id="rover"] button.link');
    const rows = () => page.$$eval('#game-executable-list tbody tr', (rs) => rs.map((r) => [...r.cells].slice(0, 3).map((c) => c.textContent).join('|')));
    const found = '#game-executable-list tr[data-association-id^="detected:"]';
    await page.waitForSelector(found);
    assert.equal(await page.$eval(found, (r) => [...r.cells].slice(0, 3).map((c) => c.textContent).join('|')), 'Rover.exe|Full path|Found');
    const before = (await rows()).length;
    await fill('#new-executable', 'RoverLauncher.exe');
    await page.click('#add-executable');
    await page.waitForFunction((n) => document.querySelectorAll('#game-executable-list tbody tr').length === n + 1, {}, before);
    assert.ok((await rows()).includes('RoverLauncher.exe|Program name|Added'));
    // A found executable can be switched off but not removed; an added one can be removed.
    assert.equal(await page.$(`${found} button`), null);
    await page.click(`${found} input[type="checkbox"]`);
    await page.waitForFunction((sel) => !document.querySelector(`${sel} input`)?.checked, {}, found);
    await page.click('#game-executable-list button[aria-label="Remove RoverLauncher.exe"]');
    await page.waitForFunction((n) => document.querySelectorAll('#game-executable-list tbody tr').length === n, {}, before);
    await shot('games-found');
  });

  await check('games: a game installed through Proton in the second Steam library is set up from the page and switches on when its window comes to the front', async () => {
    // The home as a Linux player keeps it: a Steam root listing two libraries, the game's Proton
    // prefix in the second, and ~/.wine with a launcher's files. The game is the window program
    // under the game's name, so that its process is the game's.
    const steam = join(app.home, '.local', 'share', 'Steam');
    const lib2 = join(app.home, 'SteamLibrary');
    mkdirSync(join(steam, 'steamapps'), { recursive: true });
    writeFileSync(join(steam, 'steamapps', 'libraryfolders.vdf'),
      `"libraryfolders" { "0" { "path" "${steam}" } "1" { "path" "${lib2}" "apps" { "900" "1" } } }`);
    const pfx = join(lib2, 'steamapps', 'compatdata', '900', 'pfx');
    const gameDir = join(pfx, 'drive_c', 'Games', 'Moon Rover');
    mkdirSync(gameDir, { recursive: true });
    const exe = join(gameDir, 'Rover.exe');
    copyFileSync(join(binDir, 'x-test-window'), exe);
    writeFileSync(join(pfx, 'system.reg'), 'WINE REGISTRY Version 2\n\n'
      + '[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Rover] 1\n'
      + '"DisplayName"="Moon Rover"\n"InstallLocation"="C:\\\\Games\\\\Moon Rover"\n');
    const launcher = join(app.home, '.wine', 'drive_c', 'users', 'pilot', 'AppData', 'Roaming', 'rsilauncher');
    mkdirSync(launcher, { recursive: true });
    writeFileSync(join(launcher, 'settings.json'), '{"libraryFolder":"C:\\\\Games\\\\RSI"}');

    const windowOf = (file, title) => new Promise((resolve, reject) => {
      const child = spawn(file, ['--title', title], { env: app.env, stdio: ['pipe', 'pipe', 'inherit'] });
      windows.push(child);
      child.stdout.setEncoding('utf8');
      let out = '';
      child.stdout.on('data', (d) => { out += d; if (out.includes('ready')) resolve(child); });
      child.on('exit', () => reject(new Error(`${title} ended`)));
    });
    rover = await windowOf(exe, 'Moon Rover');
    desktop = await windowOf(join(binDir, 'x-test-window'), 'Desktop');  // in front of the game
    // The game started without a profile: the window asks whether to make one.
    await page.waitForSelector('#game-detected-create', { timeout: 10000 });
    assert.match(await text('#game-detected'), /Moon Rover is running \(Rover\.exe\)/);
    // Two polls see the game running before it has a profile: it is not a start any more.
    await sleep(4500);

    await go('home');
    await go('games');
    await page.waitForFunction(() => /Some supported games/.test(document.querySelector('#game-setup-summary')?.textContent || ''),
      { timeout: 30000 });
    await page.click('#game-setup-show');
    const row = '#game-setup-list tr[data-game-id="rover"]';
    await page.waitForSelector(row, { timeout: 30000 });
    await page.click(`${row} button.create-profile`);
    await page.waitForFunction((r) => /Moon Rover Profile is ready/.test(document.querySelector(r)?.textContent || ''), {}, row);
    // The question is answered: made here, the profile ends it.
    await page.waitForFunction(() => !document.querySelector('#game-detected'));
    await page.waitForFunction((d) => document.querySelector('#found-game-list')?.textContent.includes(d), {}, gameDir);
    const roverProfile = () => app.call('ProfileService', 'GetProfiles').then((ps) => ps.find((p) => p.gameId === 'rover'));
    assert.equal((await roverProfile()).autoSwitchMode, 'process_start');

    // Its executable chosen on the page: the file dialog cancelled, then from the running programs.
    await page.click(`${row} button.link`);
    await page.waitForSelector('#game-executables[aria-busy="false"]');
    const entries = () => page.$$eval('#game-executable-list tbody tr', (rs) => rs.map((r) => [...r.cells].slice(0, 3).map((c) => c.textContent).join('|')));
    const before = await entries();
    await page.click('#browse-executable');
    await page.click('#list-running');
    await page.waitForSelector('#running-program-list button[aria-label="Use Rover.exe"]');
    assert.deepEqual(await entries(), before);
    await page.click('#running-program-list button[aria-label="Use Rover.exe"]');
    await page.waitForFunction((n) => document.querySelectorAll('#game-executable-list tbody tr').length === n + 1, {}, before.length);
    assert.ok((await entries()).includes('Rover.exe|Full path|Added'));
    await shot('games-setup');

    await sleep(4500);  // two polls with another window in front: the game stays off
    assert.equal((await roverProfile()).active, false);
    rover.stdin.write('raise\n');
    for (let i = 0; i < 60 && !(await roverProfile()).active; i++) await sleep(100);
    assert.equal((await roverProfile()).active, true);
  });

  await check('profiles: a profile activated by hand while the game is played holds through other windows and back until chosen again', async () => {
    const profiles = () => app.call('ProfileService', 'GetProfiles');
    const active = async () => (await profiles()).find((p) => p.active)?.id || '';
    const waitActive = async (want) => {
      for (let i = 0; i < 60 && (await active()) !== want; i++) await sleep(100);
      assert.equal(await active(), want);
    };
    const roverId = (await profiles()).find((p) => p.gameId === 'rover').id;
    assert.equal(await active(), roverId);
    await go('profiles');
    // The page follows the switch the game's window made.
    await page.waitForSelector(`li[data-profile-id="${roverId}"] .deactivate`);
    await page.click(`li[data-profile-id="${profileId}"] .activate`);
    await page.waitForSelector(`li[data-profile-id="${profileId}"] .deactivate`);
    await waitActive(profileId);
    await sleep(4500);  // two polls with the game still in front: the choice stands
    assert.equal(await active(), profileId);
    // Another window in front (no game), then the game again: the choice still stands.
    desktop.stdin.write('raise\n');
    await sleep(2500);
    assert.equal(await active(), profileId);
    rover.stdin.write('raise\n');
    await sleep(4500);
    assert.equal(await active(), profileId);
    // Chosen again: the game's own profile.
    await page.click(`li[data-profile-id="${roverId}"] .activate`);
    await waitActive(roverId);
    await page.waitForSelector(`li[data-profile-id="${profileId}"] .activate`);
  });

  await check('a linked executable that is gone is reported when the window starts', async () => {
    const state = await app.call('GameAssociationService', 'GetAssociations', 'rover');
    const gone = join(app.home, 'Games', 'Gone', 'gone-rover');
    state.executables.push({ id: 'configured:user:9', name: '', path: gone, matchType: 'file_path', source: 'configured', enabled: true });
    await app.call('GameAssociationService', 'SaveAssociations', state);
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
    await page.waitForSelector('#missing-executables li[data-game-key="rover"]', { timeout: 10000 });
    const shown = await text('#missing-executables');
    assert.match(shown, /Moon Rover: gone-rover \(.*Gone\/gone-rover\) missing/);
    assert.doesNotMatch(shown, /Rover\.exe/);  // the files that are there are not listed
    await shot('missing-executables');
    await page.click('#missing-executables button:last-child');
    await page.waitForFunction(() => !document.querySelector('#missing-executables'));
  });

  await check('account: a sign-in and a sign-out made elsewhere show on the open page, and the new owner\'s gone executables are asked for', async () => {
    await go('account');
    await page.waitForFunction(() => /Signed out/.test(document.querySelector('#account-state').textContent));
    const state = (want) => page.waitForFunction((w) => new RegExp(w).test(document.querySelector('#account-state').textContent), {}, want);
    // Through the bridge, as another window of the program would.
    const signIn = async () => {
      const r = await app.call('AuthService', 'LoginWithRemember', 'pilot@example.com', 'correct horse', true);
      assert.ok(r.success, JSON.stringify(r));
    };
    await signIn();
    await state('Signed in');
    assert.match(await text('#account-state'), /Pilot.*pilot@example\.com/);
    // The account links a file of its own that is gone; the guest's were asked for at start.
    const linked = await app.call('GameAssociationService', 'GetAssociations', 'rover');
    const gone = join(app.home, 'Games', 'Gone', 'pilot-rover');
    linked.executables.push({ id: 'configured:user:8', name: '', path: gone, matchType: 'file_path', source: 'configured', enabled: true });
    await app.call('GameAssociationService', 'SaveAssociations', linked);
    await app.call('AuthService', 'Logout');
    await state('Signed out');
    await signIn();
    await state('Signed in');
    await page.waitForSelector('#missing-executables li[data-game-key="rover"]', { timeout: 10000 });
    assert.match(await text('#missing-executables'), /Moon Rover: pilot-rover \(.*Gone\/pilot-rover\) missing/);
    await page.click('#missing-executables button:last-child');
    await app.call('AuthService', 'Logout');
    await state('Signed out');
  });

  await check('games: a community pack is found, installed as a game of the library, and removed', async () => {
    await go('games');
    await fill('#community-query', 'haul');
    await clickSettled('#community-search');
    await clickSettled('#community-games button');
    await clickSettled('#community-pack-list .install-pack');
    await page.waitForFunction(() => /Hauler pack1\.0\.0installed/.test(document.querySelector('#community-installed tbody')?.textContent || ''));
    assert.ok(api.seen.includes('GET /v1/community/game-packs/hauler-pack/releases/rel-1/content'));
    assert.ok(api.seen.includes('POST /v1/community/game-packs/download-completions'));
    await page.waitForFunction(() => [...document.querySelectorAll('#game-list tr')].some((r) => /Hauler pack/.test(r.textContent)));
    await shot('games-community');
    await clickSettled('#community-installed .remove-pack');
    await page.waitForSelector('#community-packs p.muted');
  });

  await check('games: a game\'s actions edited as one pack, and a pack file imported as a local game', async () => {
    await go('games');
    await page.click('#game-list tr[data-game-id="rover"] button');
    const description = '#pack-actions tr[data-action-id="deploy"] input';
    await page.waitForSelector(description);
    await page.click(description, { clickCount: 3 });
    await page.type(description, 'Raise the mast');
    await page.click('#save-pack');
    await page.waitForFunction(() => /Raise the mast/.test(document.querySelector('#game-actions tbody')?.textContent || ''));
    const file = join(app.home, 'hauler-pack.json');
    writeFileSync(file, kCommunityPack);
    const upload = await page.$('#import-pack');
    await upload.uploadFile(file);
    await page.waitForSelector('#game-list tr[data-game-id="local-hauler-pack"]');
  });

  await check('models: signed out, the page says downloads need an account and asks for no model by its ID', async () => {
    await go('models');
    await page.waitForSelector('#assets-sign-in');
    assert.equal(await page.$('#models-title ~ * input, section[aria-labelledby="models-title"] input'), null);
    await shot('models');
  });

  await check('vision: the page shows the watcher engine\'s state, drafts a watcher and reports what the engine refuses', async () => {
    await go('vision');
    await page.waitForFunction(() => /running of \d+ watchers/.test(document.querySelector('#vision-state')?.textContent || ''));
    await page.waitForSelector('#watchers-empty');
    await page.click('#watcher-new');
    await page.waitForSelector('#watcher-editor');
    await fill('#watcher-description', 'Tell me when my shields drop');
    await page.click('#watcher-draft');
    // Signed out, the profile's watchers are out of reach; signed in, a profile without linked
    // windows cannot be drafted for, and one with them gets the manual draft, as no planner
    // exists before the engine's first start. Each is said in words.
    await page.waitForFunction(() => /starting point to edit|window detection is not configured|unavailable for the current account/i
      .test(document.querySelector('#watcher-editor')?.innerText || ''));
    await page.click('#watcher-test');
    await page.waitForSelector('#watcher-test-result');
    // Signed out here: the engine refuses the test in words.
    assert.match(await text('#watcher-test-result'), /Test failed: watchers are unavailable for the current account/);
    // The save is refused in words too: the watcher's own checks come before the account's.
    await page.click('#watcher-save');
    await page.waitForFunction(() => (document.querySelector('#watcher-error')?.textContent || '').trim().length > 0);
    const refused = await text('#watcher-error');
    assert.match(refused, /unavailable for the current account|must|required|invalid/i, refused);
    await shot('vision');
  });

  await check('keyboard: the pages are reached with Tab and arrows, and focus shows', async () => {
    await page.click('nav button:last-of-type');  // the last page: ArrowDown wraps round
    await page.focus('nav button:last-of-type');
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('main[data-page="home"]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'nav-home');
    const outline = await page.$eval('#nav-home', (e) => getComputedStyle(e).outlineStyle);
    assert.notEqual(outline, 'none');
  });

  await check('the window\'s minimum size lays every page out without overlap', async () => {
    await page.setViewport({ width: 900, height: 600 });
    for (const id of ['home', 'profiles', 'bindings', 'settings', 'account', 'notifications', 'games', 'models', 'setup', 'vision', 'actionlog']) {
      await go(id);
      await sleep(150);
      const overflow = await page.evaluate(() => {
        const main = document.querySelector('main');
        const boxes = [...main.querySelectorAll('.card')].map((c) => c.getBoundingClientRect());
        const wide = main.scrollWidth > main.clientWidth + 1;
        const overlap = boxes.some((a, i) => boxes.slice(i + 1).some((b) => a.bottom > b.top + 1 && b.bottom > a.top + 1));
        const nav = document.querySelector('nav').getBoundingClientRect();
        return { wide, overlap, navOverMain: nav.right > main.getBoundingClientRect().left + 1 };
      });
      assert.deepEqual(overflow, { wide: false, overlap: false, navOverMain: false }, id);
    }
    await page.setViewport({ width: 1100, height: 720 });
  });

  await check('a call without the token, or from another origin, is refused', async () => {
    const noToken = await fetch(`${app.origin}/call`, { method: 'POST', headers: { Origin: app.origin }, body: '{}' });
    assert.equal(noToken.status, 403);
    const other = await fetch(`${app.origin}/call`, { method: 'POST',
      headers: { Origin: 'http://evil.example', 'X-Ombrel-Token': app.token }, body: '{"object":"App","method":"GetAppVersion"}' });
    assert.equal(other.status, 403);
  });
} finally {
  for (const w of windows) w.stdin.end();
  if (failures.length) console.log(`--- the program's log (end) ---\n${app.log().slice(-6000)}`);
  await browser.close();
  await app.stop();
  await api.close();
  rmSync(work, { recursive: true, force: true });
}
// Usage statistics were never allowed: the whole run, shutdown included, sent no analytics.
await check('no analytics request in a run without consent', async () => {
  assert.deepEqual(api.seen.filter((r) => r.includes('/v1/analytics/')), []);
});
console.log(`${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
