// The exit interview in a real browser against the real program: `ombrel --headless` with the
// interview's sampling forced by its environment overrides (every session sampled, no minimum
// length), a configured set-up and one command in the action log. Asking to quit opens the
// form instead; the rating is picked and the note typed in the page, "Send and quit" posts
// them to a fake of the product API and the program ends. A launch made while the submission
// is on its way is not handed to the copy that is about to end: it runs in its place.
// Usage: node session_feedback_test.mjs OMBREL   (under scripts/with-test-devices)
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';
import { startOmbrel } from './ombrel_app.mjs';
import { startFakeAPI } from './fake_api.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program] = process.argv.slice(2);
if (!program) {
  console.error('usage: session_feedback_test.mjs OMBREL');
  process.exit(2);
}
if (!process.env.OMBREL_TEST_X11) {
  console.log('skipped: needs the test display (scripts/with-test-devices)');
  process.exit(77);
}

function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('no chromium on PATH');
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const received = [];
const api = await startFakeAPI({
  email: 'pilot@example.com', name: 'Pilot',
  routes: (req, path, doc, send) => {
    if (req.method !== 'POST' || path !== '/v1/session-feedback') return false;
    received.push(doc);
    // Slow, as over a poor connection: the copy is still sending when the user launches again.
    setTimeout(() => send(202, { accepted: true }), 1500);
    return true;
  },
});
// A run under CI counts as automated, which is never asked.
const app = await startOmbrel(program, {
  env: {
    API_BASE_URL: api.url, CI: '', OMBREL_AUTOMATION: '', OMBREL_ANALYTICS_TRAFFIC_CLASS: '',
    OMBREL_EXIT_INTERVIEW_ENABLED: 'true', OMBREL_EXIT_INTERVIEW_SAMPLE_RATE: '1',
    OMBREL_EXIT_INTERVIEW_MINIMUM_SESSION: '0s',
  },
});
const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), args });
let failed = false;
try {
  const settings = await app.call('SettingsService', 'GetSettings');
  settings.setupState = 'configured';
  await app.call('SettingsService', 'UpdateSettings', settings);
  await app.call('ActionLogService', 'Append', {
    kind: 'command', source: 'manual', phrase: 'lower the landing gear', resolvedAction: 'g', success: true, latencyMs: 40,
  });

  const page = await browser.newPage();
  await page.setViewport({ width: 520, height: 620 });
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  assert.equal(await page.$('#session-feedback'), null, 'the form is shown only when the interview opens');

  // The quit the tray asks for: held for the interview.
  await app.call('App', 'Quit');
  await page.waitForSelector('#session-feedback', { timeout: 10000 });
  assert.equal(await page.$eval('#feedback-title', (e) => e.textContent), 'How did this session go?');
  assert.equal(await page.$eval('#feedback-submit', (b) => b.disabled), true, 'sending waits for a rating');
  console.log('ok: asking to quit opens the feedback form; sending waits for a rating');
  assert.equal((await app.call('App', 'GetAppVersion')) !== null, true, 'the program is still running');

  await page.click('input[name="rating"][value="4"]');
  await page.type('#feedback-text', 'Smooth flight tonight');
  await page.waitForFunction(() => !document.querySelector('#feedback-submit').disabled);
  await page.click('#feedback-submit');
  for (let i = 0; i < 50 && !received.length; i++) await sleep(100);
  const again = spawn(program, ['--headless'], { env: app.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let againOut = '';
  let againErr = '';
  again.stdout.on('data', (c) => { againOut += c; });
  again.stderr.on('data', (c) => { againErr += c; });
  console.log('received:', JSON.stringify(received));
  assert.equal(received.length, 1, 'one submission reached the product API');
  assert.equal(received[0].rating, 4);
  assert.equal(received[0].feedback_text, 'Smooth flight tonight');

  let quit = false;
  for (let i = 0; i < 100 && !quit; i++) {
    await sleep(100);
    quit = await app.call('App', 'GetAppVersion').then(() => false, () => true);
  }
  assert.ok(quit, 'the program quit after sending');
  console.log('ok: the rating and note are sent from the form and the program quits');
  for (let i = 0; i < 300 && !/^UI: /m.test(againOut) && again.exitCode === null; i++) await sleep(100);
  const cameUp = /^UI: /m.test(againOut);
  if (again.exitCode === null) {
    again.kill('SIGTERM');
    await new Promise((r) => again.once('exit', r));
  }
  assert.ok(cameUp, `the launch made while the feedback was sent runs in the quitting copy's place:\n${againErr.slice(-2000)}`);
  console.log('ok: a launch made while the feedback is sent runs once the copy has ended');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  console.log(app.log().slice(-4000));
} finally {
  await browser.close();
  await app.stop?.();
  await api.close?.();
}
process.exit(failed ? 1 : 0);
