// Game switching in the UI, in a real browser against the real program: the switch on the
// Settings page is stored; a game the player imported starts on the test display without a
// profile, the window offers to create one and makes it; the Models page lists imported voices.
// Usage: node game_switch_ui_test.mjs OMBREL BUILD_BIN   (under scripts/with-test-devices)
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { startOmbrel } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program, binDir] = process.argv.slice(2);
if (!process.env.OMBREL_TEST_X11) {
  console.log('skipped: needs the test display (scripts/with-test-devices)');
  process.exit(77);
}
const HAULER_PACK = {
  schemaVersion: 1, name: 'Cargo Hauler', targetGame: '', gameVersion: '', description: 'Haul cargo',
  playerActivity: '', terminology: [], suggestedWakeWord: '', defaultConfirmActions: [],
  definition: { schema_version: 1, game: 'cargo-hauler', actions: [
    { id: 'dock', description: 'Dock', category: 'Flight', default_key: { key: 'D' } }] },
};

function findChromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('which', [name]).toString().trim(); } catch { /* next */ }
  }
  throw new Error('no chromium on PATH');
}

const app = await startOmbrel(program);
const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), args });
const failures = [];
let game = null;
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok: ${name}`);
  } catch (err) {
    failures.push(name);
    console.log(`FAILED: ${name}: ${err.message}`);
  }
}
try {
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  const go = async (id) => {
    await page.click(`#nav-${id}`);
    await page.waitForSelector(`main[data-page="${id}"]`);
  };

  await check('the switching setting is saved from the Settings page', async () => {
    await go('settings');
    const box = '#setting-engine-autoSwitchEnabled';
    await page.waitForSelector(box);
    assert.equal(await page.$eval(box, (e) => e.checked), true);
    for (const want of [false, true]) {
      await page.click(box);
      await page.click('#settings-save');
      await page.waitForFunction(() => document.querySelector('#engine-settings .ok'));
      assert.equal((await app.call('SettingsService', 'GetSettings')).engine.autoSwitchEnabled, want);
    }
  });

  await check('a game without a profile is offered one, which the window makes', async () => {
    const hauler = (await app.call('GameDefinitionService', 'ImportPack', JSON.stringify(HAULER_PACK))).gameId;
    const state = await app.call('GameAssociationService', 'GetAssociations', hauler);
    state.executables = [{ id: 'ui-hauler', name: 'cargohauler', path: '', matchType: 'process_name',
      source: 'configured', enabled: true }];
    await app.call('GameAssociationService', 'SaveAssociations', state);
    // The monitor must have listed the processes once (it polls every 2 s) before the game
    // starts, or the game counts as one that was already running.
    await new Promise((r) => setTimeout(r, 3000));
    const exe = join(app.work, 'cargohauler');
    copyFileSync(join(binDir, 'x-test-window'), exe);
    // In the program's session: only this user's processes of it count as games.
    game = spawn(exe, ['--title', 'Cargo Hauler'], { env: app.env, stdio: ['pipe', 'ignore', 'inherit'] });
    await page.waitForSelector('#game-detected-create', { timeout: 10000 });
    assert.match(await page.$eval('#game-detected', (e) => e.textContent), /Cargo Hauler is running \(cargohauler\)/);
    await page.click('#game-detected-create');
    await page.waitForSelector('#game-detected-edit', { timeout: 10000 });
    const made = (await app.call('ProfileService', 'GetProfiles')).filter((p) => p.gameId === hauler);
    assert.equal(made.length, 1);
    assert.equal(made[0].autoSwitchMode, 'process_start');
    await page.click('#game-detected-edit');
    await page.waitForSelector('main[data-page="profiles"]');
  });

  await check('the Models page lists the imported voices', async () => {
    await go('models');
    await page.waitForSelector('#imported-voices');
    assert.match(await page.$eval('#imported-voices', (e) => e.textContent), /No imported voices/);
  });
} finally {
  if (game) game.stdin.end();
  if (failures.length) console.log(`--- the program's log (end) ---\n${app.log().slice(-6000)}`);
  await browser.close();
  await app.stop();
}
console.log(`${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
