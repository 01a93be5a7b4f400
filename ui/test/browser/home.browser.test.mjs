// Home on the built page, against a scripted core: the checklists, the download panels, the
// warnings and the reloads, on Playwright's fake clock where timers matter.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { paletteTo, Refusal, skipReason as skip, startScriptedCore, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/i29-home/', import.meta.url).pathname;
const notBuilt = (part) => () => new Refusal(`This part of Montaro isn't built yet (${part}).`);

const owned = { id: 1, name: 'Night Owl', role: 'owner', owner_email: '' };
const editing = { id: 2, name: 'Ana Plays', role: 'editor', owner_email: 'ana@example.com' };
const me = { userId: 10, email: 'me@example.com', role: 'owner', devices: [], creator: true, roleId: null, scopes: [], has: [] };
const editor = { ...me, userId: 11, email: 'ed@example.com', role: 'editor', creator: false };

const share = (more = {}) => ({
  docId: 'share:1', folderName: 'Footage', folderPath: '/home/ana/Footage', projectFolder: false, files: 4, bytes: 4_000_000,
  pending: 0, catalog: [], haveFiles: 0, haveBytes: 0, haveIndex: [], ownerEmail: 'ana@example.com', deviceName: 'Studio',
  updatedAt: 0, mine: false, localId: null, project: null, ...more,
});

const connected = { signedIn: true, email: 'me@example.com', serverOk: true, engineStarted: true, reachableFromOutside: true, problems: [], lastRoute: null, routeHint: null, relay: 'relay.example.com', relayRestart: false };

// A signed-in user with the given workspaces; each test changes what it needs.
function baseAnswers(list) {
  return {
    account_status: () => ({ signedIn: true, email: 'me@example.com' }),
    list_workspaces: () => list,
    workspace_tree: () => ({ series: [], projects: [{ id: 'p1', name: 'Episode 1', series: null, completed: false, createdAt: 0 }] }),
    workspace_access: ({ workspace }) => ({ owner: workspace === 1, people: workspace === 1 ? [me] : [{ ...me, role: 'owner', email: 'ana@example.com' }, { ...editor, email: 'me@example.com', scopes: ['ws'], has: ['library'] }] }),
    connection_status: () => connected,
    list_shares: () => [],
    list_pulls: () => [],
    list_workspace_shares: () => [],
    activity_feed: () => [],
    list_notes: notBuilt('review and notes'),
    list_tasks: notBuilt('review and notes'),
    downloads_folder: () => ({ path: '/home/me/Montaro', free: 1e11 }),
    storage: notBuilt('storage and offload'),
    leftovers: notBuilt('storage and offload'),
    my_invites: () => [],
    e2e_status: () => ({ state: 'ready', recovery: null, approvals: [], waiting: [], notUpdated: [], noKey: [], error: null }),
    totp_status: () => ({ on: true, backupsLeft: 10 }),
    people: () => [],
    ui_order: () => ({}),
  };
}

describe('Home', { skip }, () => {
  let core;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({});
  });
  after(async () => core?.close());
  beforeEach(() => {
    core.calls.length = 0;
    for (const name of Object.keys(core.answers)) delete core.answers[name];
  });

  const script = (answers) => Object.assign(core.answers, answers);
  const items = (page) => page.locator('.checklist li').allInnerTexts();
  const home = (page) => page.locator('.home');

  async function goHome(page) {
    await paletteTo(page, 'Home');
    await home(page).waitFor();
  }

  it('shows a new user the way in, with only the first step to press', async () => {
    script(baseAnswers([]));
    const { page, problems } = await core.open();
    await page.getByText("I'm a creator").waitFor();
    await goHome(page);
    await page.getByText('No workspace yet').waitFor();
    await page.getByText('1 of 6 done').waitFor();
    const buttons = await page.locator('.checklist li button').allInnerTexts();
    assert.deepEqual(buttons, ['Create']);
    assert.equal(await page.getByRole('button', { name: 'Hide' }).count(), 0);
    await page.screenshot({ path: `${SHOTS}home-new-user.png` });
    await page.getByRole('button', { name: 'Get started' }).click();
    await page.getByText("I'm a creator").waitFor();
    assert.deepEqual(problems.filter((p) => !p.includes('status of 400')), []);
    await page.context().close();
  });

  it("counts an invite sent from this PC before the editor joined, and hides for good", async () => {
    script(baseAnswers([owned]));
    const { page } = await core.open();
    await page.evaluate(() => localStorage.setItem('invited-1', '1'));
    await page.reload();
    await page.getByText('Get started').waitFor();
    await page.getByText('3 of 6 done').waitFor();
    const rows = await items(page);
    assert.match(rows[2], /Invite your editor[\s\S]*\(done\)|\(done\)[\s\S]*Invite your editor/);
    assert.doesNotMatch(rows[3], /\(done\)/);
    assert.deepEqual(await page.locator('.checklist li button').allInnerTexts(), ['Add folder', 'See people', 'See activity']);
    // the first undone step is the primary one
    assert.equal(await page.locator('.checklist li.next button').innerText(), 'Add folder');
    await page.screenshot({ path: `${SHOTS}home-creator-checklist.png` });

    await page.getByRole('button', { name: 'Hide' }).click();
    await page.getByText('Needs you').waitFor();
    await page.locator('.checklist').waitFor({ state: 'detached', timeout: 5000 });
    await page.reload();
    await page.getByText('Recent projects').waitFor();
    await page.locator('.checklist').waitFor({ state: 'detached', timeout: 5000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('checklist-dismissed-1')), '1');
    await page.context().close();
  });

  it('leaves out the creator checklist for an editor, who waits until footage is shared', async () => {
    let shared = [];
    script({ ...baseAnswers([editing]), list_workspace_shares: () => shared });
    const { page, problems } = await core.open({ clock: true });
    await page.getByText('Ready to download').or(page.getByText('Waiting for Ana to share footage')).first().waitFor();
    const rows = await items(page);
    assert.equal(rows.length, 4);
    assert.match(rows[2], /Ana shares footage with you\s*Waiting/);
    assert.equal(await page.getByText('Create your workspace').count(), 0);
    assert.equal(await page.locator('.checklist li button').count(), 0);

    shared = [share(), share({ docId: 'share:2', folderName: 'B-roll', project: 'p1', haveFiles: 1 })];
    core.emit('shares-changed');
    await page.getByText('Ready to download · Ana Plays').waitFor();
    // every step is done now, so the checklist goes
    await page.locator('.checklist').waitFor({ state: 'detached' });
    await page.getByText('1 of 4 files here').waitFor();
    await page.getByText(' · Episode 1 · from Ana').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Download all' }).count(), 1);
    await page.screenshot({ path: `${SHOTS}home-editor.png` });
    assert.deepEqual(problems.filter((p) => !p.includes('status of 400')), []);
    await page.context().close();
  });

  it('reads once it listens, and so shows a folder shared while it was starting to', async (t) => {
    // Home's listening for shares is answered only after a folder was shared and that was told,
    // so only a read made once Home listens can know of it. What Home alone reads is noted when
    // asked before then.
    let listening = false;
    let listen;
    const listened = new Promise((resolve) => (listen = () => resolve((listening = true))));
    const early = [];
    const answers = { ...baseAnswers([editing]), list_workspace_shares: () => (listening ? [share()] : []) };
    for (const name of ['storage', 'leftovers', 'list_shares', 'list_pulls', 'list_workspace_shares']) {
      const answer = answers[name];
      answers[name] = (...args) => {
        if (!listening) early.push(name);
        return answer(...args);
      };
    }
    answers['shell:event.listen'] = (args) => (args.event === 'shares-changed' ? listened.then(() => null) : null);
    script(answers);
    const { page, problems } = await core.open({ clock: 'paused' });
    t.after(() => page.context().close());
    await until(() => core.callsOf('shell:event.listen').some((c) => c.args.event === 'shares-changed'), "Home's listening");
    core.emit('shares-changed');
    listen();
    await page.getByText('Ready to download · Ana Plays').waitFor({ timeout: 10_000 });
    assert.deepEqual(early, [], 'Home read before it listened');
    assert.deepEqual(problems.filter((p) => !p.includes('status of 400')), []);
  });

  it('downloads one folder after asking, and says where it goes', async () => {
    script({
      ...baseAnswers([editing]),
      list_workspace_shares: () => [share()],
      download_target: () => '/home/me/Montaro/Ana Plays/Footage',
      start_pull: () => 7,
    });
    const { page } = await core.open();
    await page.getByText('Ready to download · Ana Plays').waitFor();
    await page.locator('.line', { hasText: 'Footage' }).getByRole('button', { name: 'Download' }).click();
    await page.getByText('Download Footage?').waitFor();
    await page.getByText('Up to 4.00 MB, into /home/me/Montaro/Ana Plays/Footage. Files already here are skipped, and every file is verified.').waitFor();
    await page.locator('.dlg-actions').getByRole('button', { name: 'Download' }).click();
    await page.getByText("Downloading Footage. It continues by itself, even if Ana's PC goes off for a while.").waitFor();
    assert.deepEqual(core.callsOf('start_pull').map((c) => c.args), [
      { ticket: null, dest: '/home/me/Montaro/Ana Plays/Footage', paths: null, workspace: 2, docId: 'share:1' },
    ]);
    await page.context().close();
  });

  it('offers Download only on a folder that can start: not while it downloads, nor where access lacks Download', async () => {
    let pulls = [{ id: 5, status: 'running', label: 'all of Footage (1 files)', updatedAt: 0, workspaceId: 2, docId: 'share:1' }];
    script({
      ...baseAnswers([editing]),
      list_workspace_shares: () => [
        share({ files: 1 }),
        share({ docId: 'share:2', folderName: 'B-roll', project: 'p1' }),
        share({ docId: 'share:3', folderName: 'Music', project: 'artifacts' }),
      ],
      my_permissions: ({ label }) => (label === 'project:p1' ? 1 : 3),
      list_pulls: () => pulls,
    });
    const { page } = await core.open();
    await page.getByText('Ready to download · Ana Plays').waitFor();
    const row = (name) => page.locator('.line', { hasText: name });
    await row('Footage').getByText('Downloading…').waitFor();
    await row('B-roll').getByText("Your access here doesn't include downloading.", { exact: false }).waitFor();
    await row('Music').getByRole('button', { name: 'Download' }).waitFor();
    assert.equal(await row('Footage').getByRole('button', { name: 'Download', exact: true }).count(), 0);
    assert.equal(await row('B-roll').getByRole('button', { name: 'Download', exact: true }).count(), 0);
    // one folder left to start: no "Download all"
    assert.equal(await page.getByRole('button', { name: 'Download all' }).count(), 0);
    const needs = page.locator('.panel', { hasText: 'Needs you' });
    await needs.getByText('Nothing needs you now.', { exact: false }).waitFor();
    assert.equal(await needs.getByText("You're all caught up", { exact: false }).count(), 0);
    await needs.getByText('All of Footage (1 file)').waitFor();
    await page.screenshot({ path: `${SHOTS}home-download-offers.png` });

    pulls = [{ ...pulls[0], status: 'done' }];
    core.emit('pulls-changed');
    await row('Footage').getByRole('button', { name: 'Download' }).waitFor();
    await needs.getByText("You're all caught up", { exact: false }).waitFor();
    await page.context().close();
  });

  it('downloads every waiting folder at once, and removes a leftover download after asking', async () => {
    let leftovers = [{ workspace: 4, workspaceName: 'Old show', docId: 'share:old', path: '/home/me/Montaro/Old show/Takes', files: 3, bytes: 3_000_000 }];
    script({
      ...baseAnswers([editing]),
      list_workspace_shares: () => [share(), share({ docId: 'share:2', folderName: 'B-roll', bytes: 1_000_000 })],
      download_target: ({ docId }) => `/home/me/Montaro/Ana Plays/${docId}`,
      start_pull: () => 1,
      leftovers: () => leftovers,
      remove_leftover: () => ((leftovers = []), { files: 2, bytes: 2_000_000, changed: ['take3.mov'] }),
    });
    const { page } = await core.open();
    await page.getByRole('button', { name: 'Download all' }).click();
    await page.getByText('Download 2 folders?').waitFor();
    await page.getByText('Up to 5.00 MB. Files already here are skipped, and every file is verified.').waitFor();
    await page.locator('.dlg-actions').getByRole('button', { name: 'Download all' }).click();
    await page.getByText("Downloading 2 folders. It continues by itself, even if Ana's PC goes off for a while.").waitFor();
    assert.deepEqual(core.callsOf('start_pull').map((c) => c.args.dest), ['/home/me/Montaro/Ana Plays/share:1', '/home/me/Montaro/Ana Plays/share:2']);

    await page.getByText('Downloads that are no longer shared').waitFor();
    await page.getByText('3 files Montaro downloaded · 3.00 MB · Old show').waitFor();
    await page.screenshot({ path: `${SHOTS}home-leftovers.png` });
    const storageCalls = core.callsOf('storage').length;
    await page.getByRole('button', { name: 'Remove…' }).click();
    await page.getByText('Remove 3.00 MB of downloads?').waitFor();
    await page.getByText('/home/me/Montaro/Old show/Takes came from a folder that is no longer shared with you (in Old show).', { exact: false }).waitFor();
    await page.locator('.dlg-actions').getByRole('button', { name: 'Remove' }).click();
    await page.getByText('Removed 2 files (2.00 MB). 1 file stayed because they differ from what was downloaded: take3.mov.').waitFor();
    await page.getByText('Downloads that are no longer shared').waitFor({ state: 'detached' });
    assert.deepEqual(core.callsOf('remove_leftover').map((c) => c.args), [{ workspace: 4, docId: 'share:old' }]);
    // the storage is asked again at once, not after its two minutes
    await until(() => core.callsOf('storage').length > storageCalls, 'the storage to be asked again');
    await page.context().close();
  });

  it('shows the newest eight of nine entries that need the user, and the running downloads', async () => {
    const notes = Array.from({ length: 9 }, (_, i) => ({
      id: `note:${i}`, project: 'p1', docId: 'share:1', path: `clip${i}.mp4`, name: `clip${i}.mp4`, blake3: '', atMs: null,
      text: `Look at take ${i}`, color: 'Blue', kind: i === 8 ? 'flag' : 'note', done: false, doneBy: null,
      author: 'ed@example.com (Edit PC)', createdMs: Date.now() - (9 - i) * 60_000, url: null,
    }));
    script({
      ...baseAnswers([owned]),
      list_notes: () => notes,
      list_tasks: () => [],
      list_pulls: () => [{ id: 3, status: 'waiting', label: 'Ana footage', updatedAt: 0 }],
    });
    const { page } = await core.open();
    await page.evaluate(() => localStorage.setItem('checklist-dismissed-1', '1'));
    await page.reload();
    await page.getByText('Look at take 8').waitFor();
    const texts = await page.locator('.panel', { hasText: 'Needs you' }).locator('.entry').allInnerTexts();
    assert.equal(texts.filter((t) => t.includes('Look at take')).length, 8);
    assert.ok(!texts.some((t) => t.includes('Look at take 0')));
    assert.match(texts[0], /Flag[\s\S]*Ed:[\s\S]*clip8\.mp4 · Episode 1/);
    await page.getByText('In progress').waitFor();
    await page.getByText('Waiting for the other PC').waitFor();
    await page.getByText('1 waiting').waitFor();
    await page.screenshot({ path: `${SHOTS}home-needs-you.png` });
    await page.getByText('Look at take 5').click();
    await page.waitForFunction(() => !document.querySelector('.home'));
    await page.context().close();
  });

  it('warns of a drive almost full of Montaro data only', async () => {
    const drive = (root, label, montaro) => ({ root, label, total: 1000, free: 40, montaro, other: 0, downloadsHere: false });
    // A file system without a label of its own is named by its mount point.
    script({ ...baseAnswers([owned]), storage: () => [drive('/media/footage', 'Footage', 10), drive('/media/stick', '/media/stick', 5), drive('/', '', 0)] });
    const { page } = await core.open();
    await page.getByText('Footage (/media/footage) is almost full:').waitFor();
    await page.getByText('Local disk (/media/stick) is almost full:').waitFor();
    assert.equal(await page.getByText('Local disk (/)').count(), 0);
    await page.context().close();
  });

  it('reads the connection, opens its details, and stays quiet about parts not built', async () => {
    script({ ...baseAnswers([owned]), connection_status: () => ({ ...connected, reachableFromOutside: false, routeHint: 'Your router blocks incoming connections.' }) });
    const { page, problems } = await core.open({ clock: true });
    const chip = page.getByRole('button', { name: 'Connected · this network only' });
    await chip.waitFor();
    await chip.click();
    await page.getByText('Signed in as me@example.com').waitFor();
    await page.getByText('Transfers work on this network only for now.').waitFor();
    await page.getByText('Your router blocks incoming connections.').waitFor();
    await page.getByText('When two PCs can\'t connect directly, transfers go through relay.example.com.').waitFor();
    assert.equal(await page.locator('.home [role=alert]').count(), 0);
    assert.equal(await page.getByText("isn't built yet").count(), 0);

    const reloaded = page.waitForRequest((request) => request.url().endsWith('/ipc/list_pulls'));
    await page.clock.runFor(15_000);
    await reloaded;
    assert.deepEqual(problems.filter((p) => !p.includes('status of 400')), []);
    await page.context().close();
  });
});
