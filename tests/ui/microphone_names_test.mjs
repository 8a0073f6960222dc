// Two microphones of one name (two headsets of one model), in a real browser against the real
// program on a sound server of the test's own: the set-up's chooser tells them apart, the one
// chosen is the one saved, and it is shown by the same words after the page is opened again.
// Usage: node microphone_names_test.mjs OMBREL BUILD_BIN   (under scripts/with-test-devices)
import assert from 'node:assert/strict';
import { assertMicrophoneSaved, runOnOwnSoundServer } from './microphone_run.mjs';
import { placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';
import { chooseOwnGame, launchBrowser, openUI, setupTestArguments } from './setup_steps.mjs';

const { program } = setupTestArguments();

let app = null;
let browser = null;
let page;
const headsets = () => page.$$eval('#microphone option', (os) => os
  .filter((o) => /Headset/.test(o.textContent)).map((o) => [o.value, o.textContent]));
const toAudio = async () => {
  // The set-up opened again goes on where it was left.
  await page.waitForSelector('#setup-stage[data-stage="welcome"], #setup-stage[data-stage="audio"]', { timeout: 20000 });
  if (await page.$('#setup-stage[data-stage="welcome"]')) {
    await chooseOwnGame(page);
    await page.click('#setup-guest');
  }
  await page.waitForSelector('#setup-stage[data-stage="audio"]', { timeout: 20000 });
  await page.waitForFunction(() => [...document.querySelectorAll('#microphone option')]
    .filter((o) => /Headset/.test(o.textContent)).length === 2, { timeout: 20000 });
};
await runOnOwnSoundServer(['module-null-sink sink_name=ombrel_test',
  'module-null-sink sink_name=headset_a sink_properties=device.description=Headset',
  'module-null-sink sink_name=headset_b sink_properties=device.description=Headset'],
() => ({ app, browser, page }), async (sound) => {
  app = await startOmbrel(program, { models: true, env: { PULSE_SERVER: sound.server } });
  placeDefaultVoice(app.config);
  browser = await launchBrowser();
  page = await openUI(browser, app, 900);
  await toAudio();
  const listed = await headsets();
  assert.equal(listed.length, 2, JSON.stringify(listed));
  assert.notEqual(listed[0][1], listed[1][1], `two microphones of one name look alike: ${JSON.stringify(listed)}`);
  for (const [, label] of listed) assert.match(label, /Headset/, label);
  const [second, secondLabel] = listed[1];
  await page.select('#microphone', second);
  await assertMicrophoneSaved(app, second, 'the one chosen is saved');

  // Opened again: the same device is chosen, shown by the same words.
  await page.close();
  page = await openUI(browser, app, 900);
  await toAudio();
  await page.waitForFunction((v) => document.querySelector('#microphone').value === v, { timeout: 20000 }, second);
  assert.deepEqual(await headsets(), listed, 'each microphone keeps its words');
  assert.equal(await page.$eval('#microphone', (s) => s.options[s.selectedIndex].textContent), secondLabel);
  console.log(`ok: ${JSON.stringify(listed)}; ${secondLabel} chosen and kept`);
});
