// A game window mapped over another program's window ("BANK PIN 4711", white) that has drawn
// nothing yet, as a game still loading: the screen at its place still shows the other window.
// Nothing of that may be read: test runs and drafts are refused, a running watcher waits, and
// nothing reaches the gateway; once the game draws, the watcher reads the game's own picture.
//   node vision_idle_window_test.mjs OMBREL_PROGRAM BIN_DIR
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { pilotWithRoverProfile, startRoverWindow } from './game_session.mjs';
import {
  createBankWatch, lightShare, runVisionTest, startWithRecordingGateway, visionTestArgs,
} from './gateway_pictures.mjs';

const [program, binDir] = visionTestArgs('vision_idle_window_test.mjs OMBREL_PROGRAM BIN_DIR');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { images, api, app } = await startWithRecordingGateway(program);
await runVisionTest({ app, api }, async (own) => {
  const profileId = await pilotWithRoverProfile(app);
  // The other program's window first; the game's maps over it and draws nothing yet.
  own(spawn('xmessage', ['-bg', 'white', '-geometry', '640x400+10+10', 'BANK PIN 4711'], { stdio: 'ignore' }));
  await sleep(1000);
  const game = own(await startRoverWindow(app, binDir, ['--right', '3366cc', '--idle']));
  await sleep(1000);
  const made = await createBankWatch(app, profileId, { x: 10, y: 10, width: 640, height: 400 });
  const tested = await app.call('VisionDesktopService', 'TestWatcher', made, '');
  console.log('idle, tested:', JSON.stringify(tested));
  const draft = await app.call('VisionDesktopService', 'DraftWatcher', 'tell me when the bank PIN shows', profileId)
    .then((d) => JSON.stringify(d), (e) => e.message);
  console.log('idle, drafted:', draft);
  await app.call('VisionDesktopService', 'UpdateWatcher', { ...made, enabled: true });
  let status;
  for (let i = 0; i < 20; i++) {
    [{ status }] = await app.call('VisionDesktopService', 'GetWatchers', profileId);
    if (status?.state === 'waiting') break;
    await sleep(500);
  }
  console.log('idle, running:', JSON.stringify(status));
  await sleep(6000);  // past one more cycle
  const whileIdle = images.map((m) => lightShare(m.image));
  console.log('images while idle:', images.length, 'light shares:', JSON.stringify(whileIdle));
  assert.deepEqual(whileIdle, [], 'nothing reached the gateway while the game had drawn nothing');
  // Said as it is: the window is shown, but has not drawn itself yet.
  assert.match(tested.error || '', /has not drawn itself yet/);
  assert.match(draft, /has not drawn itself yet/);
  assert.equal(status?.state, 'waiting');
  assert.equal(status?.waitingReason, 'not_drawn');
  game.stdin.write('paint\n');
  game.stdin.write('raise\n');
  for (let i = 0; i < 40; i++) {
    [{ status }] = await app.call('VisionDesktopService', 'GetWatchers', profileId);
    if (status?.state !== 'waiting') break;
    await sleep(500);
  }
  console.log('painted, running:', JSON.stringify(status));
  assert.notEqual(status?.state, 'waiting', 'the watcher resumes once the game draws');
  await app.call('VisionDesktopService', 'TestWatcher', made, '');
  const shares = images.map((m) => lightShare(m.image));
  console.log('images once drawn:', JSON.stringify(shares));
  assert.ok(shares.length > 0 && shares.every((l) => l < 0.02), 'the game\'s own picture, and only it');
  console.log('ok: a game window that has drawn nothing yet is not read, and is once it draws');
});
