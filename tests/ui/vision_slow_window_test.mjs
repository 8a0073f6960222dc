// A game window over another program's window ("BANK PIN 4711", white) that draws itself only
// half a second (or three seconds) after it is exposed, as a slow game does. A draft and a test
// run each succeed at the player's first or second try, and nothing of the other window reaches
// the gateway.
//   node vision_slow_window_test.mjs OMBREL_PROGRAM BIN_DIR
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { pilotWithRoverProfile, startRoverWindow } from './game_session.mjs';
import {
  createBankWatch, lightShare, runVisionTest, startWithRecordingGateway, visionTestArgs,
} from './gateway_pictures.mjs';

const [program, binDir] = visionTestArgs('vision_slow_window_test.mjs OMBREL_PROGRAM BIN_DIR');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const notDrawn = /has not drawn itself yet/;

const { images, api, app } = await startWithRecordingGateway(program);
await runVisionTest({ app, api }, async (own) => {
  const profileId = await pilotWithRoverProfile(app);
  own(spawn('xmessage', ['-bg', 'white', '-geometry', '640x400+10+10', 'BANK PIN 4711'], { stdio: 'ignore' }));
  await sleep(1000);
  // The player's tries, up to two: the try that was not refused as not drawn, or 0.
  const tries = async (what, ask) => {
    for (let i = 1; i <= 2; i++) {
      const answer = await ask();
      console.log(`${what}, try ${i}:`, answer);
      if (!notDrawn.test(answer)) return i;
    }
    return 0;
  };
  // Half a second: within what a request waits. Three seconds: longer, so the second try finds
  // what the game drew for the first.
  for (const delay of [500, 3000]) {
    const game = await startRoverWindow(app, binDir, ['--right', '3366cc', '--draws', '--redraw-delay', String(delay)]);
    own(game);
    await sleep(1000);
    const made = await createBankWatch(app, profileId, { x: 10, y: 10, width: 640, height: 400 });
    const before = images.length;
    const drafted = await tries(`${delay} ms, draft`, () => app.call('VisionDesktopService', 'DraftWatcher',
      'tell me when the bank PIN shows', profileId).then((d) => JSON.stringify(d), (e) => e.message));
    const draftImages = images.length - before;
    await sleep(6500);  // long past the time the capture keeps following a window read at a request
    const tested = await tries(`${delay} ms, test run`, () => app.call('VisionDesktopService', 'TestWatcher', made, '')
      .then((t) => JSON.stringify(t), (e) => e.message));
    game.kill();
    const shares = images.slice(before).map((m) => lightShare(m.image));
    if (process.env.DUMP_IMAGES) images.slice(before).forEach((m, k) => writeFileSync(`${process.env.DUMP_IMAGES}-${delay}-${k}.png`, Buffer.from(m.image, 'base64')));
    console.log(`${delay} ms: images ${shares.length}, of the draft ${draftImages}, light shares ${JSON.stringify(shares)}`);
    assert.ok(drafted > 0, `the draft reads the window drawing ${delay} ms late by the second try`);
    assert.ok(tested > 0, `the test run reads the window drawing ${delay} ms late by the second try`);
    assert.ok(draftImages > 0, 'the draft sent the game\'s picture');
    assert.ok(shares.every((l) => l < 0.02), 'the game\'s own picture, never the other window\'s');
    console.log(`ok: a game window drawing ${delay} ms late is drafted at try ${drafted} and test-run at try ${tested}`);
    await sleep(1000);
  }
});
