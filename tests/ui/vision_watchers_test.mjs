// Screen watchers in the real program: signed in against the fake product API, a profile of a
// game whose window is up on the test display, the engine started; a watcher is created on that
// window, stored in the profile, a test run of it without a session gets a new one, and once
// enabled its evaluations reach the action log. The Vision page, in a real browser, then shows
// each watcher's own state: one running, one paused by the gateway with its last error, and,
// once the game's window is closed, waiting for it to open.
//   node vision_watchers_test.mjs OMBREL_PROGRAM BIN_DIR
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  configureListening, createRoverProfile, signInWithCode, startRoverWindow, startWithFakeAPI,
} from './game_session.mjs';
import { chromiumArgs, chromiumPath } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const { binDir, api, app } = await startWithFakeAPI('vision_watchers_test.mjs');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let failed = false;
let game = null;
let browser = null;
try {
  await signInWithCode(app, 'pilot@example.com');
  const profileId = (await createRoverProfile(app)).id;
  await configureListening(app, profileId);

  // The game: the test window run under the linked executable's name.
  game = await startRoverWindow(app, binDir);

  const watcher = {
    schemaVersion: 2, id: '', name: 'Fuel gauge', profileId,
    region: { x: 0, y: 0, width: 40, height: 40 },
    windowRelativeRegion: { x: 0.1, y: 0.1, width: 0.5, height: 0.5 },
    windowAnchorProcessName: 'Rover.exe',
    result: { kind: 'alert', visualNotification: true, speechMode: 'none', fixedText: '', bindingSetId: '', systemCommand: '' },
    detector: { kind: 'basic_area_change', changeThresholdPercent: 10 },
    frequency: 5000, enabled: false, afkTimeoutMinutes: 10,
  };
  const made = await app.call('VisionDesktopService', 'CreateWatcher', watcher);
  console.log('created:', JSON.stringify({ id: made.id, profileId: made.profileId }));
  assert.match(made.id, /^watcher-/);
  const listed = await app.call('VisionDesktopService', 'GetWatchers', profileId);
  assert.deepEqual(listed.map((w) => w.id), [made.id]);

  const tested = await app.call('VisionDesktopService', 'TestWatcher', made, '');
  console.log('tested:', JSON.stringify(tested));
  assert.equal(tested.error || '', '');
  assert.match(tested.sessionId, /^watcher-test-watcher-[0-9a-f]{32}$/);

  // Enabled, it runs on the window, and each evaluation is an entry of the action log.
  await app.call('VisionDesktopService', 'UpdateWatcher', { ...made, enabled: true });
  let entries = [];
  for (let i = 0; i < 60 && !entries.length; i++) {
    await sleep(500);
    entries = (await app.call('ActionLogService', 'GetActionLog')).filter((e) => e.source === 'watcher');
  }
  console.log('logged:', JSON.stringify(entries.map((e) => ({ source: e.source, status: e.status }))));
  assert.ok(entries.length > 0, 'a watcher evaluation reaches the action log');
  // The listing carries the engine's own account of the watcher, for the Vision page.
  const [running] = await app.call('VisionDesktopService', 'GetWatchers', profileId);
  console.log('status:', JSON.stringify(running.status));
  assert.ok(['running', 'waiting'].includes(running.status?.state), JSON.stringify(running.status));
  assert.equal(running.error, undefined);
  // Its frame is kept as a JPEG of the action log and served back as a data URL.
  const pictured = entries.find((e) => e.visual?.attachments?.length);
  assert.ok(pictured, `a watcher entry with its frame: ${JSON.stringify(entries[0])}`);
  const picture = pictured.visual.attachments[0];
  const image = await app.call('ActionLogService', 'GetActionLogImage', pictured.id, picture.id);
  console.log('image:', JSON.stringify({ label: picture.label, width: picture.width, height: picture.height }),
    image.slice(0, 40), `${image.length} characters`);
  assert.match(image, /^data:image\/jpeg;base64,\/9j\//);

  // Another, whose judgement the gateway (a fake without that route) refuses.
  const judged = await app.call('VisionDesktopService', 'CreateWatcher',
    { ...watcher, name: 'Shield judge', detector: { kind: 'advanced', intent: 'are the shields down?' }, enabled: true });
  browser = await puppeteer.launch({ executablePath: chromiumPath, args: chromiumArgs });
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  await page.click('#nav-vision');
  await page.waitForSelector('main[data-page="vision"]');
  const line = (id) => `#watchers li[data-watcher="${id}"] .watcher-status`;
  const shows = async (id, state, pattern) => {
    try {
      await page.waitForFunction((sel, st, src) => {
        const e = document.querySelector(sel);
        return e && e.dataset.state === st && new RegExp(src).test(e.textContent);
      }, { timeout: 40000 }, line(id), state, pattern.source);
    } finally {
      const shown = await page.$eval(line(id), (e) => `${e.dataset.state}: ${e.textContent}`).catch((e) => e.message);
      console.log(`page: ${id.slice(0, 16)}… ${shown}`);
    }
  };
  await shows(made.id, 'running', /^running/);
  await shows(judged.id, 'paused', /^paused: the vision service refused the request — last error: vision gateway: .+/);
  game.kill();
  await shows(made.id, 'waiting', /^waiting for its window to open/);
  console.log('ok: a watcher was created on the game window, test-run in a new session, and logged when run; the page shows each watcher\'s state');
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  if (process.env.SHOW_LOG) console.log(readFileSync(join(app.work, 'ombrel.log'), 'utf8').slice(-6000));
} finally {
  game?.kill();
  await browser?.close();
  await app.stop?.();
  await api.close?.();
}
process.exit(failed ? 1 : 0);
