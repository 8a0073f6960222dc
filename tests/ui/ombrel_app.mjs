// The real program for the UI's tests: `ombrel --headless` with a private home (and, on
// request, the voice engine's models: Silero, the test recogniser as the English offline
// recogniser and a synthetic keyword model, as tools/app-road lays them out), with extra
// environment on request (a loopback fake's address). Resolves once the program prints its UI
// address.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { cpSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, renameSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const fixtures = join(root, 'tests', 'fixtures');

// withKWS false: no wake-word model, as on a real installation (no download provides one).
function prepareModels(config, work, withKWS) {
  const models = join(config, 'models');
  mkdirSync(join(models, 'vad'), { recursive: true });
  // Copies, not links: the program writes into its model folder, and a link would carry that
  // into the checkout.
  cpSync(join(root, 'third_party', 'silero-vad', 'silero_vad_v5.onnx'), join(models, 'vad', 'silero_vad.onnx'));
  cpSync(join(fixtures, 'test-recogniser', 'stt'), join(models, 'stt'), { recursive: true });
  const synthetic = join(work, 'synthetic-models');
  execFileSync('bash', [join(root, 'tools', 'testmodels', 'make_models.sh'), '--silero',
    join(root, 'third_party', 'silero-vad', 'silero_vad_v5.onnx'), synthetic], { stdio: 'ignore' });
  if (withKWS) {
    mkdirSync(join(models, 'kws'), { recursive: true });
    symlinkSync(join(synthetic, 'kws', 'tone-alphabet-kws'), join(models, 'kws', 'tone-alphabet-kws'));
  }
  // Marks the folder as a test model root, without which OMBREL_TEST_MODEL_ROOT exempts nothing.
  writeFileSync(join(models, '.ombrel-test-model-root'), '');
  return models;
}

// The default voice placed by hand where the readiness check looks for it, as the README says: a
// synthetic Piper voice and, unless withConfig is false, the config a real one has beside its
// model (without it the voice cannot speak). Answers the voice's folder.
// The voice has a real Piper voice's shape, so the Piper program shipped beside the program
// speaks it (a tone per phoneme).
export function placeDefaultVoice(config, { withConfig = true } = {}) {
  const voiceDir = join(config, 'models', 'tts', 'piper-amy-medium');
  mkdirSync(voiceDir, { recursive: true });
  execFileSync('/usr/bin/python3', [join(root, 'tools', 'testmodels', 'make_piper_voice.py'), voiceDir, 'en_US-amy-medium'],
    { stdio: 'ignore' });
  if (!withConfig) rmSync(join(voiceDir, 'en_US-amy-medium.onnx.json'));
  return voiceDir;
}

export function placeVoiceConfig(voiceDir) {
  const made = mkdtempSync(join(tmpdir(), 'ombrel-voice-'));
  try {
    execFileSync('/usr/bin/python3', [join(root, 'tools', 'testmodels', 'make_piper_voice.py'), made, 'en_US-amy-medium'],
      { stdio: 'ignore' });
    cpSync(join(made, 'en_US-amy-medium.onnx.json'), join(voiceDir, 'en_US-amy-medium.onnx.json'));
  } finally {
    rmSync(made, { recursive: true, force: true });
  }
}

// prepare(config, work), when given, runs on the fresh folders before the program starts and
// answers more environment. kws false leaves the wake-word model out of the models.
// reuse: the work folder of an earlier start, kept by its stop({ keep: true }), started again
// as it was left (its models included).
export async function startOmbrel(program, { models = false, kws = true, env: extra = {}, prepare = null, reuse = '' } = {}) {
  const work = reuse || mkdtempSync(join(tmpdir(), 'ombrel-ui-'));
  const home = join(work, 'home');
  const config = join(home, 'config', 'ombrel');
  if (!reuse) {
    mkdirSync(config, { recursive: true });
    mkdirSync(join(home, 'data'), { recursive: true });
    mkdirSync(join(home, 'run'), { mode: 0o700 });
    mkdirSync(join(home, 'bin'));
  }
  const env = { ...process.env };
  // The sound server of this session, reached from the private runtime folder.
  const pulse = join(process.env.XDG_RUNTIME_DIR || '', 'pulse', 'native');
  if (!env.PULSE_SERVER && process.env.XDG_RUNTIME_DIR && existsSync(pulse)) env.PULSE_SERVER = `unix:${pulse}`;
  Object.assign(env, {
    HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'),
    XDG_RUNTIME_DIR: join(home, 'run'),
  });
  // The test recogniser is far below the size minimums of the model checks; this test-only
  // variable exempts the models below it (and nothing else).
  if (models) env.OMBREL_TEST_MODEL_ROOT = reuse ? join(config, 'models') : prepareModels(config, work, kws);
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, extra);
  if (prepare) Object.assign(env, prepare(config, work));
  const logPath = join(work, 'ombrel.log');
  const app = spawn(program, ['--headless'], { env, stdio: ['ignore', 'pipe', openSync(logPath, 'w')] });
  let stdout = '';
  app.stdout.setEncoding('utf8');
  app.stdout.on('data', (chunk) => { stdout += chunk; });
  const url = await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error('ombrel printed no UI line')), 30000);
    app.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^UI: (\S+)$/m);
      if (m) { clearTimeout(timer); res(m[1]); }
    });
    app.on('exit', (code) => { clearTimeout(timer); rej(new Error(`ombrel exited with ${code}:\n${readFileSync(logPath, 'utf8')}`)); });
  });
  const origin = new URL(url).origin;
  const token = new URL(url).hash.replace('#token=', '');
  const headers = { 'X-Ombrel-Token': token, Origin: origin, 'Content-Type': 'application/json' };
  return {
    // env: the program's environment, for a game started in its session.
    url, origin, token, work, home, config, env,
    async call(object, method, ...args) {
      const r = await fetch(`${origin}/call`, { method: 'POST', headers, body: JSON.stringify({ object, method, args }) });
      const body = await r.json().catch(() => null);
      if (!r.ok) throw new Error(`${object}.${method}: ${body && body.error}`);
      return body;
    },
    async objects() {
      const r = await fetch(`${origin}/objects`, { headers });
      if (!r.ok) throw new Error(`GET /objects: HTTP ${r.status}`);
      return r.json();
    },
    log: () => readFileSync(logPath, 'utf8'),
    // What the program printed on its standard output so far.
    stdout: () => stdout,
    running: () => app.exitCode === null && app.signalCode === null,
    async stop({ keep = false } = {}) {
      if (app.exitCode === null && app.signalCode === null) {
        app.kill('SIGTERM');
        const timer = setTimeout(() => app.kill('SIGKILL'), 15000);
        await once(app, 'exit').catch(() => {});
        clearTimeout(timer);
      }
      if (!keep) rmSync(work, { recursive: true, force: true });
    },
  };
}

// Debian's chromium, headless, for the page tests ('' when it is not installed).
export const chromiumPath = ['chromium', 'chromium-browser'].map((n) => {
  try { return execFileSync('which', [n]).toString().trim(); } catch { return ''; }
}).find(Boolean) || '';
export const chromiumArgs = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-sync', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])];
