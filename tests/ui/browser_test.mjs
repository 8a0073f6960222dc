// The UI in a real browser: the system chromium, driven by puppeteer-core, against the UI test
// host (the real shell, bridge and embedded UI over in-memory services).
// Usage: node browser_test.mjs <ui_test_host> [screenshot.png]
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [hostPath, screenshot] = process.argv.slice(2);

function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('no chromium on PATH');
}

async function startHost() {
  const host = spawn(hostPath, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  host.stdout.setEncoding('utf8');
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the host printed no URL')), 10000);
    host.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/UI: (\S+)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    host.on('exit', (code) => reject(new Error(`host exited with ${code}`)));
  });
  return { host, url, origin: new URL(url).origin, token: new URL(url).hash.replace('#token=', '') };
}

async function post(origin, headers, body) {
  const res = await fetch(`${origin}/call`, { method: 'POST', headers, body: JSON.stringify(body) });
  return { status: res.status, body: await res.json().catch(() => null) };
}

const { host, url, origin, token } = await startHost();
const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), args });
const failures = [];
async function check(name, fn) {
  try { await fn(); console.log(`ok: ${name}`); } catch (err) { failures.push(name); console.log(`FAILED: ${name}: ${err.message}`); }
}
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 960 });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 10000 });

  await check('the engine state appears', async () => {
    await page.waitForFunction(() => document.getElementById('engine-state').textContent === 'listening');
  });

  await check('activating a profile through the UI changes the store', async () => {
    await page.click('li[data-profile-id="p-sc"] button');
    await page.waitForSelector('li[data-profile-id="p-sc"].active');
    const r = await post(origin, { 'X-Ombrel-Token': token, Origin: origin },
      { object: 'TestHost', method: 'ActiveProfile' });
    assert.equal(r.body, 'p-sc');
  });

  await check('an event sent by the engine shows up, and outside text stays text', async () => {
    const text = 'open <img src=x onerror="window.__xss=1"> the map';
    await post(origin, { 'X-Ombrel-Token': token, Origin: origin }, {
      object: 'TestHost', method: 'Emit',
      args: ['ombrel:engine-state', { state: 'processing', finalText: text, activeProfileId: 'p-sc' }],
    });
    await page.waitForFunction(() => document.getElementById('engine-state').textContent === 'processing');
    assert.equal(await page.$eval('#transcript', (e) => e.textContent), text);
    assert.equal(await page.$$eval('#transcript img', (e) => e.length), 0);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });

  await check('a call without the token is refused', async () => {
    const r = await post(origin, { Origin: origin }, { object: 'App', method: 'GetAppVersion' });
    assert.equal(r.status, 403);
  });

  await check('a call from another origin is refused, from a page of that origin too', async () => {
    const r = await post(origin, { 'X-Ombrel-Token': token, Origin: 'http://evil.example' },
      { object: 'App', method: 'GetAppVersion' });
    assert.equal(r.status, 403);
    const other = await browser.newPage();
    await other.goto('about:blank');
    const status = await other.evaluate(async (o, t) => {
      try {
        const res = await fetch(`${o}/call`, { method: 'POST', headers: { 'X-Ombrel-Token': t }, body: '{}' });
        return res.status;
      } catch { return 'blocked'; }
    }, origin, token);
    assert.notEqual(status, 200);
    const ws = await other.evaluate((o, t) => new Promise((resolve) => {
      const s = new WebSocket(`${o.replace('http', 'ws')}/events?token=${t}`);
      s.onopen = () => resolve('open');
      s.onerror = () => resolve('refused');
    }), origin, token);
    assert.equal(ws, 'refused');
    await other.close();
  });

  await check('an unbuilt service answers "not available in this build"', async () => {
    const r = await post(origin, { 'X-Ombrel-Token': token, Origin: origin },
      { object: 'VisionDesktopService', method: 'Anything' });
    assert.equal(r.body.error, 'not available in this build');
  });

  if (screenshot) await page.screenshot({ path: screenshot });
} finally {
  await browser.close();
  host.kill('SIGTERM');
  await once(host, 'exit').catch(() => {});
}
if (failures.length) {
  console.log(`${failures.length} check(s) failed`);
  process.exit(1);
}
console.log('all browser checks passed');
