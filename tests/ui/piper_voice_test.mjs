// A Piper voice chosen in Settings speaks as itself through the Piper program shipped beside the
// real program: the synthetic Piper-shaped voice placed as the default voice, the Settings
// Preview of it, and what the test sound server's speaker plays, heard on its monitor.
// Usage: node piper_voice_test.mjs PROGRAM (under scripts/with-test-devices)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';

const [program] = process.argv.slice(2);
if (!process.env.PULSE_SERVER && !process.env.XDG_RUNTIME_DIR) {
  console.log('needs the test sound server: run under scripts/with-test-devices');
  process.exit(77);
}

// Signed 16-bit mono samples of the test speaker's monitor while fn runs.
async function heardWhile(fn) {
  const rec = spawn('parec', ['-d', 'ombrel_test.monitor', '--format=s16le', '--channels=1', '--rate=16000', '--raw'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const chunks = [];
  rec.stdout.on('data', (c) => chunks.push(c));
  await new Promise((r) => setTimeout(r, 500));
  try {
    await fn();
    // The preview speaks after the call has answered: synthesis, then about a second of speech.
    await new Promise((r) => setTimeout(r, 5000));
  } finally {
    rec.kill('SIGTERM');
  }
  const all = Buffer.concat(chunks);
  const samples = new Int16Array(all.buffer, all.byteOffset, Math.floor(all.length / 2));
  // 10 ms blocks of the voice's 600 Hz tone (12 zero crossings), not of any other voice's speech.
  let tone = 0;
  for (let i = 0; i + 160 <= samples.length; i += 160) {
    let sum = 0;
    let crossings = 0;
    for (let j = i; j < i + 160; j++) {
      sum += samples[j] * samples[j];
      if (j > i && (samples[j] >= 0) !== (samples[j - 1] >= 0)) crossings++;
    }
    if (Math.sqrt(sum / 160) > 1000 && crossings >= 11 && crossings <= 13) tone++;
  }
  return tone;
}

const app = await startOmbrel(program, { models: true, prepare: (config) => { placeDefaultVoice(config); return {}; } });
try {
  const list = await app.call('VoiceEngineService', 'GetVoices');
  const amy = list.find((v) => v.id === 'piper-amy-medium');
  assert.equal(amy.installed, true, JSON.stringify(amy));
  assert.equal(amy.speaksWithSystemVoice, false, `the shipped Piper program is not found: ${amy.speechNote}`);
  const report = await app.call('VoiceEngineService', 'RunChecks');
  const voices = report.checks.find((c) => c.name === 'Voice models');
  assert.deepEqual([voices.passed, voices.detail], [true, 'Ready']);
  const loud = await heardWhile(() => app.call('VoiceEngineService', 'PreviewVoice', 'piper-amy-medium'));
  console.log(`the preview played ${loud} 10 ms blocks of the voice's tone`);
  // The system voice matches about 25 blocks by chance; the voice's own tone plays about 100.
  assert.ok(loud >= 60, `the Piper voice was not heard (${loud} blocks of its tone)`);
} finally {
  await app.stop();
}
console.log('a Piper voice speaks through the program shipped beside the application');
