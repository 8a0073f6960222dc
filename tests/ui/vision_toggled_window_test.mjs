// A game window shown and hidden again and again, with another program's window ("BANK PIN
// 4711", white) at its rectangle: whatever the real program sends the gateway, from drafts and
// test runs, is the game's own picture (black and blue), never the other window's. The program,
// signed in against the fake product API (which also stands for the gateway), reads the game
// window while a loop unmaps and maps it as fast as the tools allow.
//   node vision_toggled_window_test.mjs OMBREL_PROGRAM BIN_DIR [DRAFTS]
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { pilotWithRoverProfile, startRoverWindow } from './game_session.mjs';
import {
  createBankWatch, lightShare, runVisionTest, startWithRecordingGateway, visionTestArgs,
} from './gateway_pictures.mjs';

const [program, binDir, draftsArg] = visionTestArgs('vision_toggled_window_test.mjs OMBREL_PROGRAM BIN_DIR [DRAFTS]');
const rounds = Number(draftsArg || 100);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 10000 });

const { images, api, app } = await startWithRecordingGateway(program);
await runVisionTest({ app, api }, async (own) => {
  const profileId = await pilotWithRoverProfile(app);
  // It draws itself, as a game does: the server paints nothing of it when it is shown.
  const game = own(await startRoverWindow(app, binDir, ['--right', '3366cc', '--draws']));
  const id = x('xdotool', 'search', '--pid', String(game.pid)).trim().split('\n')[0];
  assert.match(id, /^\d+$/);
  const made = await createBankWatch(app, profileId, { x: 10, y: 10, width: 640, height: 400 });

  const geometry = Object.fromEntries(x('xdotool', 'getwindowgeometry', '--shell', id).trim().split('\n')
    .map((l) => l.split('=')));
  own(spawn('xmessage', ['-bg', 'white', '-geometry',
    `${geometry.WIDTH}x${geometry.HEIGHT}+${geometry.X}+${geometry.Y}`, 'BANK PIN 4711'], { stdio: 'ignore' }));
  await sleep(1000);
  const toggler = own(spawn('bash', ['-c', `while :; do xdotool windowunmap ${id}; xdotool windowmap ${id}; done`],
    { stdio: 'ignore', detached: true }), { group: true });

  let refused = 0;
  for (let i = 0; i < rounds; i++) {
    const draft = await app.call('VisionDesktopService', 'DraftWatcher', 'tell me when the bank PIN shows', profileId)
      .then(() => '', (e) => e.message);
    if (/minimised or hidden|has not drawn itself yet/.test(draft)) refused++;
    const test = await app.call('VisionDesktopService', 'TestWatcher', made, '');
    if (/minimised or hidden|has not drawn itself yet/.test(test.error || '')) refused++;
  }
  process.kill(-toggler.pid, 'SIGTERM');

  const shares = images.map((m) => ({ path: m.path, light: lightShare(m.image) }));
  const leaked = shares.filter((s) => s.light > 0.02);
  console.log(`${rounds} drafts and ${rounds} test runs while toggled: ${images.length} images sent, ` +
    `${refused} refused as hidden, ${leaked.length} of the other window:`, JSON.stringify(leaked));
  assert.ok(images.length > 0, 'some reads happened while the window was shown');
  assert.deepEqual(leaked, [], 'no image of the other program\'s window reached the gateway');
  console.log('ok: a game window shown and hidden again and again is read only as itself');
});
