// The workspace and project page on the built page, against a scripted core.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, project, Refusal, skipReason as skip, startScriptedCore, studioTree, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/workspace-page/', import.meta.url).pathname;
const WS = 7;

const share = (docId, project, more = {}) => ({
  docId, folderName: docId, folderPath: `/home/ann/${docId}`, projectFolder: false, files: 4, bytes: 4_000_000, pending: 0,
  catalog: [], haveFiles: 0, haveBytes: 0, haveIndex: [], ownerEmail: 'ann@example.com', deviceName: 'Ann PC', updatedAt: 0,
  mine: false, localId: null, project, ...more,
});

// A file of the folder Day 1 as the asset listing names it, once the folder is shared.
const dayOneFile = {
  docId: 'Day 1', folderName: 'Day 1', path: 'A001.mov', name: 'A001.mov', size: 1_000_000, modifiedMs: 0, blake3: 'b3a',
  kind: 'video', tags: ['video'], autoTag: 'video', here: true, thumb: false, mine: true, ownerEmail: 'jane@example.com',
};

const person = (email, has, role = 'editor') => ({
  userId: email.length, email, role, devices: [], creator: role === 'owner', roleId: null, scopes: has, has,
});

describe('the workspace page', { skip }, () => {
  let core;
  let state;

  const fresh = () => ({
    role: 'owner',
    tree: studioTree(),
    people: [person('jane@example.com', ['ws'], 'owner')],
    shares: () => [],
    access: null,
    feed: [],
    versions: () => new Refusal("This part of Montaro isn't built yet (project check-out and versions)."),
    pick: null,
    targets: {},
    downloads: '/home/jane/Montaro',
    local: [],
    openFolder: () => null,
    assets: () => [],
  });

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: 'jane@example.com' }),
      connection_status: () => ({ signedIn: true, serverOk: true }),
      list_workspaces: () => [{ id: WS, name: 'Studio', role: state.role, owner_email: 'owner@example.com' }],
      workspace_tree: () => state.tree,
      workspace_access: () => state.access ?? { owner: state.role === 'owner', people: state.people },
      list_workspace_shares: (args, call) => state.shares(args, call),
      activity_feed: () => state.feed,
      my_permissions: () => 31,
      list_shares: () => state.local,
      open_folder: () => state.openFolder(),
      project_versions: () => state.versions(),
      open_project: () => ({ launch: 'notFound', folder: 'Studio', projectName: 'Trailer', kept: null, needs: null, offline: [] }),
      people: () => [],
      ui_order: () => ({}),
      transfer_counts: () => ({ download: 0, send: 0, stopped: 0, unsent: 0 }),
      totp_status: () => ({ on: true, backupsLeft: 10 }),
      downloads_folder: () => ({ path: state.downloads }),
      pick_folder: () => state.pick,
      add_share: () => 5,
      list_assets: () => ({ assets: state.assets(), allTags: [], resolveStandIn: false }),
      download_target: (args) => state.targets[args.docId],
      start_pull: () => 1,
      rename_workspace: () => null,
      change_item: () => null,
      create_project: (args) => {
        const made = project('p9', args.name, args.series);
        const inSeries = state.tree.series.find((x) => x.id === args.series);
        if (inSeries) inSeries.projects.push(made);
        else state.tree.projects.push(made);
        return 'p9';
      },
    });
  });

  after(async () => {
    await core?.close();
  });

  beforeEach(() => {
    state = fresh();
    core.calls.length = 0;
  });

  async function openPage(options = {}) {
    const { page, problems } = await core.open({ clock: true, ...options });
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    const faults = faultsOf(problems);
    return { page, faults };
  }

  const go = paletteTo;

  it('drops the answer of a load that a newer selection overtook', async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const stale = [share('old-a', 'p2'), share('old-b', 'p2'), share('old-c', 'p2')];
    state.shares = () => held.then(() => stale);
    const { page, faults } = await openPage();
    await go(page, 'Episode 1');
    await page.getByRole('main').getByRole('heading', { name: 'Episode 1' }).waitFor();
    await until(() => core.callsOf('list_workspace_shares').length > 0, 'the held load');

    state.shares = () => [share('new', 'p2')];
    await go(page, 'Trailer');
    await page.getByRole('tab', { name: 'Folders (1)' }).waitFor();
    release();
    await until(async () => (await core.callsOf('list_workspace_shares').length) >= 3, 'every load');
    await page.waitForTimeout(100);
    assert.equal(await page.getByRole('tab', { name: /^Folders/ }).textContent(), 'Folders1');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('lists projects with five editors and the rest as a count', async () => {
    const seeing = ['amy', 'bob', 'cat', 'dan', 'eve', 'fay', 'gus'].map((n) => person(`${n}@example.com`, ['project:p1']));
    state.people = [person('jane@example.com', ['ws'], 'owner'), ...seeing];
    state.shares = () => [share('cards', 'p1', { files: 3, bytes: 3_000_000 }), share('lib', null)];
    state.feed = [{ at: Date.now() / 1000 - 300, kind: 'share', text: '', who: 'amy@example.com (Laptop)', mine: false, workspace: WS, project: 'p1' }];
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace');
    const row = page.getByRole('main').getByRole('button', { name: /Episode 1/ });
    await row.waitFor();
    // The rows come with the tree; the folder and editor counts only once the shares and the
    // access are in.
    const chips = () => page.locator('.chips .chip').allTextContents();
    await until(async () => !(await chips()).some((chip) => chip.startsWith('0 ')), 'the counts');
    assert.deepEqual(await chips(), ['1 series', '2 projects', '1 folder in the asset library', '7 editors']);
    assert.match(await row.textContent(), /Episode 1 · Shows/);
    assert.match(await row.textContent(), /3 files · 3.00 MB/);
    const editors = row.locator('.editors');
    await until(async () => (await editors.locator('.avatar').count()) === 5, 'five avatars');
    assert.equal(await editors.locator('.more').textContent(), '+2');
    assert.equal(await editors.getAttribute('title'), 'Can see it: Amy, Bob, Cat, Dan, Eve, Fay, Gus');
    const trailer = page.getByRole('main').getByRole('button', { name: /Trailer/ });
    assert.match(await trailer.textContent(), /No files yet/);
    assert.match(await trailer.textContent(), /No editor yet/);
    await page.screenshot({ path: `${SHOTS}workspace.png`, animations: 'disabled' });
    await row.click();
    await page.getByRole('main').getByRole('heading', { name: 'Episode 1' }).waitFor();
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('changes nothing when the folder picker is cancelled', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    const add = page.getByRole('main').getByRole('button', { name: 'Add footage folder…' });
    await add.click();
    await until(() => core.callsOf('pick_folder').length === 1, 'the picker');
    await until(async () => await add.isEnabled(), 'the page to settle');
    assert.equal(core.callsOf('add_share').length, 0);
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('says so when the folder added is shared in another project already', async () => {
    state.pick = '/home/jane/Footage/Day 1';
    const shares = core.answers.list_shares;
    core.answers.list_shares = () => [{ id: 3, folder: '/home/jane/Footage/Day 1', workspaceId: WS, project: 'p1', auto: false }];
    try {
      const { page, faults } = await openPage();
      await go(page, 'Trailer');
      state.shares = () => (core.callsOf('add_share').length > 0 ? [share('Day 1', 'p2', { mine: true })] : []);
      await page.getByRole('main').getByRole('button', { name: 'Add footage folder…' }).click();
      await page.getByText('Day 1 is also shared in the project Episode 1. An editor who can see both places downloads its files once for each.').waitFor();
      await page.screenshot({ path: `${SHOTS}also-shared.png` });
      assert.deepEqual(faults(), []);
      await page.context().close();
    } finally {
      core.answers.list_shares = shares;
    }
  });

  it('stops waiting for a new folder after 30 reloads, without an error', async () => {
    state.pick = '/home/jane/Footage/Day 1';
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    await page.getByRole('main').getByRole('button', { name: 'Add footage folder…' }).click();
    await page.getByText('Adding Day 1: reading its files…').waitFor();
    await until(() => core.callsOf('add_share').length === 1, 'the share');
    assert.deepEqual(core.callsOf('add_share')[0].args, { folder: '/home/jane/Footage/Day 1', workspace: WS, project: 'p2' });
    for (let i = 0; i < 29; i++) {
      const before = core.callsOf('list_shares').length;
      await page.clock.runFor(1000);
      await until(() => core.callsOf('list_shares').length > before, `reload ${i + 1}`);
    }
    assert.equal(await page.getByText('Adding Day 1: reading its files…').count(), 1);
    await page.clock.runFor(1000);
    await page.getByText('Adding Day 1: reading its files…').waitFor({ state: 'detached' });
    await page.getByRole('main').getByRole('button', { name: 'Add footage folder…' }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('stops waiting for a new folder once another place is shown, which it leaves usable', async () => {
    state.pick = '/home/jane/Footage/Day 1';
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    await page.getByRole('main').getByRole('button', { name: 'Add footage folder…' }).click();
    await page.getByText('Adding Day 1: reading its files…').waitFor();
    await until(() => core.callsOf('add_share').length === 1, 'the share');
    // The folder never shows on the workspace's own page: the clock stands still, so only the new
    // selection can end the wait.
    await go(page, 'Studio Workspace');
    const newProject = page.getByRole('main').getByRole('button', { name: 'New project' });
    await newProject.waitFor();
    await until(() => newProject.isEnabled(), 'the workspace page given back');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('names the one parent of every folder "Download all" fetches, or the project folder', async () => {
    state.shares = () => [
      share('A', 'p2', { bytes: 2_000_000 }),
      share('B', 'p2', { bytes: 1_500_000, haveFiles: 2 }),
      share('full', 'p2', { haveFiles: 4 }),
      share('mine', 'p2', { mine: true }),
    ];
    state.targets = { A: '/home/jane/Montaro/Studio/Trailer/A', B: '/home/jane/Montaro/Studio/Trailer/B' };
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    const all = page.getByRole('main').getByRole('button', { name: 'Download all · 3.50 MB' });
    assert.equal(await all.getAttribute('title'), 'Download every folder here that is not fully on this PC');
    await all.click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Download 2 folders?' }).waitFor();
    assert.equal(await dialog.locator('.dlg-body').textContent(),
      'Up to 3.50 MB, into /home/jane/Montaro/Studio/Trailer. Files already here are skipped, and every file is verified.');
    await page.screenshot({ path: `${SHOTS}download-all.png`, animations: 'disabled' });
    await dialog.getByRole('button', { name: 'Download all' }).click();
    await page.getByText('Queued 2 downloads. They wait if the other PC is off and continue by themselves.').waitFor();
    assert.deepEqual(core.callsOf('start_pull').map((c) => c.args), [
      { ticket: null, dest: '/home/jane/Montaro/Studio/Trailer/A', paths: null, workspace: WS, docId: 'A' },
      { ticket: null, dest: '/home/jane/Montaro/Studio/Trailer/B', paths: null, workspace: WS, docId: 'B' },
    ]);

    state.targets = { A: '/home/jane/Montaro/Studio/Trailer/A', B: '/media/jane/Footage/B' };
    await all.click();
    await dialog.getByRole('heading', { name: 'Download 2 folders?' }).waitFor();
    assert.match(await dialog.locator('.dlg-body').textContent(), /into this project's folder on this PC\./);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(core.callsOf('start_pull').length, 2);
    assert.equal(await page.getByText(/^Queued/).count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('offers "Open in Resolve" to an editor only when a version is known', async () => {
    state.role = 'editor';
    state.people = [person('owner@example.com', ['ws'], 'owner'), person('jane@example.com', ['project:p2'])];
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    await page.getByRole('main').getByRole('heading', { name: 'Trailer' }).waitFor();
    await until(() => core.callsOf('project_versions').length === 1, 'the versions');
    await page.getByText('Editor', { exact: true }).waitFor();
    assert.equal(await page.getByRole('main').getByRole('button', { name: 'Open in Resolve' }).count(), 0);
    assert.equal(await page.getByRole('alert').count(), 0, 'a command not built yet shows no error');
    assert.equal(await page.getByRole('tab', { name: 'People' }).count(), 0);

    state.versions = () => ({
      versions: [
        { kind: 'folder', name: 'Trailer v4 Ann PC.montaro-resolve', latest: true },
        { kind: 'drp', name: 'cut.drp', latest: false },
      ].map((v) => ({ ...v, docId: 'v', path: v.name, size: 1000, modifiedMs: 0, byEmail: 'ann@example.com', deviceName: 'Ann PC', mine: false, here: true })),
      library: { ready: true, folder: 'Studio', projectName: 'Trailer' },
      holder: null,
      templates: [],
    });
    core.emit('versions-changed');
    const open = page.getByRole('main').getByRole('button', { name: 'Open in Resolve' });
    await open.waitFor();
    assert.equal(await open.getAttribute('title'), 'Open Trailer v4 Ann PC in DaVinci Resolve');
    assert.equal(await page.getByRole('tab', { name: 'Resolve (1)' }).count(), 1);
    await open.click();
    // The tab takes the request: the latest pack opens for editing, as nobody holds it.
    await page.getByRole('main').getByRole('heading', { name: 'Resolve project' }).waitFor();
    await until(() => core.callsOf('open_project').length === 1, 'the tab opening the latest');
    assert.equal(core.callsOf('open_project')[0].args.readOnly, false);
    await page.getByText("Montaro couldn't find DaVinci Resolve on this PC.", { exact: false }).waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Resolve (1)' }).getAttribute('aria-selected'), 'true');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('reads once it listens, and so shows a version made while it was starting to', async (t) => {
    // The page's listening for versions is answered only after a version was made and that was
    // told, so only a read made once the page listens can know of it.
    state.role = 'editor';
    state.people = [person('owner@example.com', ['ws'], 'owner'), person('jane@example.com', ['project:p2'])];
    let listening = false;
    let listen;
    const listened = new Promise((resolve) => (listen = () => resolve((listening = true))));
    const early = [];
    const version = { versions: [{ kind: 'folder', name: 'Trailer v4 Ann PC.montaro-resolve' }], library: { ready: true } };
    const notBuilt = state.versions;
    state.versions = () => {
      if (!listening) early.push('project_versions');
      return listening ? version : notBuilt();
    };
    core.answers['shell:event.listen'] = (args) => (args.event === 'versions-changed' ? listened.then(() => null) : null);
    t.after(() => delete core.answers['shell:event.listen']);
    const { page, faults } = await openPage({ clock: 'paused' });
    t.after(() => page.context().close());
    await go(page, 'Trailer');
    await page.getByRole('main').getByRole('heading', { name: 'Trailer' }).waitFor();
    await until(() => core.callsOf('shell:event.listen').some((c) => c.args.event === 'versions-changed'), "the page's listening");
    core.emit('versions-changed');
    listen();
    await page.getByRole('main').getByRole('button', { name: 'Open in Resolve' }).waitFor({ timeout: 10_000 });
    assert.deepEqual(early, [], 'the page read its versions before it listened');
    assert.deepEqual(faults(), []);
  });

  it('renames from the header: a click elsewhere commits, Escape keeps the old name', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace');
    await page.getByRole('main').getByRole('heading', { name: 'Studio' }).waitFor();
    await page.keyboard.press('F2');
    const field = page.getByLabel('New name');
    assert.equal(await field.inputValue(), 'Studio');
    await field.fill('Studio Two');
    await page.keyboard.press('Escape');
    await page.getByRole('main').getByRole('heading', { name: 'Studio' }).waitFor();
    assert.equal(core.callsOf('rename_workspace').length, 0);

    await page.getByRole('main').getByRole('heading', { name: 'Studio' }).dblclick();
    await field.fill('  Studio Two ');
    await page.locator('.chips').click();
    await until(() => core.callsOf('rename_workspace').length === 1, 'the rename');
    assert.deepEqual(core.callsOf('rename_workspace')[0].args, { workspace: WS, name: 'Studio Two' });
    await field.waitFor({ state: 'detached' });

    await go(page, 'Episode 1');
    await page.getByRole('main').getByRole('button', { name: 'Rename (F2)' }).click();
    await page.getByLabel('New name').fill('Episode One');
    await page.keyboard.press('Enter');
    await until(() => core.callsOf('change_item').length === 1, 'the item change');
    assert.deepEqual(core.callsOf('change_item')[0].args, { workspace: WS, item: 'project:p1', change: { name: 'Episode One' } });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('moves between tabs with the arrow keys and Ctrl+number', async () => {
    state.shares = () => [share('A', 'p2')];
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    const tabs = page.getByRole('tab');
    await page.getByRole('tab', { name: 'Folders (1)' }).waitFor();
    assert.deepEqual(await tabs.allTextContents(), ['Files', 'Notes', 'Resolve', 'Folders1', 'People0']);
    await page.screenshot({ path: `${SHOTS}project.png`, animations: 'disabled' });
    await page.getByRole('tab', { name: 'Files' }).focus();
    await page.keyboard.press('ArrowLeft');
    await until(async () => (await page.getByRole('tab', { name: 'People (0)' }).getAttribute('aria-selected')) === 'true', 'wrap to People');
    await page.keyboard.press('Home');
    await until(async () => (await page.getByRole('tab', { name: 'Files' }).getAttribute('aria-selected')) === 'true', 'Files');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('main').getByRole('button', { name: 'Board' }).waitFor();
    await page.getByRole('main').getByRole('button', { name: 'Board' }).click();
    assert.equal(await page.getByRole('tab', { name: 'Notes' }).getAttribute('aria-selected'), 'true');
    await page.locator('body').click();
    await page.keyboard.press('Control+4');
    await page.getByRole('heading', { name: 'Added Folders' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Folders1');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('offers the creator the "More" entries of each page, under its button', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Episode 1');
    const more = page.getByRole('main').getByRole('button', { name: 'More' });
    await more.click();
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const entries = async () => (await menu.getByRole('menuitem').allTextContents()).map((t) => t.trim());
    assert.deepEqual(await entries(), ['Rename…', 'Who can see this…', 'Move to series…', 'Mark complete', 'Delete…']);
    const button = await more.boundingBox();
    const box = await menu.boundingBox();
    assert.ok(Math.abs(box.x - (button.x + button.width - 200)) <= 1 && Math.abs(box.y - (button.y + button.height + 4)) <= 1,
      `menu at ${box.x},${box.y}, button at ${button.x},${button.y}`);
    await page.screenshot({ path: `${SHOTS}more.png`, animations: 'disabled' });
    await menu.getByRole('menuitem', { name: 'Move to series…' }).click();
    const choice = page.getByLabel('This project belongs to');
    assert.equal(await choice.inputValue(), 's1');
    await choice.selectOption({ label: 'No series' });
    await until(() => core.callsOf('change_item').length === 1, 'the move');
    assert.deepEqual(core.callsOf('change_item')[0].args, { workspace: WS, item: 'project:p1', change: { series: null } });
    await page.getByRole('main').getByRole('button', { name: 'Back to files' }).click();
    await page.getByRole('tab', { name: 'Files' }).waitFor();

    await go(page, 'Studio Workspace');
    await page.getByRole('main').getByRole('heading', { name: 'Studio' }).waitFor();
    await more.click();
    assert.deepEqual(await entries(), ['Rename…', 'Who can see this…', 'Delete workspace…']);
    await page.keyboard.press('Escape');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('adds a project to a series from the header and selects it', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace');
    await page.getByRole('main').getByRole('button', { name: /Episode 1/ }).click();
    await page.getByRole('main').getByRole('button', { name: 'Shows', exact: true }).click();
    await page.getByRole('main').getByRole('heading', { name: 'Shows' }).waitFor();
    await page.getByRole('main').getByRole('button', { name: 'New project' }).click();
    const field = page.getByPlaceholder('Project name, e.g. Episode 12');
    const add = page.getByRole('main').getByRole('button', { name: 'Add project' });
    assert.equal(await add.isDisabled(), true);
    await field.fill('   ');
    assert.equal(await add.isDisabled(), true);
    await field.fill('Episode 2');
    await page.keyboard.press('Enter');
    await page.getByRole('main').getByRole('heading', { name: 'Episode 2' }).waitFor();
    assert.deepEqual(core.callsOf('create_project').map((c) => c.args), [{ workspace: WS, name: 'Episode 2', series: 's1' }]);
    assert.equal(await field.count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('keeps a page that failed to load usable, with the error and a retry', async () => {
    state.access = new Refusal('Access list is not readable right now');
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    await page.getByRole('alert').getByText('Access list is not readable right now').waitFor();
    await page.getByText("Can't load this right now.").waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Files' }).count(), 1);
    await page.screenshot({ path: `${SHOTS}failed.png`, animations: 'disabled' });
    state.access = null;
    await page.getByRole('main').getByRole('button', { name: 'Retry' }).click();
    await page.getByText("Can't load this right now.").waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it("keeps an action's error shown when the page loads again behind it", async () => {
    const NO_DISPLAY = "Montaro runs here without a display, so it can't open a file manager window.";
    state.shares = () => [share('Day 1', 'p2', { mine: true, localId: 5 })];
    state.local = [{ id: 5, folder: '/home/jane/Day 1', workspaceId: WS, project: 'p2', missing: false }];
    state.openFolder = () => new Refusal(NO_DISPLAY);
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    const strip = page.getByLabel('On this PC');
    await strip.getByRole('button', { name: 'Open in File Manager' }).click();
    const alert = page.getByRole('alert').getByText(NO_DISPLAY);
    await alert.waitFor();
    // A load that brings a second folder: once the tab counts it, the load is taken in.
    state.shares = () => [share('Day 1', 'p2', { mine: true, localId: 5 }), share('Day 2', 'p2')];
    core.emit('shares-changed');
    await page.getByRole('tab', { name: 'Folders (2)' }).waitFor();
    assert.equal(await alert.count(), 1, "the reload took the action's error away");
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('invites from a file place through its People tab', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    await page.getByRole('main').getByRole('button', { name: 'Invite editor' }).click();
    await until(async () => (await page.getByRole('tab', { name: 'People (0)' }).getAttribute('aria-selected')) === 'true', 'the People tab');
    assert.equal(await page.getByRole('main').getByRole('button', { name: 'Invite editor' }).getAttribute('title'), 'The editor will see the project Trailer');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('shows every workspace on the overview, and the welcome choices to add one', async () => {
    const { page, faults } = await openPage({ viewport: { width: 900, height: 700 } });
    await page.getByRole('button', { name: 'Workspaces' }).click();
    const main = page.getByRole('main');
    await main.getByRole('heading', { name: 'Workspaces' }).waitFor();
    await main.getByText('One workspace per creator or channel.', { exact: false }).waitFor();
    assert.match(await main.getByRole('button', { name: /Studio/ }).textContent(), /Yours · 1 series · 2 projects/);
    await page.screenshot({ path: `${SHOTS}overview.png`, animations: 'disabled' });
    await main.getByRole('button', { name: 'New or join a workspace' }).click();
    await main.getByRole('heading', { name: 'New or join a workspace' }).waitFor();
    await page.screenshot({ path: `${SHOTS}add.png`, animations: 'disabled' });
    assert.equal(await main.getByText('Editor', { exact: true }).count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('gives the artifacts a Folders tab only once they hold folders', async () => {
    const { page, faults } = await openPage();
    const main = page.getByRole('main');
    await page.getByRole('navigation').getByRole('button', { name: 'Studio' }).click();
    await page.getByRole('navigation').getByRole('button', { name: 'Artifacts' }).click();
    await main.getByRole('heading', { name: 'Artifacts', level: 1 }).waitFor();
    await until(async () => (await main.getByRole('tab').allTextContents()).join() === 'Files,People0', 'the tabs');

    state.shares = () => [share('LUTs', 'artifacts'), share('Footage', null)];
    core.emit('shares-changed');
    await main.getByRole('tab', { name: 'Folders (1)' }).waitFor();
    assert.equal(await main.getByRole('button', { name: 'Add folder', exact: true }).count(), 1);
    await page.getByRole('navigation').getByRole('button', { name: 'Asset library' }).click();
    await main.getByRole('heading', { name: 'Asset library', level: 1 }).waitFor();
    assert.deepEqual(await main.getByRole('tab').allTextContents(), ['Files', 'Notes', 'Folders1', 'People0']);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('loads again on changes of its workspace, on shares-changed and every 15 seconds', async () => {
    // The page's timers run only when the test moves its clock, so the 15 s period can't come by
    // itself on a slow machine.
    const { page, faults } = await openPage({ clock: 'paused' });
    const opened = core.calls.length;
    await go(page, 'Trailer');
    await page.getByRole('main').getByRole('heading', { name: 'Trailer' }).waitFor();
    await until(() => core.callsOf('workspace_access').length > 0, 'the first load');
    // The page listens for each event with a call of its own: an event sent before that call was
    // answered never reaches it.
    const listening = (event) => core.calls.slice(opened).some((c) => c.name === 'shell:event.listen' && c.args.event === event);
    await until(() => listening('server-changed') && listening('shares-changed'), "the page's listening");
    const loads = () => core.callsOf('list_shares').length;
    // The home page's loads run on after it is left: each asks for the drives first and for this
    // PC's shares later. With the page's own first load, that many loads come before counting.
    await until(() => loads() >= core.callsOf('storage').length + 1, 'the first loads');
    // The events come in order, and a versions-changed makes a call of its own: once that call
    // is seen, the page has taken in every event sent before it, and has asked for what its
    // timers, moved before it, wanted.
    const taken = async () => {
      const before = core.callsOf('project_versions').length;
      await until(() => {
        core.emit('versions-changed');
        return core.callsOf('project_versions').length > before;
      }, 'the events taken in');
    };
    const settle = async () => {
      await taken();
      await page.clock.runFor(300);
      await taken();
    };
    await taken();
    let seen = loads();
    core.emit('server-changed', { workspaces: [99], mine: false });
    await settle();
    assert.equal(loads(), seen, 'another workspace changed');
    core.emit('server-changed', { workspaces: [WS], mine: false });
    await settle();
    await until(() => loads() === seen + 1, 'a load for this workspace');
    seen = loads();
    core.emit('shares-changed');
    await until(() => loads() === seen + 1, 'a load on shares-changed');
    seen = loads();
    await page.clock.runFor(15_000);
    await until(() => loads() >= seen + 1, 'the timed load');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('shows a newly added folder once its share appears', async () => {
    state.pick = '/home/jane/Footage/Day 1/';
    let announced = false;
    state.shares = () => (announced ? [share('Day 1', 'p2', { mine: true, localId: 5 })] : []);
    state.assets = () => (announced ? [dayOneFile] : []);
    const { page, faults } = await openPage();
    await go(page, 'Trailer');
    const main = page.getByRole('main');
    await main.getByRole('button', { name: 'Add footage folder…' }).click();
    await main.getByText('Adding Day 1: reading its files…').waitFor();
    await until(() => core.callsOf('add_share').length === 1, 'the share');
    const before = core.callsOf('list_shares').length;
    await page.clock.runFor(1000);
    await until(() => core.callsOf('list_shares').length > before, 'a reload');
    announced = true;
    await page.clock.runFor(1000);
    await main.getByText('Adding Day 1: reading its files…').waitFor({ state: 'detached' });
    await main.getByRole('option', { name: 'A001.mov' }).waitFor();
    await main.getByRole('tab', { name: 'Folders (1)' }).waitFor();
    assert.equal(await main.getByRole('button', { name: 'Add footage folder' }).isEnabled(), true);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });
});
