// The Folders tab and the "On this PC" strip of a file place, on the built page, against a scripted core.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, project, Refusal, skipReason as skip, startScriptedCore, studioTree, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/folders/', import.meta.url).pathname;
const WS = 7;
const NOT_BUILT = (what) => () => new Refusal(`This part of Montaro isn't built yet (${what}).`);

const share = (docId, more = {}) => ({
  docId, folderName: docId, folderPath: `/home/amy/${docId}`, projectFolder: false, files: 6, bytes: 6_000_000, pending: 0,
  catalog: [], haveFiles: 0, haveBytes: 0, haveIndex: [], ownerEmail: 'amy@example.com', deviceName: 'Amy PC', updatedAt: 0,
  mine: false, localId: null, project: 'p2', ...more,
});

const local = (id, folder, more = {}) => ({
  id, folder, workspaceId: WS, project: 'p2', auto: false, status: 'sharing', files: 4, bytes: 4_000_000, pending: [],
  ticket: null, publishedAgoSecs: 120, lastHashedFiles: 4, lastReusedFiles: 0, lastMillis: 0, announced: true, error: null,
  announceError: null, missing: false, ...more,
});

const person = (email, has, role = 'editor') => ({
  userId: email.length, email, role, devices: [], creator: role === 'owner', roleId: null, scopes: has, has,
});

const pc = (email, more = {}) => ({
  person: email, device: `${email[0].toUpperCase()}${email.slice(1, 3)} PC`, files: 0, bytes: 0, totalFiles: 10,
  totalBytes: 10_000_000, sharer: false, shares: [], sharedFiles: 0, thisPc: false, ...more,
});

describe('the Folders tab and the On this PC strip', { skip }, () => {
  let core;
  let state;

  // Jane owns the workspace; Amy shares Cards into the Trailer, Jane shares Audio from this PC.
  const fresh = () => ({
    tree: studioTree(),
    people: [
      person('jane@example.com', ['ws'], 'owner'),
      person('amy@example.com', ['project:p2', 'library']),
      person('bob@example.com', ['project:p2']),
      person('cat@example.com', ['project:p2']),
    ],
    shares: [share('Cards', { haveFiles: 6 }), share('Audio', { mine: true, localId: 5, files: 4, bytes: 4_000_000, ownerEmail: 'jane@example.com' })],
    local: [local(5, '/home/jane/Footage/Audio')],
    places: [{ docId: 'Cards', path: '/home/jane/Montaro/Studio/Trailer/Cards', how: 'download', exists: true }],
    holdings: NOT_BUILT('storage and offload'),
    folder: NOT_BUILT('project folders'),
    sends: [],
    picks: [],
    offload: NOT_BUILT('storage and offload'),
    pulls: [],
    bits: 31,
  });

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: 'jane@example.com' }),
      connection_status: () => ({ signedIn: true, serverOk: true }),
      list_workspaces: () => [{ id: WS, name: 'Studio', role: 'owner', owner_email: 'jane@example.com' }],
      workspace_tree: () => state.tree,
      workspace_access: () => ({ owner: true, people: state.people }),
      list_workspace_shares: () => state.shares,
      activity_feed: () => [],
      my_permissions: () => state.bits,
      list_pulls: () => state.pulls,
      list_shares: () => state.local,
      project_versions: NOT_BUILT('project check-out and versions'),
      people: () => [],
      ui_order: () => ({}),
      transfer_counts: () => ({ download: 0, send: 0, stopped: 0, unsent: 0 }),
      totp_status: () => ({ on: true, backupsLeft: 10 }),
      downloads_folder: () => ({ path: '/home/jane/Montaro' }),
      workspace_places: () => state.places,
      who_has: () => (typeof state.holdings === 'function' ? state.holdings() : state.holdings),
      project_folder: () => state.folder(),
      list_sends: () => state.sends,
      pick_folder: () => state.picks.shift() ?? null,
      open_folder: () => null,
      move_share: () => null,
      move_shared_folder: () => ({ folders: 1, files: 4, bytes: 4_000_000, resolve: { projects: 2, stuck: [] } }),
      locate_folder: () => ({ matched: 5, total: 6, differ: 1, links: 2, resolve: { projects: 0, stuck: ['Old cut'] } }),
      locate_share: () => ({ matched: 4, total: 4, differ: 0, links: 1, resolve: { projects: 0, stuck: [] } }),
      download_target: (args) => `/home/jane/Montaro/Studio/Trailer/${args.docId}`,
      start_pull: () => 1,
      offload_check: () => state.offload(),
      open_project_folder: () => null,
      keep_project_folder: () => null,
      share_added_files: (args) => {
        state.shareAdded = args.on;
        return null;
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

  async function openTrailer(drawer = null, clock = true) {
    const { page, problems } = await core.open({ clock });
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    await paletteTo(page, 'Trailer');
    const main = page.getByRole('main');
    await main.getByRole('heading', { name: 'Trailer', exact: true }).waitFor();
    if (drawer) await main.getByRole('tab', { name: /^Folders/ }).click();
    const faults = faultsOf(problems);
    return { page, main, faults };
  }

  const ring = (main, tip) => main.getByRole('img', { name: tip, exact: true });

  it('draws each holder as a ring: part, ok with the rest, and a running send', async () => {
    state.holdings = [
      pc('amy@example.com', { files: 10, sharer: true, sharedFiles: 6, shares: ['Cards'] }),
      pc('bob@example.com', { files: 4 }),
      pc('jane@example.com', { files: 10, thisPc: true }),
    ];
    state.sends = [{ id: 'x', person: 'cat@example.com', device: 'Cat PC', folder: '/home/jane/Footage/Audio', files: 4, filesDone: 1,
      bytes: 2_000_000, sent: 500_000, current: 'b.wav', state: 'sending', startedMs: 0, updatedMs: 0, activeMs: 0, route: 'direct' }];
    // The 4 s reload below comes only when the test moves the clock.
    const { page, main, faults } = await openTrailer(null, 'paused');
    const strip = main.getByLabel('On this PC');
    const holders = strip.getByRole('group', { name: 'Who has these files' });
    await ring(holders, 'Amy shares Cards and has the other 4 files too, each checked with SHA-256.').waitFor();
    const states = await holders.locator('.holder').evaluateAll((nodes) =>
      nodes.map((n) => [n.querySelector('[role=img]').getAttribute('aria-label').split(/[:.']/)[0], n.dataset.state, n.querySelector('.short')?.textContent ?? '']));
    assert.deepEqual(states, [
      ['Amy shares Cards and has the other 4 files too, each checked with SHA-256', 'ok', ''],
      ['You', 'ok', ''],
      ['Bob', 'part', '4 of 10'],
      ['Cat', 'run', '500.0 KB of 2.00 MB'],
    ]);
    await ring(holders, "Bob's PC has 4 of the 10 files here. The rest arrive when they download them in Montaro.").waitFor();
    await ring(holders, "Cat's PC is downloading 4 files from this PC now.").waitFor();
    assert.match(await strip.textContent(), /On this PC:\s*Audio/);
    assert.equal(await strip.getByRole('button', { name: 'Open in File Manager' }).count(), 1);
    assert.equal(await page.getByRole('alert').count(), 0, 'the commands not built yet stay silent');
    await page.screenshot({ path: `${SHOTS}strip.png`, animations: 'disabled' });

    // Every 4 s while a file place shows, and not on other pages.
    const asked = () => core.callsOf('who_has').length;
    let seen = asked();
    await page.clock.runFor(4_000);
    await until(() => asked() > seen, 'the timed reload');
    await page.getByRole('navigation').getByRole('button', { name: 'Studio' }).click();
    await main.getByRole('heading', { name: 'Studio' }).waitFor();
    seen = asked();
    await page.clock.runFor(8_000);
    await page.waitForTimeout(150);
    assert.equal(asked(), seen);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('moves a share to the asset library, naming the editor who loses access', async () => {
    const { page, main, faults } = await openTrailer('folders');
    await main.getByRole('heading', { name: 'Added Folders' }).waitFor();
    await page.screenshot({ path: `${SHOTS}folders-tab.png`, animations: 'disabled' });
    await main.getByRole('button', { name: 'More for Audio' }).click();
    const menu = page.getByRole('menu');
    assert.deepEqual((await menu.getByRole('menuitem').allTextContents()).map((t) => t.trim()),
      ['Show in File Manager', 'Move to another project…', 'Move it on this PC…', 'Details', 'Copy folder name']);
    await menu.getByRole('menuitem', { name: 'Move to another project…' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Move Audio to…' }).waitFor();
    assert.deepEqual((await dialog.getByRole('radio').evaluateAll((nodes) => nodes.map((n) => n.parentElement.textContent.trim()))),
      ['Asset library', 'Artifacts', 'Shows › Episode 1']);
    const body = dialog.locator('.dlg-body');
    assert.equal(await body.textContent(), 'Bob and Cat can see Trailer but not Asset library, so they all will lose access to these files.');
    await dialog.getByRole('radio', { name: 'Artifacts' }).check();
    assert.match(await body.textContent(), /^Amy, Bob and Cat can see Trailer but not Artifacts/);
    await dialog.getByRole('radio', { name: 'Asset library' }).check();
    await page.screenshot({ path: `${SHOTS}move-to-place.png`, animations: 'disabled' });
    await dialog.getByRole('button', { name: 'Move' }).click();
    await until(() => core.callsOf('move_share').length === 1, 'the move');
    assert.deepEqual(core.callsOf('move_share')[0].args, { id: 5, project: null });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('moves nothing when "Move it on this PC…" is cancelled at the picker or the confirmation', async () => {
    const { page, main, faults } = await openTrailer('folders');
    const openMenu = async () => {
      await main.getByRole('button', { name: 'More for Audio' }).click();
      await page.getByRole('menu').getByRole('menuitem', { name: 'Move it on this PC…' }).click();
    };
    await openMenu();
    await until(() => core.callsOf('pick_folder').length === 1, 'the picker');
    await until(async () => await main.getByRole('button', { name: 'Add folder…' }).isEnabled(), 'the page to settle');
    assert.equal(await page.getByRole('dialog').count(), 0);

    state.picks = ['/media/jane/Archive'];
    await openMenu();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Move Audio on this PC?' }).waitFor();
    assert.match(await dialog.locator('.dlg-body').textContent(), /^Montaro copies it into \/media\/jane\/Archive, checks every copy with SHA-256/);
    await page.screenshot({ path: `${SHOTS}move-here.png`, animations: 'disabled' });
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await until(async () => await main.getByRole('button', { name: 'Add folder…' }).isEnabled(), 'the page to settle');
    assert.equal(core.callsOf('move_shared_folder').length, 0);

    state.picks = ['/media/jane/Archive'];
    await openMenu();
    await dialog.getByRole('button', { name: 'Move' }).click();
    await main.getByRole('status').filter({ hasText: 'Moved Audio (4 files, 4.00 MB). Every file was verified before the old copy was removed. 2 Resolve projects in Montaro\'s library now use the new place.' }).waitFor();
    assert.deepEqual(core.callsOf('move_shared_folder').map((c) => c.args), [{ id: 5, parent: '/media/jane/Archive' }]);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it("finds another PC's folder again, and an own folder that went missing", async () => {
    state.local = [local(5, '/home/jane/Footage/Audio', { missing: true })];
    const { page, main, faults } = await openTrailer();
    const strip = main.getByLabel('On this PC');
    await strip.getByText("Montaro can't find Audio at /home/jane/Footage/Audio. If you renamed or moved it, show Montaro where it is now; editors can't download it until then.").waitFor();
    await page.screenshot({ path: `${SHOTS}missing.png`, animations: 'disabled' });
    state.picks = ['/media/jane/Audio'];
    await strip.getByRole('button', { name: 'Find on this PC…' }).click();
    await strip.getByRole('status').filter({ hasText: 'Found 4 of 4 files of Audio in that folder, checked with SHA-256. The link at the old place now points here, so Resolve projects using the old paths work again.' }).waitFor();
    assert.deepEqual(core.callsOf('locate_share').map((c) => c.args), [{ id: 5, path: '/media/jane/Audio' }]);

    await main.getByRole('tab', { name: /^Folders/ }).click();
    const row = main.locator('.share').filter({ hasText: 'Audio' });
    await row.getByText("Can't find it").waitFor();
    assert.equal(await row.getByRole('button', { name: 'Open in File Manager' }).count(), 0);
    assert.equal(await row.getByRole('button', { name: 'Find on this PC…' }).getAttribute('title'), 'The folder was renamed or moved: show Montaro where it is now');
    state.picks = ['/media/jane/Cards'];
    await main.getByText('Cards', { exact: true }).click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: 'Find on this PC…' }).click();
    await main.getByRole('status').filter({ hasText: "Found 5 of 6 files of Cards in that folder, checked with SHA-256. 1 differ from Amy's and stay as they are. 2 links at the old place now point here, so Resolve projects using the old paths work again. Not updated: Old cut. Clips from the old place show as offline there: in Resolve, select them in the Media Pool, right-click, Relink Selected Clips." }).waitFor();
    assert.deepEqual(core.callsOf('locate_folder').map((c) => c.args), [{ workspace: WS, docId: 'Cards', path: '/media/jane/Cards' }]);
    await page.screenshot({ path: `${SHOTS}located.png`, animations: 'disabled' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it("shows the project folder with the shares inside it, a share's details and its files", async () => {
    const folder = {
      path: '/home/jane/Montaro/Studio/Trailer', defaultPath: null, isDefault: true, exists: true, decided: true, canUpload: true,
      shareAdded: true, held: 0, docId: null, addedFiles: 0, waiting: 0, error: null,
    };
    state.folder = () => folder;
    state.shares[0] = share('Cards', { haveFiles: 1, haveIndex: [0], catalog: [{ path: 'a.mov', size: 1_000_000 }, { path: 'day 2/b.mov', size: 2_000_000 }] });
    const { page, main, faults } = await openTrailer();
    const strip = main.getByLabel('On this PC');
    await strip.getByText('Trailer', { exact: true }).waitFor();
    assert.equal(await strip.getByText('Trailer', { exact: true }).getAttribute('title'), folder.path);
    await strip.getByRole('button', { name: 'Open in File Manager' }).click();
    await until(() => core.callsOf('open_project_folder').length === 1, 'the project folder to open');
    assert.equal(await strip.getByRole('button', { name: 'Offload…' }).count(), 1);

    await main.getByRole('tab', { name: /^Folders/ }).click();
    const own = main.locator('section').filter({ has: page.getByRole('heading', { name: 'Project Folder' }) });
    await own.getByText('Created by Montaro. Downloads go here, and files you add are shared.').waitFor();
    await own.getByText('Cards', { exact: true }).waitFor();
    const added = main.locator('section').filter({ has: page.getByRole('heading', { name: 'Added Folders' }) });
    assert.equal(await added.getByText('Audio', { exact: true }).count(), 1);
    await main.getByRole('button', { name: 'Choose files…' }).click();
    const picker = main.getByRole('group', { name: 'Files of Cards' }).locator('..');
    // The top-level files under the folder's own name, each group headed by what of it is here.
    assert.deepEqual(await picker.locator('label').evaluateAll((rows) => rows.map((r) => r.textContent.replace(/\s+/g, ' ').trim())),
      ['Cards 1 of 1 file here', 'a.mov On this PC 1.00 MB', 'day 2 0 of 1 file here', 'b.mov 2.00 MB']);
    assert.equal(await picker.getByPlaceholder('Find a file').count(), 0, 'two files need no find box');
    await main.getByRole('checkbox', { name: /day 2\/b\.mov/ }).check();
    await main.getByRole('button', { name: 'Download 1 file (2.00 MB)' }).waitFor();
    await main.getByRole('button', { name: 'Details' }).click();
    await main.getByText('All 4 files checked 2 min ago').waitFor();
    await page.screenshot({ path: `${SHOTS}project-folder.png`, animations: 'disabled' });
    await main.getByRole('button', { name: 'Download 1 file (2.00 MB)' }).click();
    await picker.getByRole('status').filter({ hasText: "Downloading 1 file into this project's folder. Each file is checked with SHA-256 when it arrives." }).waitFor();
    assert.deepEqual(core.callsOf('start_pull').map((c) => c.args.paths), [['day 2/b.mov']]);
    assert.equal(await picker.getByRole('button', { name: 'See transfers' }).count(), 1);
    assert.equal(await main.getByRole('checkbox', { name: /day 2\/b\.mov/ }).isChecked(), false, 'the outcome unticks');
    assert.equal(await picker.getByRole('button', { name: 'Download', exact: true }).isDisabled(), true);
    await main.getByRole('button', { name: 'Close' }).click();
    await main.getByRole('button', { name: 'Choose files…' }).waitFor();
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('switches the sharing of the files added to the folder, saying what is shared and what was there before', async () => {
    state.shareAdded = true;
    state.folder = () => ({
      path: '/home/jane/Edits/Trailer', defaultPath: null, isDefault: false, exists: true, decided: true, canUpload: true,
      shareAdded: state.shareAdded, held: state.shareAdded ? 0 : 2, docId: state.shareAdded ? 'share:7:42' : null,
      addedFiles: 3, waiting: 1, error: null,
    });
    const { page, main, faults } = await openTrailer(true);
    const box = main.getByRole('checkbox', { name: 'Share the files I add to this folder with everyone in the project' });
    await box.waitFor();
    assert.equal(await box.isChecked(), true);
    await main.getByText('· 3 files added by you, 1 file still being checked or written').waitFor();
    await page.screenshot({ path: `${SHOTS}share-added.png`, animations: 'disabled' });
    await box.uncheck();
    await until(() => core.callsOf('share_added_files').length === 1, 'the switch');
    assert.equal(core.callsOf('share_added_files')[0].args.on, false);
    await main.getByText('2 files were here before Montaro shared added files, so nothing you add is shared yet. Tick the box to share them and what you add from now on.').waitFor();
    assert.equal(await box.isChecked(), false);
    await page.screenshot({ path: `${SHOTS}share-added-held.png`, animations: 'disabled' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('asks an editor where an unsettled project goes on this PC', async () => {
    state.people[0] = person('owner@example.com', ['ws'], 'owner');
    state.shares = [share('Cards')];
    state.folder = () => ({ path: '/home/jane/Montaro/Studio/Trailer', defaultPath: null, isDefault: true, exists: false, decided: false,
      canUpload: false, shareAdded: false, held: 0, docId: null, addedFiles: 0, waiting: 0, error: null });
    const role = core.answers.list_workspaces;
    core.answers.list_workspaces = () => [{ id: WS, name: 'Studio', role: 'editor', owner_email: 'owner@example.com' }];
    try {
      const { page, main, faults } = await openTrailer();
      await main.getByRole('heading', { name: 'Where should Trailer go on this PC?' }).waitFor();
      await main.getByText('What you download goes into this folder. You can change it later on the Folders tab.').waitFor();
      assert.equal(await main.getByText('Nothing here is downloaded on this PC yet.').count(), 0);
      await page.screenshot({ path: `${SHOTS}first-use.png`, animations: 'disabled' });
      await main.getByRole('button', { name: 'Use this folder' }).click();
      await until(() => core.callsOf('keep_project_folder').length === 1, 'the folder to be kept');
      assert.deepEqual(faults(), []);
      await page.context().close();
    } finally {
      core.answers.list_workspaces = role;
    }
  });

  it("offers an editor Download only where it can start: not on a folder on its way down, nor without Download", async () => {
    state.people[0] = person('owner@example.com', ['ws'], 'owner');
    state.shares = [share('Cards', { catalog: [{ path: 'a.mov', size: 1 }] })];
    state.bits = 1;
    const role = core.answers.list_workspaces;
    core.answers.list_workspaces = () => [{ id: WS, name: 'Studio', role: 'editor', owner_email: 'owner@example.com' }];
    try {
      const { page, main, faults } = await openTrailer('folders');
      const row = main.locator('.share').filter({ hasText: 'Cards' });
      // Nobody's name is known here: the reason names the creator by what they are, once.
      const reason = "Your access here doesn't include downloading. The workspace's creator can allow it on the workspace page, under People and access.";
      await row.getByText(reason, { exact: true }).waitFor();
      assert.equal(await row.getByRole('button', { name: 'Download', exact: true }).count(), 0);
      await row.getByRole('button', { name: 'Choose files…' }).click();
      await row.getByRole('checkbox', { name: 'a.mov' }).check();
      assert.equal(await row.getByRole('button', { name: /^Download 1 file/ }).isDisabled(), true);
      assert.equal(await row.getByText("Your access here doesn't include downloading", { exact: false }).count(), 1);
      await page.screenshot({ path: `${SHOTS}download-not-allowed.png`, animations: 'disabled' });

      state.bits = 3;
      state.pulls = [{ id: 4, status: 'running', label: 'all of Cards (6 files)', workspaceId: WS, docId: 'Cards', updatedAt: 0 }];
      await page.clock.runFor(4_000);
      await row.getByText('Downloading…').waitFor();
      assert.equal(await row.getByRole('button', { name: 'Download', exact: true }).count(), 0);
      assert.equal(await row.getByRole('button', { name: /^Download 1 file/ }).isDisabled(), false);
      assert.equal(core.callsOf('start_pull').length, 0);
      assert.deepEqual(faults(), []);
      await page.context().close();
    } finally {
      core.answers.list_workspaces = role;
    }
  });

  it('downloads a whole folder, and an offload nobody confirms deletes nothing', async () => {
    state.shares = [share('Cards', { haveFiles: 2, haveIndex: [0, 1], catalog: [{ path: 'a.mov', size: 1 }, { path: 'b.mov', size: 1 }] })];
    state.offload = () => ({ nonce: 'n', files: 2, bytes: 2, confirmedFiles: 0, confirmedBytes: 0, kept: ['a.mov', 'b.mov'], answeredBy: ['Amy PC'] });
    const { page, main, faults } = await openTrailer('folders');
    const row = main.locator('.share').filter({ hasText: 'Cards' });
    assert.match(await row.textContent(), /From Amy · 2 of 6 on this PC/);
    await row.getByRole('button', { name: 'Download' }).click();
    await main.getByRole('status').filter({ hasText: "Downloading 1 folder into this project's folder. Each file is checked with SHA-256 when it arrives." }).waitFor();
    assert.deepEqual(core.callsOf('start_pull').map((c) => c.args),
      [{ ticket: null, dest: '/home/jane/Montaro/Studio/Trailer/Cards', paths: null, workspace: WS, docId: 'Cards' }]);

    await row.getByRole('button', { name: 'Offload…' }).click();
    await main.getByRole('status').filter({ hasText: "Nothing can be offloaded: Amy PC didn't confirm any of these files. They all stay." }).waitFor();
    assert.deepEqual(core.callsOf('offload_check').map((c) => c.args),
      [{ workspace: WS, project: 'p2', files: [['Cards', 'a.mov'], ['Cards', 'b.mov']] }]);
    assert.equal(core.callsOf('offload_now').length, 0);
    assert.equal(await page.getByRole('dialog').count(), 0);

    // Not built in the core: the error shows on the page, the status clears.
    state.offload = NOT_BUILT('storage and offload');
    await row.getByRole('button', { name: 'Offload…' }).click();
    await page.getByRole('alert').waitFor();
    assert.equal(await main.getByRole('status').count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('pages a sub-folder of 1,000 files, ticks it whole, and offers only Offload for ticked files already here', async () => {
    const catalog = Array.from({ length: 1000 }, (_, i) => ({ path: `Day 10/clip ${i + 1}.mov`, size: 1_000_000 }));
    state.shares = [share('Cards', { files: 1000, bytes: 1_000_000_000, haveFiles: 2, haveBytes: 2_000_000, haveIndex: [0, 1], catalog })];
    const { page, main, faults } = await openTrailer('folders');
    const row = main.locator('.share').filter({ hasText: 'Cards' });
    await row.getByRole('button', { name: 'Choose files…' }).click();
    const list = row.getByRole('group', { name: 'Files of Cards' });
    const picker = list.locator('..');
    const group = list.getByRole('checkbox', { name: /^Day 10\s+2 of 1000 files here$/ });
    await list.getByRole('button', { name: '700 more files' }).waitFor();
    assert.equal(await list.getByRole('checkbox').count(), 301, 'the header and 300 files');
    assert.equal(await row.getByPlaceholder('Find a file').count(), 1);
    await page.screenshot({ path: `${SHOTS}picker-paged.png`, animations: 'disabled' });

    await group.check();
    const ticks = () => list.getByRole('checkbox').evaluateAll((boxes) => boxes.map((b) => (b.indeterminate ? 'some' : b.checked ? 'on' : 'off')));
    assert.deepEqual(new Set(await ticks()), new Set(['on']));
    await row.getByRole('button', { name: 'Download 998 files (998.0 MB)' }).waitFor();
    assert.equal(await row.getByRole('button', { name: 'Offload 2 files…' }).isEnabled(), true);
    // More by the button (clicked where it is, as scrolling to it pages on by itself), then by
    // scrolling to it; the files shown later were ticked with the group.
    await list.getByRole('button', { name: '700 more files' }).dispatchEvent('click');
    await list.getByRole('button', { name: '400 more files' }).scrollIntoViewIfNeeded();
    await list.getByRole('button', { name: '100 more files' }).waitFor();
    assert.equal(await list.getByRole('checkbox').count(), 901);
    assert.deepEqual(new Set(await ticks()), new Set(['on']));

    await group.uncheck();
    await list.getByRole('checkbox', { name: 'Day 10/clip 1.mov' }).check();
    await list.getByRole('checkbox', { name: 'Day 10/clip 2.mov' }).check();
    assert.equal((await ticks())[0], 'some');
    assert.equal(await picker.getByRole('button', { name: 'Download', exact: true }).isDisabled(), true);
    const offload = row.getByRole('button', { name: 'Offload 2 files…' });
    assert.equal(await offload.isEnabled(), true);
    await page.screenshot({ path: `${SHOTS}picker-offload.png`, animations: 'disabled' });
    // Not built in the core: the error shows on the page and the ticks stay.
    await offload.click();
    await page.getByRole('alert').waitFor();
    assert.deepEqual(core.callsOf('offload_check').map((c) => c.args),
      [{ workspace: WS, project: 'p2', files: [['Cards', 'Day 10/clip 1.mov'], ['Cards', 'Day 10/clip 2.mov']] }]);
    assert.equal(await row.getByRole('status').count(), 0);
    await offload.waitFor();

    // A find shows its matches from the first page again, and so does clearing it.
    const find = row.getByPlaceholder('Find a file');
    await find.fill('  99. CLIP ');
    await list.getByRole('checkbox', { name: /^Day 10\s+0 of 10 files here$/ }).waitFor();
    assert.equal(await list.getByRole('button', { name: /more file/ }).count(), 0);
    await find.fill('');
    await list.getByRole('button', { name: '700 more files' }).waitFor();

    await group.check();
    await row.getByRole('button', { name: 'Download 998 files (998.0 MB)' }).click();
    await row.getByRole('status').filter({ hasText: "Downloading 998 files into this project's folder." }).waitFor();
    assert.equal(core.callsOf('start_pull')[0].args.paths.length, 998);
    assert.equal(await picker.getByRole('button', { name: 'Download', exact: true }).isDisabled(), true, 'the outcome unticks');
    await page.screenshot({ path: `${SHOTS}picker-downloading.png`, animations: 'disabled' });
    await row.getByRole('button', { name: 'See transfers' }).click();
    await page.getByRole('heading', { name: 'Transfers', exact: true }).waitFor();
    assert.deepEqual(faults(), []);
    await page.context().close();
  });
});
