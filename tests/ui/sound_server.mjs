// A private PulseAudio server of a test's own, with only the modules the test asks for (the
// native protocol always): `-L "module-null-sink sink_name=x"` gives a speaker and its monitor,
// none gives a server with neither a speaker nor anything to capture from. Ended by its process
// ID, never by name.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function startSoundServer(modules = []) {
  const runtime = mkdtempSync(join(tmpdir(), 'ombrel-pulse-'));
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
  delete env.PULSE_SERVER;
  const args = ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--log-target=stderr',
    '-L', 'module-native-protocol-unix', ...modules.flatMap((m) => ['-L', m])];
  const child = spawn('pulseaudio', args, { env, stdio: ['ignore', 'ignore', 'ignore'] });
  const server = `unix:${join(runtime, 'pulse', 'native')}`;
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await once(child, 'exit').catch(() => {});
      clearTimeout(timer);
    }
    rmSync(runtime, { recursive: true, force: true });
  };
  for (let i = 0; i < 50; i++) {
    try {
      execFileSync('pactl', ['info'], { env: { ...env, PULSE_SERVER: server }, stdio: 'ignore' });
      return { server, stop, sources: () => execFileSync('pactl', ['list', 'short', 'sources'],
        { env: { ...env, PULSE_SERVER: server } }).toString().trim() };
    } catch {
      await sleep(100);
    }
  }
  await stop();
  throw new Error('the private sound server did not start');
}
