// A damaged file of the games' executables, as the player meets it: the Games page says the
// file could not be read and, once the first change has moved it aside, where the copy is.
// Usage: node damaged_associations_test.mjs OMBREL
import { createRequire } from 'node:module';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromiumArgs, chromiumPath, startOmbrel } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program] = process.argv.slice(2);
if (!chromiumPath) {
  console.log('skipped: no chromium on PATH');
  process.exit(77);
}

const damaged = '{"version":1,"states":[{"gameKey":"g","exec';
const app = await startOmbrel(program, {
  prepare: (config) => { writeFileSync(join(config, 'game-associations.json'), damaged, { mode: 0o600 }); return {}; },
});
const browser = await puppeteer.launch({ executablePath: chromiumPath, args: chromiumArgs });
try {
  const page = await browser.newPage();
  await page.goto(app.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
  await page.click('#nav-games');
  await page.waitForSelector('main[data-page="games"]');
  const notice = () => page.$eval('#associations-damaged', (e) => e.textContent || '');
  await page.waitForSelector('#associations-damaged', { timeout: 15000 });
  assert.match(await notice(), /could not be read \(decode game associations: /);

  // A change of a game's executables moves the damaged file aside, if start-up did not.
  const state = await app.call('GameAssociationService', 'GetAssociations', 'local-notice-game');
  await app.call('GameAssociationService', 'SaveAssociations', {
    ...state,
    executables: [{ id: 'configured:primary', name: 'game.exe', path: 'game.exe', matchType: 'process_name', source: 'configured', enabled: true }],
  });
  await page.waitForFunction(() => (document.querySelector('#associations-damaged')?.textContent || '').includes('was kept as'),
    { timeout: 15000 });
  const aside = await page.$eval('#associations-damaged code', (e) => e.textContent || '');
  assert.ok(aside.startsWith(`${app.config}/game-associations.json.damaged-`), aside);
  assert.ok(existsSync(aside), `${aside} is not there`);
  assert.equal(readFileSync(aside, 'utf8'), damaged);
  assert.match(app.log(), /damaged store/);
  console.log('ok: the Games page says the executables file was damaged and where its copy is');
} finally {
  await browser.close();
  await app.stop();
}
