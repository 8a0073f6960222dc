// The pictures the program sends its gateway, read back (their pixels and how light they are),
// and what the vision tests around them share: their watcher and their run.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { startFakeAPI } from './fake_api.mjs';
import { placeDefaultVoice, startOmbrel } from './ombrel_app.mjs';

// The RGBA rows of an 8-bit RGBA or RGB PNG without interlacing (what the program writes).
export function decodePNG(png) {
  assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
  let off = 8, width = 0, height = 0, type = 0;
  const data = [];
  while (off < png.length) {
    const len = png.readUInt32BE(off), kind = png.subarray(off + 4, off + 8).toString('latin1');
    const body = png.subarray(off + 8, off + 8 + len);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, '8 bits a channel');
      type = body[9];
      assert.ok(type === 6 || type === 2, `colour type ${type}`);
      assert.equal(body[12], 0, 'not interlaced');
    }
    if (kind === 'IDAT') data.push(body);
    off += 12 + len;
  }
  const bpp = type === 6 ? 4 : 3, stride = width * bpp, raw = inflateSync(Buffer.concat(data));
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)], line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)][filter];
      line[i] = (line[i] + pred) & 255;
    }
    for (let px = 0; px < width; px++) {
      for (let ch = 0; ch < 4; ch++) out[(y * width + px) * 4 + ch] = ch < bpp ? line[px * bpp + ch] : 255;
    }
    prev = line;
  }
  return { width, height, pixels: out };
}

// The share of light pixels: the game's window has none, the other program's is mostly white.
export function lightShare(b64) {
  const { width, height, pixels } = decodePNG(Buffer.from(b64, 'base64'));
  let light = 0;
  for (let i = 0; i < width * height; i++) {
    if (pixels[i * 4] > 200 && pixels[i * 4 + 1] > 200 && pixels[i * 4 + 2] > 200) light++;
  }
  return light / (width * height);
}

// The arguments of a vision test run as `node SCRIPT OMBREL_PROGRAM BIN_DIR ...`: exits 2 without
// the first two (saying `usage`), and skips (77) without the test display.
export function visionTestArgs(usage) {
  const args = process.argv.slice(2);
  if (!args[0] || !args[1]) {
    console.error(`usage: ${usage}`);
    process.exit(2);
  }
  if (!process.env.OMBREL_TEST_X11) {
    console.log('skipped: needs the test display (scripts/with-test-devices)');
    process.exit(77);
  }
  return args;
}

// The program signed in against the fake product API, which also stands for its gateway: the
// gateway's routes record each image and have no answer (the route is unknown).
export async function startWithRecordingGateway(program) {
  const images = [];
  const api = await startFakeAPI({
    email: 'pilot@example.com', name: 'Pilot',
    routes: (req, path, doc) => {
      if (req.method === 'POST' && path.startsWith('/v1/vision') && doc.image) images.push({ path, image: doc.image });
      return false;
    },
  });
  const app = await startOmbrel(program, {
    models: true, env: { API_BASE_URL: api.url, OMBREL_GATEWAY_URL: `${api.url}/v1` },
  });
  placeDefaultVoice(app.config);
  return { images, api, app };
}

// The "Bank watch" watcher over `region` (desktop pixels) of the game's window, created disabled.
export function createBankWatch(app, profileId, region) {
  return app.call('VisionDesktopService', 'CreateWatcher', {
    schemaVersion: 2, id: '', name: 'Bank watch', profileId, region,
    windowRelativeRegion: { x: 0, y: 0, width: 1, height: 1 },
    windowAnchorProcessName: 'Rover.exe',
    result: { kind: 'alert', visualNotification: true, speechMode: 'none', fixedText: '', bindingSetId: '', systemCommand: '' },
    detector: { kind: 'advanced', intent: 'is a bank PIN shown?' },
    frequency: 5000, enabled: false, afkTimeoutMinutes: 10,
  });
}

// Runs `body(own)` against the started program and exits: 0 when it passed, 1 when it threw
// (the program's log follows with SHOW_LOG set). Whatever it passed to `own(child, {group})` is
// ended first (a whole process group with `group`), then the program and the fake API.
export async function runVisionTest({ app, api }, body) {
  const owned = [];
  const own = (child, { group = false } = {}) => {
    owned.push({ child, group });
    return child;
  };
  let failed = false;
  try {
    await body(own);
  } catch (err) {
    failed = true;
    console.log(`FAILED: ${err.stack || err.message}`);
    if (process.env.SHOW_LOG) console.log(readFileSync(join(app.work, 'ombrel.log'), 'utf8').slice(-20000));
  } finally {
    for (const { child, group } of owned.reverse()) {
      try {
        if (group) process.kill(-child.pid, 'SIGTERM');
        else child.kill();
      } catch {
        // ended already
      }
    }
    await app.stop?.();
    await api.close?.();
  }
  process.exit(failed ? 1 : 0);
}
