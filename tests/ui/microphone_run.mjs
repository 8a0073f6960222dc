// What the microphone tests share: their run on a sound server of their own, and the wait for the
// microphone a choice in the page saves.
import assert from 'node:assert/strict';
import { startSoundServer } from './sound_server.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs body(sound) on a private sound server with the given modules, then ends the process: 0
// when body returned; 1 when it threw, after telling the failure (its stack, the page's text,
// whatever report adds, the program's log under SHOW_LOG). Whatever body left running (parts()
// gives the program, browser and page of the moment) is stopped first, the sound server last.
export async function runOnOwnSoundServer(modules, parts, body, report = async () => {}) {
  const sound = await startSoundServer(modules);
  let failed = false;
  try {
    await body(sound);
  } catch (err) {
    failed = true;
    const { app, page } = parts();
    console.log(`FAILED: ${err.stack || err.message}`);
    try { console.log('page:', await page?.$eval('main', (e) => `${e.dataset.page}: ${e.innerText}`)); } catch { /* no page */ }
    await report();
    if (process.env.SHOW_LOG) console.log(app?.log().slice(-8000));
  } finally {
    const { app, browser } = parts();
    await browser?.close();
    await app?.stop();
    await sound.stop();
  }
  process.exit(failed ? 1 : 0);
}

// The microphone the settings hold once a choice in the page reached them (up to 5 s).
export async function assertMicrophoneSaved(app, id, what) {
  const saved = async () => (await app.call('SettingsService', 'GetSettings')).audio.micDeviceId;
  for (let i = 0; i < 50 && (await saved()) !== id; i++) await sleep(100);
  assert.equal(await saved(), id, what);
}
