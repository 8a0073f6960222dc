// The settings page's update section in the real program, against a loopback release server:
// offline the check says so and nothing else changes; a tampered installer is refused and
// removed; a signed one (a stand-in of our installer, signed by the build's key) is downloaded
// with progress, verified, started, and the program quits; the next start, restarted as the
// updater does, acknowledges its start-up health and shows the completion marker once.
//   node update_settings_test.mjs OMBREL_PROGRAM SIGN_TOOL SIGNING_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startOmbrel } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program, signTool, signingDir] = process.argv.slice(2);
if (!program || !signTool || !signingDir) {
  console.error('usage: update_settings_test.mjs OMBREL_PROGRAM SIGN_TOOL SIGNING_DIR');
  process.exit(2);
}
function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch { /* next */ }
  }
  return '';
}
const chromium = findChromium();
if (!chromium) {
  console.log('skipped: no chromium on PATH');
  process.exit(77);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await fn()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The stand-in installer records where it started, then does what the real one's guard does once
// it holds the installation: it asks the running copy, its parent, to close (SIGTERM, the guard's
// way without a shutdown listener) and goes on running while it installs. The application waits
// for that; an installer that ended first would be a failed start. The build's key signs it as ours.
const work = mkdtempSync(join(tmpdir(), 'ombrel-update-ui-'));
const startedFile = join(work, 'installer-started');
const installerFile = join(work, 'ombrel-installer');
writeFileSync(installerFile, `#!/bin/sh\npwd > '${startedFile}'\nkill -TERM $PPID\nsleep 5\n`);
chmodSync(installerFile, 0o755);
execFileSync(signTool, [installerFile, 'Ombrel Installer', '0.47.0',
  join(signingDir, 'signer.pem'), join(signingDir, 'signer.key')]);
const installer = readFileSync(installerFile);
const signature = readFileSync(`${installerFile}.sig`);
const release = { served: installer, manifests: 0 };

const server = createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/v1/download/latest') {
    release.manifests++;
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({
      available: true, manifestVersion: 1, version: '0.47.0', changelog: 'Steadier listening',
      platforms: { 'windows-amd64': {
        downloadRoute: '/v1/download/file/ombrel-installer',
        checksum: `sha256:${createHash('sha256').update(installer).digest('hex')}`, size: installer.length,
      } },
    }));
  } else if (path === '/v1/download/file/ombrel-installer') {
    res.end(release.served);
  } else if (path === '/v1/download/file/ombrel-installer.sig') {
    res.end(signature);
  } else {
    res.statusCode = 404;
    res.end();
  }
});
// A port that nothing listens on until the offline part is over.
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;
await new Promise((r) => server.close(r));
const releaseURL = `http://127.0.0.1:${port}`;

const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, args });
const failures = [];
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok: ${name}`);
  } catch (err) {
    failures.push(name);
    console.log(`FAILED: ${name}: ${err.stack || err.message}`);
  }
}

let first = await startOmbrel(program, { env: { OMBREL_UPDATE_DEV_URL: releaseURL } });
let second = null;
const cache = join(first.home, 'data', 'ombrel', 'updates');
const cacheFiles = () => (existsSync(cache) ? readdirSync(cache).sort() : []);
let page = await browser.newPage();
const text = (selector) => page.$eval(selector, (e) => e.textContent);
async function openSettings(url) {
  if (page.url() === url) await page.reload();
  else await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 30000 });
  await page.click('#nav-settings');
  await page.waitForSelector('#updates');
}

try {
  await openSettings(first.url);
  await check('the section shows the running version', async () => {
    await page.waitForFunction(() => /\d+\.\d+\.\d+/.test(document.querySelector('#update-current-version').textContent));
    assert.equal(await text('#update-current-version'), readRunningVersion());
  });

  await check('offline, the check says so and nothing else changes', async () => {
    await page.click('#update-check');
    await page.waitForFunction(() => document.querySelector('#update-error').textContent !== '');
    const error = await text('#update-error');
    assert.match(error, /^Could not reach the update server: check for update: fetch manifest from .*connection refused/, error);
    assert.equal(await page.$('#update-status'), null);
    assert.equal(await page.$('#update-progress'), null);
    assert.deepEqual(cacheFiles(), []);
  });

  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  await check('a check finds the newer release', async () => {
    await page.click('#update-check');
    await page.waitForSelector('#update-status[data-status="available"]');
    assert.equal(await text('#update-available-version'), '0.47.0');
    assert.equal(await text('#update-changelog'), 'Steadier listening');
  });

  await check('a tampered installer is refused, removed and logged, and nothing starts', async () => {
    release.served = Buffer.from(installer);
    release.served[20] ^= 1;
    await page.click('#update-install');
    await page.waitForFunction(() => document.querySelector('#update-error').textContent !== '');
    assert.match(await text('#update-error'), /^Download update installer: checksum mismatch/);
    assert.equal(await page.$('#update-progress'), null);
    assert.deepEqual(cacheFiles(), ['update-diagnostics.jsonl']);
    const record = JSON.parse(readFileSync(join(cache, 'update-diagnostics.jsonl'), 'utf8').trim());
    assert.equal(record.stage, 'download');
    assert.equal(record.version, '0.47.0');
    assert.equal(existsSync(startedFile), false);
  });

  await check('the release is downloaded with progress, verified, started, and the program quits', async () => {
    release.served = installer;
    // The stages the page shows, however briefly.
    await page.evaluate(() => {
      window.seenStages = [];
      new MutationObserver(() => {
        const p = document.querySelector('#update-progress');
        if (p && !window.seenStages.includes(p.dataset.stage)) window.seenStages.push(p.dataset.stage);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await page.click('#update-install');
    await until('the installer to start', () => existsSync(startedFile), 60000);
    assert.equal(readFileSync(startedFile, 'utf8').trim(), cache);
    await until('the program to quit by its quit sequence', () => !first.running());
    // The progress bar was up from the start, and the last stage the page heard was the launch.
    const stages = await page.evaluate(() => window.seenStages);
    assert.equal(stages[0], 'start', String(stages));
    assert.equal(stages[stages.length - 1], 'launching_installer', String(stages));
    console.log(`  stages seen: ${stages.join(', ')}`);
    // Beside the installer: its words and the version asked for, from which the next copy tells
    // how the update ended.
    assert.deepEqual(cacheFiles(), ['installer.log', 'ombrel-windows-amd64-installer.exe',
      'ombrel-windows-amd64-installer.exe.sig', 'update-diagnostics.jsonl', 'update-pending.json']);
  });

  // The updater's restart of the new version: the outcome beside the configuration, the
  // start-up health request in the environment.
  const state = join(first.home, 'config', 'ombrel');
  const token = 'ab'.repeat(32);
  const ack = join(state, `update-health-${token.slice(0, 24)}.json`);
  writeFileSync(join(state, 'update-complete.json'),
    JSON.stringify({ version: '0.47.0', completedAt: '2026-12-28T07:30:00Z', status: 'success' }));
  second = await startOmbrel(program, { env: {
    HOME: first.home, XDG_CONFIG_HOME: join(first.home, 'config'), XDG_DATA_HOME: join(first.home, 'data'),
    OMBREL_UPDATE_DEV_URL: releaseURL, OMBREL_UPDATE_HEALTH_PATH: ack, OMBREL_UPDATE_HEALTH_TOKEN: token,
    OMBREL_UPDATE_HEALTH_VERSION: readRunningVersion(),
  } });
  await page.close();
  page = await browser.newPage();
  await openSettings(second.url);
  await check('the next start acknowledges its start-up health once the UI is ready', async () => {
    await until('the acknowledgement', () => existsSync(ack));
    const written = JSON.parse(readFileSync(ack, 'utf8'));
    assert.equal(written.token, token);
    assert.equal(written.protocolVersion, 1);
  });
  await check('the next start shows the last update once', async () => {
    await page.waitForSelector('#update-outcome[data-status="success"]');
    assert.match(await text('#update-outcome'), /^Updated to version 0\.47\.0 on /);
    assert.equal(existsSync(join(state, 'update-complete.json')), false);
    await openSettings(second.url);
    await sleep(1000);
    assert.equal(await page.$('#update-outcome'), null);
  });

  // An update that ended before it was done (its updater interrupted, say): the record names
  // the step that did not finish, and the page says what the update left, not who failed.
  await second.stop();
  writeFileSync(join(state, 'update-complete.json'), JSON.stringify({ version: '0.47.0',
    completedAt: '2026-12-28T08:00:00Z', status: 'failed', errorCode: 'installer_failed', outcome: 'restored' }));
  second = await startOmbrel(program, { env: {
    HOME: first.home, XDG_CONFIG_HOME: join(first.home, 'config'), XDG_DATA_HOME: join(first.home, 'data'),
    OMBREL_UPDATE_DEV_URL: releaseURL,
  } });
  await openSettings(second.url);
  await check('the next start shows an update that did not complete by what it left', async () => {
    await page.waitForSelector('#update-outcome[data-status="failed"]');
    const said = await text('#update-outcome');
    assert.match(said, /^The last update to version 0\.47\.0 on .+ did not complete; the previous version was put back\.$/, said);
    assert.doesNotMatch(said, /installer/i, said);
  });

  // An update started through the elevation prompt whose installer's guard refused it: the next
  // start (this version, not the one asked for) shows what the guard said, as the log has it.
  await second.stop();
  const guardSaid = 'Ombrel Installer failed: package guard refused the install: journal_pending: recover interrupted '
    + 'update before installation: run the Ombrel Updater to finish the interrupted update';
  writeFileSync(join(cache, 'update-pending.json'), JSON.stringify({ version: '0.47.0' }));
  writeFileSync(join(cache, 'installer.log'), `${guardSaid}\n`);
  second = await startOmbrel(program, { env: {
    HOME: first.home, XDG_CONFIG_HOME: join(first.home, 'config'), XDG_DATA_HOME: join(first.home, 'data'),
    OMBREL_UPDATE_DEV_URL: releaseURL,
  } });
  await check('the start reads the outcome before any window asks, and the page shows what the guard said', async () => {
    await until('the outcome to be read at start', () => !existsSync(join(cache, 'update-pending.json')));
    await openSettings(second.url);
    await page.waitForSelector('#update-outcome[data-status="failed"]');
    assert.equal(await text('#update-outcome-detail'), guardSaid);
  });
} finally {
  await browser.close();
  server.close();
  if (second) await second.stop();
  await first.stop();
  rmSync(work, { recursive: true, force: true });
}

function readRunningVersion() {
  return execFileSync(program, ['--version']).toString().trim().split(/\s+/).pop();
}

if (failures.length) {
  console.log(`${failures.length} failed: ${failures.join(', ')}`);
  process.exit(1);
}
console.log('all passed');
