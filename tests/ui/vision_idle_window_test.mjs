// A game window mapped over another program's window ("BANK PIN 4711", white) that has drawn
// nothing yet, as a game still loading: the screen at its place still shows the other window.
// Nothing of that may be read: test runs and drafts are refused, a running watcher waits, and
// nothing reaches the gateway; once the game draws, the watcher reads the game's own picture.
//   node vision_idle_window_test.mjs OMBREL_PROGRAM BIN_DIR
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { configureListening, createRoverProfile, signInWithCode, startRoverWindow } from './game_session.mjs';
import { lightShare, startWithRecordingGateway } from './gateway_pictures.mjs';

const [program, binDir] = process.argv.slice(2);
if (!program || !binDir) {
  console.error('usage: vision_idle_window_test.mjs OMBREL_PROGRAM BIN_DIR');
  process.exit(2);
}
if (!process.env.OMBREL_TEST_X11) {
  console.log('skipped: needs the test display (scripts/with-test-devices)');
  process.exit(77);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { images, api, app } = await startWithRecordingGateway(program);
let failed = false;
let game = null;
let decoy = null;
try {
  await signInWithCode(app, 'pilot@example.com');
  const profileId = (await createRoverProfile(app)).id;
  await configureListening(app, profileId);
  // The other program's window first; the game's maps over it and draws nothing yet.
  decoy = spawn('xmessage', ['-bg', 'white', '-geometry', '640x400+10+10', 'BANK PIN 4711'], { stdio: 'ignore' });
  await sleep(1000);
  game = await startRoverWindow(app, binDir, ['--right', '3366cc', '--idle']);
  await sleep(1000);
  const made = await app.call('VisionDesktopService', 'CreateWatcher', {
    schemaVersion: 2, id: '', name: 'Bank watch', profileId,
    region: { x: 10, y: 10, width: 640, height: 400 },
    windowRelativeRegion: { x: 0, y: 0, width: 1, height: 1 },
    windowAnchorProcessName: 'Rover.exe',
    result: { kind: 'alert', visualNotification: true, speechMode: 'none', fixedText: '', bindingSetId: '', systemCommand: '' },
    detector: { kind: 'advanced', intent: 'is a bank PIN shown?' },
    frequency: 5000, enabled: false, afkTimeoutMinutes: 10,
  });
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
  assert.match(tested.error || '', /minimised or hidden/);
  assert.match(draft, /minimised or hidden/);
  assert.equal(status?.state, 'waiting');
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
} catch (err) {
  failed = true;
  console.log(`FAILED: ${err.stack || err.message}`);
  if (process.env.SHOW_LOG) console.log(readFileSync(join(app.work, 'ombrel.log'), 'utf8').slice(-20000));
} finally {
  decoy?.kill();
  game?.kill();
  await app.stop?.();
  await api.close?.();
}
process.exit(failed ? 1 : 0);
