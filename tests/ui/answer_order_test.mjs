// The pages against the real program when the answers of one state arrive out of order, as they
// can: the bridge serves calls on several threads. In each case the answer to a page's first
// request is taken from the program before a change is made and held back until the page shows
// the change (reloaded on the change's event); arriving late, it must not put the old state back.
// Usage: node answer_order_test.mjs OMBREL
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { startOmbrel } from './ombrel_app.mjs';

const require = createRequire(process.env.UI_TEST_MODULES ? `${process.env.UI_TEST_MODULES}/` : import.meta.url);
const puppeteer = require('puppeteer-core');

const [program] = process.argv.slice(2);
const chromium = ['chromium', 'chromium-browser'].map((n) => {
  try { return execFileSync('which', [n]).toString().trim(); } catch { return ''; }
}).find(Boolean);
if (!chromium) {
  console.log('skipped: no chromium on PATH');
  process.exit(77);
}

const text = (page, selector) => page.$eval('body', (b, s) => b.querySelector(s)?.textContent || '', selector);
const waitForText = (page, selector, wanted) => page.waitForFunction(
  (s, w) => (document.querySelector(s)?.textContent || '').includes(w), { timeout: 15000 }, selector, wanted);

// Holds back answers on their way to the page: hold(object, method, args) takes the program's
// answer to the page's next call of object.method whose arguments match, when the call leaves the
// page, and keeps it until deliver().
async function answerHolder(app, page) {
  const rules = [];
  await page.setRequestInterception(true);
  page.on('request', async (req) => {
    let call = null;
    try { call = req.url().endsWith('/call') ? JSON.parse(req.postData() || '') : null; } catch { /* not a call */ }
    const rule = call && rules.find((r) => !r.req && r.object === call.object && r.method === call.method && r.args(call.args || []));
    if (!rule) {
      req.continue();
      return;
    }
    rule.req = req;
    rule.taken(JSON.stringify(await app.call(call.object, call.method, ...(call.args || []))));
  });
  return (object, method, args = () => true) => {
    const rule = { object, method, args };
    rule.answer = new Promise((r) => { rule.taken = r; });
    rules.push(rule);
    return {
      answer: rule.answer,
      async deliver() {
        const body = await rule.answer;
        const delivered = page.waitForResponse((r) => r.request() === rule.req);
        await rule.req.respond({ status: 200, contentType: 'application/json', body });
        await delivered;
        // The page reads the body and renders within a few tasks of its arrival.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 250)));
      },
    };
  };
}

// The game's one executable, matched by program name, saved through the bridge.
const linkExecutable = (app, state, name) => app.call('GameAssociationService', 'SaveAssociations', {
  ...state,
  executables: [{ id: 'configured:primary', name, path: name, matchType: 'process_name', source: 'configured', enabled: true }],
});

async function discoveryFinished(app) {
  for (let i = 0; (await app.call('GameDiscoveryService', 'GetStatus')).status !== 'complete'; i++) {
    assert.ok(i < 300, 'the first discovery scan did not finish');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const cases = [
  {
    name: 'the games found: a late snapshot from before a game location was added',
    async run(app, page, hold) {
      await discoveryFinished(app);
      const held = hold('GameDiscoveryService', 'GetStatus');
      await page.click('#nav-games');
      assert.doesNotMatch(await held.answer, /"kind":"manual"/);
      const location = join(app.home, 'Library');
      mkdirSync(location, { recursive: true });
      assert.equal((await app.call('GameDiscoveryService', 'AddGameLocation', location)).status, 'complete');
      await waitForText(page, '#game-location-list', location);
      await held.deliver();
      assert.ok((await text(page, '#game-location-list')).includes(location), 'the added location left the list');
      assert.doesNotMatch(await text(page, '#discovery-status'), /Looking|Not looked/);
    },
  },
  {
    name: 'the game library: a late list from before a game was added',
    async run(app, page, hold) {
      const held = hold('GameConfigService', 'ListGames');
      await page.click('#nav-games');
      assert.doesNotMatch(await held.answer, /Late Arrival/);
      await app.call('GameDefinitionService', 'CreateGame', 'Late Arrival');
      await waitForText(page, '#game-list', 'Late Arrival');
      await held.deliver();
      assert.ok((await text(page, '#game-list')).includes('Late Arrival'), 'the added game left the library');
    },
  },
  {
    name: "a game's executables: a late answer from before an executable was linked",
    async run(app, page, hold) {
      const game = await app.call('GameDefinitionService', 'CreateGame', 'Linked Later');
      await page.click('#nav-games');
      await page.waitForSelector(`#game-list tr[data-game-id="${game.gameId}"] button`);
      const held = hold('GameAssociationService', 'GetAssociations', (a) => a[0] === game.gameId);
      await page.click(`#game-list tr[data-game-id="${game.gameId}"] button`);
      const before = JSON.parse(await held.answer);
      assert.deepEqual(before.executables, []);
      await linkExecutable(app, before, 'later.exe');
      await waitForText(page, '#game-executables', 'later.exe');
      await held.deliver();
      assert.ok((await text(page, '#game-executables')).includes('later.exe'), 'the linked executable left the list');
    },
  },
  {
    name: "a game's executables: the answer for the game shown before, arriving after another game was opened",
    async run(app, page, hold) {
      const first = await app.call('GameDefinitionService', 'CreateGame', 'Shown First');
      const second = await app.call('GameDefinitionService', 'CreateGame', 'Shown Second');
      await linkExecutable(app, await app.call('GameAssociationService', 'GetAssociations', first.gameId), 'first.exe');
      await page.click('#nav-games');
      const open = (g) => page.click(`#game-list tr[data-game-id="${g.gameId}"] button`);
      await page.waitForSelector(`#game-list tr[data-game-id="${second.gameId}"] button`);
      const heldFirst = hold('GameAssociationService', 'GetAssociations', (a) => a[0] === first.gameId);
      const heldSecond = hold('GameAssociationService', 'GetAssociations', (a) => a[0] === second.gameId);
      await open(first);
      await heldFirst.answer;
      await open(second);
      await heldSecond.answer;
      await heldFirst.deliver();
      assert.doesNotMatch(await text(page, '#game-executables'), /first\.exe/, "the first game's executables show under the second");
      await heldSecond.deliver();
      await page.waitForSelector('#game-no-executables');
    },
  },
  {
    // The page takes this state from its event too; the late answer was asked before the event.
    name: 'usage statistics: a late state from before sharing was turned on',
    async run(app, page, hold) {
      const held = hold('UsageStatisticsService', 'GetState');
      await page.click('#nav-settings');
      const before = JSON.parse(await held.answer);
      assert.equal(before.enabled, false);
      const after = await app.call('UsageStatisticsService', 'SetEnabled', before.owner, before.epoch, true);
      assert.equal(after.enabled, true);
      await page.waitForSelector('#usage-statistics-enabled:checked', { timeout: 15000 });
      await held.deliver();
      assert.ok(await page.$('#usage-statistics-enabled:checked'), 'sharing shows as off again');
    },
  },
];

const app = await startOmbrel(program);
const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium, args });
let failed = 0;
try {
  for (const c of cases) {
    const page = await browser.newPage();
    try {
      await page.goto(app.url);
      await page.waitForSelector('body[data-ready="true"]', { timeout: 15000 });
      await c.run(app, page, await answerHolder(app, page));
      console.log(`ok: ${c.name}`);
    } catch (err) {
      failed++;
      console.log(`FAILED: ${c.name}: ${err.message}`);
    } finally {
      await page.close();
    }
  }
  if (failed) console.log(`--- the program's log (end) ---\n${app.log().slice(-4000)}`);
} finally {
  await browser.close();
  await app.stop();
}
process.exit(failed ? 1 : 0);
