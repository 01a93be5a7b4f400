// The activity panel on the built page, against a scripted core: collapsing, the news dot, what
// the list leaves out, texts from other PCs shown as text, the scope title and the room it leaves.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, Refusal, skipReason as skip, startScriptedCore, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/activity/', import.meta.url).pathname;
const OWNED = { id: 7, name: 'Studio', role: 'owner', owner_email: '' };
const EDITING = { id: 8, name: 'Ana Plays', role: 'editor', owner_email: 'ana@example.com' };
const notBuilt = (part) => () => new Refusal(`This part of Montaro isn't built yet (${part}).`);

const project = (id, name, series = null) => ({ id, name, series, completed: false, createdAt: 0 });
const tree = {
  series: [{ id: 's1', name: 'Shows', completed: false, createdAt: 0, projects: [project('p1', 'Episode 1', 's1')] }],
  projects: [project('p2', 'Trailer')],
};

const secsAgo = (secs) => Date.now() / 1000 - secs;
const mine = (text, more = {}) => ({ at: secsAgo(600), kind: 'shared', text, who: 'You', mine: true, workspace: OWNED.id, project: null, ...more });
const theirs = (text, more = {}) => ({ ...mine(text), who: 'amy@example.com (Amy PC)', mine: false, ...more });
const many = (n) => Array.from({ length: n }, (_, i) => mine(`Shared Folder ${i + 1}`, { at: secsAgo(600 + i * 60) }));

describe('the activity panel', { skip }, () => {
  let core;
  let feed;
  let list;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: 'jane@example.com' }),
      connection_status: () => ({ signedIn: true, serverOk: true }),
      list_workspaces: () => list,
      workspace_tree: () => tree,
      workspace_access: ({ workspace }) => ({ owner: workspace === OWNED.id, people: [] }),
      activity_feed: (args) => feed(args),
      list_workspace_shares: () => [],
      list_shares: () => [],
      list_pulls: () => [],
      my_permissions: () => 31,
      project_versions: notBuilt('project check-out and versions'),
      people: () => [],
      ui_order: () => ({}),
      transfer_counts: () => ({ download: 0, send: 0, stopped: 0, unsent: 0 }),
      totp_status: () => ({ on: true, backupsLeft: 10 }),
      downloads_folder: () => ({ path: '/home/jane/Montaro', free: 1e11 }),
      storage: notBuilt('storage and offload'),
      leftovers: notBuilt('storage and offload'),
      list_notes: notBuilt('review and notes'),
      list_tasks: notBuilt('review and notes'),
      my_invites: () => [],
      e2e_status: () => ({ state: 'ready', recovery: null, approvals: [], waiting: [], notUpdated: [], noKey: [], error: null }),
    });
  });
  after(async () => core?.close());
  beforeEach(() => {
    core.calls.length = 0;
    list = [OWNED];
    feed = () => [];
  });

  const panel = (page) => page.getByRole('complementary', { name: 'Activity' });
  const rows = (page) => panel(page).locator('li.entry .text').allInnerTexts();
  const showButton = (page) => panel(page).getByRole('button', { name: 'Show activity' });
  const hideButton = (page) => panel(page).getByRole('button', { name: 'Hide activity' });
  const dot = (page) => panel(page).locator('[title="New activity"]');

  // Opens the page with local storage set beforehand, once the panel has had its first answer.
  async function openPage({ stored = {}, ...options } = {}) {
    const localStorage = Object.entries(stored).map(([name, value]) => ({ name, value }));
    const storageState = { cookies: [], origins: [{ origin: new URL(core.base).origin, localStorage }] };
    const { page, problems } = await core.open({ clock: true, storageState, ...options });
    await until(() => core.callsOf('activity_feed').length > 0, 'the first feed');
    const faults = faultsOf(problems);
    return { page, faults };
  }

  const go = paletteTo;

  it('collapses after a first load of few entries, and stays open for many in a wide window', async () => {
    feed = () => many(3);
    const { page, faults } = await openPage({ viewport: { width: 1600, height: 800 } });
    await showButton(page).waitFor();
    assert.equal(await hideButton(page).count(), 0);
    await page.context().close();

    feed = () => many(12);
    const wide = await openPage({ viewport: { width: 1500, height: 800 } });
    await hideButton(wide.page).waitFor();
    await until(async () => (await rows(wide.page)).length === 12, 'twelve rows');
    assert.equal(await panel(wide.page).locator('.title').innerText(), 'All activity');
    await wide.page.screenshot({ path: `${SHOTS}open-1500.png` });
    assert.deepEqual([...faults(), ...wide.faults()], []);
    await wide.page.context().close();
  });

  it("lights the dot for another's newer entry, clears it on opening, and never for a sign-in", async () => {
    feed = () => [theirs('Signed in as amy@example.com', { kind: 'signin', at: secsAgo(30) }), mine('Shared Cards')];
    const { page, faults } = await openPage({ stored: { 'activity-seen': String(secsAgo(3600)) } });
    await showButton(page).waitFor();
    await page.waitForTimeout(100);
    assert.equal(await dot(page).count(), 0);

    feed = () => [theirs('Downloaded Cards: 3.00 MB, every file verified', { kind: 'pulled', at: secsAgo(20) }), mine('Shared Cards')];
    await page.clock.runFor(15_000);
    await dot(page).waitFor();
    await page.screenshot({ path: `${SHOTS}rail-news.png` });

    await showButton(page).click();
    await hideButton(page).waitFor();
    const row = panel(page).locator('li.entry .text').first();
    assert.equal(await row.innerText(), 'Amy downloaded Cards: 3.00 MB, every file verified');
    assert.equal(await row.getAttribute('title'), 'Checked with SHA-256: every byte matches the original.');
    assert.equal(await page.evaluate(() => localStorage.getItem('activity-collapsed')), '0');
    await page.screenshot({ path: `${SHOTS}open-after-news.png` });

    await hideButton(page).click();
    await showButton(page).waitFor();
    assert.equal(await dot(page).count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('activity-collapsed')), '1');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it("leaves out refusals in a workspace the user doesn't own, and shows markup as text", async () => {
    list = [OWNED, EDITING];
    feed = () => [
      theirs('Refused bob@example.com (Bob PC): tried to connect', { kind: 'refused', workspace: EDITING.id, at: secsAgo(100) }),
      theirs('Refused bob@example.com (Bob PC): tried to download a folder it is not allowed on', { kind: 'refused', at: secsAgo(200) }),
      theirs('<img src=x onerror="document.title=\'owned\'"> <b>bold</b>', { kind: 'noted', at: secsAgo(300) }),
      mine('Installed Look.cube into Resolve, SHA-256 checked', { kind: 'installed', at: secsAgo(400) }),
    ];
    const { page, faults } = await openPage({ stored: { 'activity-collapsed': '0' } });
    await until(async () => (await rows(page)).length === 3, 'three rows');
    assert.deepEqual(await rows(page), [
      'Amy blocked a download by Bob: not allowed on that folder',
      'Amy: <img src=x onerror="document.title=\'owned\'"> <b>bold</b>',
      'Installed Look.cube into Resolve, verified',
    ]);
    assert.equal(await panel(page).locator('li.entry img, li.entry b').count(), 0);
    assert.notEqual(await page.title(), 'owned');
    await page.screenshot({ path: `${SHOTS}refusals-and-markup.png` });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('titles the place shown and asks the feed for it', async () => {
    feed = () => many(2);
    const { page, faults } = await openPage({ stored: { 'activity-collapsed': '0' } });
    const title = panel(page).locator('.title');
    await until(async () => (await title.innerText()) === 'All activity', 'All activity');
    const lastScope = () => core.callsOf('activity_feed').at(-1)?.args.scope;
    const steps = [
      ['Studio Workspace', 'Studio', { kind: 'workspace', workspace: 7 }],
      ['Episode 1', 'Episode 1', { kind: 'project', workspace: 7, id: 'p1' }],
      ['Transfers', 'All activity', { kind: 'all' }],
    ];
    for (const [query, shown, scope] of steps) {
      await go(page, query);
      await until(async () => (await title.innerText()) === shown, shown);
      await until(() => JSON.stringify(lastScope()) === JSON.stringify(scope), `the feed of ${shown}`);
    }
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('keeps the entries through a failed load, shows why, and recovers on the next event', async () => {
    feed = () => many(2);
    const { page } = await openPage({ stored: { 'activity-collapsed': '0' } });
    await until(async () => (await rows(page)).length === 2, 'two rows');
    feed = () => new Refusal('The server answered with an error (502).');
    core.emit('activity-changed');
    await panel(page).getByRole('alert').waitFor();
    assert.match(await panel(page).getByRole('alert').innerText(), /502/);
    assert.deepEqual(await rows(page), ['Shared Folder 1', 'Shared Folder 2']);
    feed = () => many(3);
    core.emit('account-changed');
    await panel(page).getByRole('alert').waitFor({ state: 'detached' });
    assert.equal((await rows(page)).length, 3);
    await page.context().close();
  });

  it("opens on Home's request even when hidden", async () => {
    feed = () => many(2);
    const { page, faults } = await openPage({ stored: { 'activity-collapsed': '1' } });
    await showButton(page).waitFor();
    await page.getByRole('button', { name: 'See activity' }).click();
    await hideButton(page).waitFor();
    await until(async () => (await panel(page).locator('.title').innerText()) === 'Studio', 'the workspace title');
    assert.equal(await page.evaluate(() => localStorage.getItem('activity-collapsed')), '0');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('leaves the main views their room, open and collapsed', async () => {
    feed = () => [
      theirs('Downloaded Cards: 3.00 MB, every file verified', { kind: 'pulled', at: secsAgo(100) }),
      theirs('Refused bob@example.com (Bob PC): tried to connect', { kind: 'refused', at: secsAgo(200) }),
      mine('Sharing A very long folder name for the second camera: 40 files, 12.3 GB', { at: secsAgo(90_000) }),
      mine('Changed permissions on project:p1', { kind: 'access', at: secsAgo(95_000) }),
      mine('Stopped: Cards did not pass the SHA-256 check', { kind: 'failed', at: secsAgo(96_000) }),
    ];
    for (const width of [1200, 1600]) {
      for (const choice of ['0', '1']) {
        const { page, faults } = await openPage({ viewport: { width, height: 800 }, stored: { 'activity-collapsed': choice } });
        const visits = [['home', 'Home'], ['workspace', 'Studio Workspace'], ['transfers', 'Transfers']];
        for (const [name, query] of visits) {
          await go(page, query);
          await page.getByRole('main').getByRole('heading').first().waitFor();
          await (choice === '0' ? hideButton(page) : showButton(page)).waitFor();
          const main = await page.getByRole('main').boundingBox();
          const side = await panel(page).boundingBox();
          assert.ok(side.x >= main.x + main.width - 1, `${name} at ${width}: the panel lies right of the main area`);
          assert.ok(side.x + side.width <= width + 1, `${name} at ${width}: the panel fits the window`);
          assert.ok(main.width >= 560, `${name} at ${width}: the main area keeps ${main.width}px`);
          await page.screenshot({ path: `${SHOTS}${name}-${width}-${choice === '0' ? 'open' : 'collapsed'}.png` });
        }
        assert.deepEqual(faults(), []);
        await page.context().close();
      }
    }
  });
});
