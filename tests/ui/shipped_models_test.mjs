// The shipped voice-activity model is found by the program as a player starts it, with a fresh
// home and no models of their own: the build tree's program, and an installed copy (installed
// into a private prefix) started by the command its desktop entry gives.
// Usage: node shipped_models_test.mjs BUILD_DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, isAbsolute, join } from 'node:path';
import { startOmbrel } from './ombrel_app.mjs';

const [build] = process.argv.slice(2);

async function voiceDetection(program, env = {}) {
  const app = await startOmbrel(program, { env });
  try {
    const report = await app.call('VoiceEngineService', 'RunChecks');
    const check = (report.checks || []).find((c) => c.name === 'Voice Detection');
    assert.ok(check, `no Voice Detection check: ${JSON.stringify(report)}`);
    return check;
  } finally {
    await app.stop();
  }
}

// The program a desktop launcher runs for the entry: its Exec line without field codes, a bare
// name looked up on the search path.
function desktopCommand(entry, path) {
  const exec = readFileSync(entry, 'utf8').split('\n').find((l) => l.startsWith('Exec='));
  assert.ok(exec, `no Exec line in ${entry}`);
  const words = exec.slice('Exec='.length).trim().split(/\s+/).filter((w) => !/^%[a-zA-Z]$/.test(w));
  const name = words[0].replace(/^"|"$/g, '');
  if (isAbsolute(name)) return name;
  for (const dir of path.split(delimiter)) {
    try { accessSync(join(dir, name), constants.X_OK); return join(dir, name); } catch { /* next */ }
  }
  throw new Error(`${name} is not on the search path ${path}`);
}

const built = await voiceDetection(join(build, 'bin', 'ombrel'));
assert.deepEqual([built.passed, built.detail], [true, 'Ready'], 'the build tree\'s program finds its shipped model');

const prefix = mkdtempSync(join(tmpdir(), 'ombrel-install-'));
try {
  execFileSync('cmake', ['--install', build, '--prefix', prefix], { stdio: ['ignore', 'ignore', 'inherit'] });
  // A launcher for programs of this prefix has its programs on the search path, ahead of any
  // other copy (the build tree's among them).
  const path = `${join(prefix, 'bin')}${delimiter}${process.env.PATH || ''}`;
  const program = desktopCommand(join(prefix, 'share', 'applications', 'ombrel.desktop'), path);
  assert.ok(program.startsWith(prefix), `the entry's command ${program} is not the installed copy`);
  const installed = await voiceDetection(program, { PATH: path });
  console.log(`installed copy ${program}: Voice Detection ${installed.detail}`);
  assert.deepEqual([installed.passed, installed.detail], [true, 'Ready'], 'the installed copy finds its shipped model');
} finally {
  rmSync(prefix, { recursive: true, force: true });
}
console.log('the build tree and the installed copy both find the shipped voice-activity model');
