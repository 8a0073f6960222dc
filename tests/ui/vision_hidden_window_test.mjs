// A game window that is not on screen is never read from it. The real program, signed in against
// the fake product API (which also stands for the vision gateway), has a profile of a game whose
// window (a copy of the test window named as the game's executable) is up on the test display.
// While it is shown, a watcher's test run reaches the gateway. Then the window is iconified as a
// window manager does it (unmapped, WM_STATE Iconic, _NET_WM_STATE_HIDDEN; the test display has
// no window manager of its own) and another program's window, reading "BANK PIN 4711", is put at
// its rectangle: a test run and a draft answer that the window is minimised, the enabled watcher
// waits for it, and nothing more reaches the gateway. Unmapped without a state, the same. Once the
// window is shown again the watcher runs.
//   node vision_hidden_window_test.mjs OMBREL_PROGRAM BIN_DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { pilotWithRoverProfile, startRoverWindow, startWithFakeAPI } from './game_session.mjs';
import { createBankWatch, runVisionTest } from './gateway_pictures.mjs';

const { binDir, api, app } = await startWithFakeAPI('vision_hidden_window_test.mjs');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 10000 });
// Every request of the vision routes the gateway has seen.
const visionRequests = () => api.seen.filter((s) => s.includes('/v1/vision'));
await runVisionTest({ app, api }, async (own) => {
  const profileId = await pilotWithRoverProfile(app);

  // The game: the test window (640 x 400 at 10,10, two colours) run under the executable's name.
  const game = own(await startRoverWindow(app, binDir, ['--right', '3366cc']));
  const id = x('xdotool', 'search', '--pid', String(game.pid)).trim().split('\n')[0];
  assert.match(id, /^\d+$/);

  const made = await createBankWatch(app, profileId, { x: 0, y: 0, width: 40, height: 40 });
  // Shown, the window is read and its picture goes to the gateway (which has no such route).
  const shownTest = await app.call('VisionDesktopService', 'TestWatcher', made, '');
  console.log('shown, tested:', JSON.stringify(shownTest));
  assert.ok(visionRequests().length > 0, 'a shown window is read and asked of the gateway');

  // Iconified, with another program's window at its rectangle: by the window manager when the
  // display has one, else as one leaves it.
  const geometry = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', id).trim().split('\n')
    .map((l) => l.split('=')));
  const managed = /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK'));
  if (managed) {
    x('xdotool', 'windowminimize', '--sync', id);
  } else {
    x('xdotool', 'windowunmap', '--sync', id);
    x('xprop', '-id', id, '-f', 'WM_STATE', '32c', '-set', 'WM_STATE', '3,0');
    x('xprop', '-id', id, '-f', '_NET_WM_STATE', '32a', '-set', '_NET_WM_STATE', '_NET_WM_STATE_HIDDEN');
  }
  console.log('iconified by', managed ? 'the window manager' : 'the test', x('xprop', '-id', id, 'WM_STATE', '_NET_WM_STATE'));
  const decoy = own(spawn('xmessage', ['-geometry', `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`,
    'BANK PIN 4711'], { stdio: 'ignore' }));
  await sleep(1000);
  const before = visionRequests().length;

  const hidden = await app.call('VisionDesktopService', 'TestWatcher', made, '');
  console.log('minimised, tested:', JSON.stringify(hidden), 'gateway requests since:', visionRequests().slice(before));
  assert.equal(hidden.success, false);
  assert.match(hidden.error, /minimised or hidden/);
  const draft = await app.call('VisionDesktopService', 'DraftWatcher', 'tell me when the bank PIN shows', profileId)
    .then((d) => JSON.stringify(d), (e) => e);
  console.log('minimised, drafted:', draft instanceof Error ? draft.message : draft);
  assert.ok(draft instanceof Error && /minimised or hidden/.test(draft.message), `the draft is refused: ${draft}`);

  // Enabled, it waits for the window and says why. Without a window manager the minimised
  // window stays the active one (the hard case); a window manager makes another one active.
  await app.call('VisionDesktopService', 'UpdateWatcher', { ...made, enabled: true });
  const reasons = managed ? ['minimised', 'unfocused'] : ['minimised'];
  let status;
  for (let i = 0; i < 40; i++) {
    [{ status }] = await app.call('VisionDesktopService', 'GetWatchers', profileId);
    if (status?.state === 'waiting' && reasons.includes(status.waitingReason)) break;
    await sleep(500);
  }
  console.log('minimised, running:', JSON.stringify(status));
  assert.equal(status?.state, 'waiting');
  assert.ok(reasons.includes(status?.waitingReason), status?.waitingReason);
  await sleep(6000);  // past one more cycle
  assert.deepEqual(visionRequests().slice(before), [], 'nothing of the other window reached the gateway');

  if (!managed) {
    // Unmapped with no state (withdrawn): no game window to read at all.
    x('xprop', '-id', id, '-remove', '_NET_WM_STATE');
    x('xprop', '-id', id, '-remove', 'WM_STATE');
    const withdrawn = await app.call('VisionDesktopService', 'TestWatcher', made, '');
    console.log('unmapped, tested:', JSON.stringify(withdrawn));
    assert.equal(withdrawn.success, false);
    assert.deepEqual(visionRequests().slice(before), [], 'nothing of the unmapped window reached the gateway');
  }

  // Shown again, it is read again.
  decoy.kill();
  if (managed) {
    x('xdotool', 'windowactivate', '--sync', id);
  } else {
    x('xdotool', 'windowmap', '--sync', id);
  }
  game.stdin.write('raise\n');
  x('xdotool', 'mousemove_relative', '1', '1');  // the player is at the keyboard
  for (let i = 0; i < 40; i++) {
    [{ status }] = await app.call('VisionDesktopService', 'GetWatchers', profileId);
    if (status?.state !== 'waiting') break;
    await sleep(500);
  }
  console.log('restored, running:', JSON.stringify(status));
  assert.notEqual(status?.state, 'waiting');
  console.log('ok: a minimised or unmapped game window is not read from the screen, and nothing of it reaches the gateway');
});
