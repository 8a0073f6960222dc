// A watcher of a whole 8192 x 4320 game window: its frame (141.6 MB) is larger than everything the
// watchers may keep together, so no turn will ever come for it. On a display of its own large
// enough for that window, the real program says so and what to do: the watcher waits with
// "waitingReason" "too_large" (not for memory), a test run answers that the area is too large,
// the Vision page says it in words, and a watcher of a small part of the same window runs
// meanwhile. Once the window is made smaller, the big watcher runs too.
//   node vision_oversized_window_test.mjs OMBREL_PROGRAM BIN_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { chromiumArgs, chromiumPath } from './ombrel_app.mjs';
import { pilotWithRoverProfile, startRoverWindow } from './game_session.mjs';
import { runVisionTest, startWithRecordingGateway, visionTestArgs } from './gateway_pictures.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');
const [program, binDir] = visionTestArgs('vision_oversized_window_test.mjs OMBREL_PROGRAM BIN_DIR');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The test display is too small for such a window: a display of its own, which the program and
// the game use, ended (by its process) when this script ends.
const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '8320x4400x24', '-nolisten', 'tcp', '-noreset'],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
process.on('exit', () => xvfb.kill());
const display = await new Promise((res, rej) => {
  const timer = setTimeout(() => rej(new Error('the large display never came up')), 10000);
  let out = '';
  xvfb.stdio[3].on('data', (d) => {
    out += d;
    if (out.includes('\n')) {
      clearTimeout(timer);
      res(out.trim());
    }
  });
  xvfb.on('exit', (code) => rej(new Error(`Xvfb ended: ${code}`)));
});
process.env.DISPLAY = `:${display}`;

const { api, app } = await startWithRecordingGateway(program);
await runVisionTest({ app, api }, async (own) => {
  const profileId = await pilotWithRoverProfile(app);
  const game = own(await startRoverWindow(app, binDir, ['--right', '3366cc', '--size', '8192x4320']));
  const id = execFileSync('xdotool', ['search', '--pid', String(game.pid)], { encoding: 'utf8' }).trim().split('\n')[0];
  const watch = (name, part) => app.call('VisionDesktopService', 'CreateWatcher', {
    schemaVersion: 2, id: '', name, profileId, region: { x: 10, y: 10, width: 40, height: 40 },
    windowRelativeRegion: part, windowAnchorProcessName: 'Rover.exe',
    result: { kind: 'alert', visualNotification: true, speechMode: 'none', fixedText: '', bindingSetId: '', systemCommand: '' },
    detector: { kind: 'basic_area_change', changeThresholdPercent: 10 },
    frequency: 5000, enabled: true, afkTimeoutMinutes: 10,
  });
  const big = await watch('Whole window', { x: 0, y: 0, width: 1, height: 1 });
  const small = await watch('Corner', { x: 0, y: 0, width: 0.1, height: 0.1 });
  const statuses = async () => Object.fromEntries((await app.call('VisionDesktopService', 'GetWatchers', profileId))
    .map((w) => [w.id, w.status || {}]));
  let st;
  for (let i = 0; i < 60; i++) {
    st = await statuses();
    if (st[big.id].waitingReason === 'too_large' && st[small.id].state === 'running') break;
    await sleep(500);
  }
  console.log('8192x4320, status:', JSON.stringify({ big: st[big.id], small: st[small.id] }));
  assert.equal(st[big.id].state, 'waiting');
  assert.equal(st[big.id].waitingReason, 'too_large');
  assert.equal(st[small.id].state, 'running', 'a small part of the same window is watched meanwhile');

  const tested = await app.call('VisionDesktopService', 'TestWatcher', big, '');
  console.log('8192x4320, test run:', JSON.stringify(tested));
  assert.equal(tested.success, false);
  assert.match(tested.error, /^the watched area \(8192x4320\) is too large to keep in memory: watch a smaller part/);
  const draft = await app.call('VisionDesktopService', 'DraftWatcher', 'tell me when the fuel runs low', profileId)
    .then((d) => JSON.stringify(d), (e) => `refused: ${e.message}`);
  console.log('8192x4320, draft:', draft);

  const browser = await puppeteer.launch({ executablePath: chromiumPath, args: chromiumArgs });
  own({ kill: () => browser.close() });
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  await page.click('#nav-vision');
  await page.waitForSelector('main[data-page="vision"]');
  const line = `#watchers li[data-watcher="${big.id}"] .watcher-status`;
  const said = /^waiting for its picture to fit in memory: watch a smaller part/;
  try {
    await page.waitForFunction((sel, src) => {
      const e = document.querySelector(sel);
      return e && e.dataset.state === 'waiting' && new RegExp(src).test(e.textContent);
    }, { timeout: 20000 }, line, said.source);
  } finally {
    const shown = await page.$eval(line, (e) => `${e.dataset.state}: ${e.textContent}`).catch((e) => e.message);
    console.log('8192x4320, page:', shown);
  }

  // The player makes the window smaller: its frame fits now, and it runs.
  execFileSync('xdotool', ['windowsize', '--sync', id, '4096', '2160']);
  for (let i = 0; i < 60; i++) {
    st = await statuses();
    if (st[big.id].state === 'running') break;
    await sleep(500);
  }
  console.log('4096x2160, status:', JSON.stringify(st[big.id]));
  assert.equal(st[big.id].state, 'running');
  console.log('ok: a watcher whose frame can never be kept says so and what to do, and runs once it fits');
});
