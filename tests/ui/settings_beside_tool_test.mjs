// The settings page saves the whole record it read; the developer tool changes members of the same
// file while the program runs. A save from the page keeps what the tool set in the members the page
// did not touch, and a member both changed ends as the page saved it; so does a microphone chosen.
//   node settings_beside_tool_test.mjs OMBREL_PROGRAM OMBREL_DEV
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startOmbrel } from './ombrel_app.mjs';

const [program, tool] = process.argv.slice(2);
if (!program || !tool) {
  console.error('usage: settings_beside_tool_test.mjs OMBREL_PROGRAM OMBREL_DEV');
  process.exit(2);
}
const app = await startOmbrel(program);
try {
  const dev = (...a) => JSON.parse(execFileSync(tool, ['settings', ...a, '--config', app.config], { env: app.env }).toString());
  const page = await app.call('SettingsService', 'GetSettings');
  dev('set', 'display.theme', '"light"');
  dev('set', 'audio.outputVolume', '30');
  dev('set', 'gameDiscovery.scanRoots', JSON.stringify([app.home]));
  // The user changes the volume and the microphone gain, then saves the page's copy.
  page.audio.outputVolume = 55;
  page.audio.inputGain = 120;
  assert.equal(await app.call('SettingsService', 'UpdateSettings', page), null);
  assert.equal(dev('get', 'display.theme').value, 'light', 'a member only the tool changed is kept');
  assert.deepEqual(dev('get', 'gameDiscovery.scanRoots').value, [app.home]);
  assert.equal(dev('get', 'audio.outputVolume').value, 55, 'a member both changed ends as the page saved it');
  assert.equal(dev('get', 'audio.inputGain').value, 120);
  const live = await app.call('SettingsService', 'GetSettings');
  assert.equal(live.display.theme, 'light', 'the program runs with the record it saved');
  assert.equal(live.audio.inputGain, 120);

  // A refused record still changes nothing.
  await assert.rejects(app.call('SettingsService', 'UpdateSettings', { ...live, audio: { ...live.audio, inputGain: 'loud' } }));
  assert.equal(dev('get', 'audio.inputGain').value, 120);
  // A microphone chosen in the window saves that choice alone.
  const mics = (await app.call('VoiceEngineService', 'ListInputDevices')).filter((d) => d.id && d.id !== 'default');
  if (mics.length === 0) {
    console.log('skipped the microphone: no input device');
  } else {
    dev('set', 'display.font', '"Atkinson"');
    await app.call('VoiceEngineService', 'SetCaptureDevice', mics[0].id);
    assert.equal(dev('get', 'audio.micDeviceId').value, mics[0].id);
    assert.equal(dev('get', 'display.font').value, 'Atkinson', 'the microphone choice keeps what the tool set');
  }
  console.log('ok');
} finally {
  await app.stop();
}
