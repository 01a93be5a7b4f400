// The Transfers view on the built page, against a scripted core, on Playwright's fake clock.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, Refusal, skipReason as skip, startScriptedCore, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/transfers/', import.meta.url).pathname;
// Noon tomorrow: the fake clock can only be paused at a time ahead of it.
const NOW_MS = (() => {
  const day = new Date();
  day.setDate(day.getDate() + 1);
  return day.setHours(12, 0, 0, 0);
})();

const send = (id, more = {}) => ({
  id, state: 'done', person: 'sam.lee@example.com', device: 'EDIT-PC', folder: 'Footage', files: 3, filesDone: 3,
  bytes: 3_000_000_000, sent: 3_000_000_000, current: null, startedMs: NOW_MS - 3_600_000, updatedMs: NOW_MS,
  activeMs: 240_000, route: 'direct', ...more,
});

const pull = (id, more = {}) => ({
  id, ticket: 't', dest: '/home/jane/Montaro/Studio/Footage', paths: null, status: 'running', createdAt: NOW_MS / 1000 - 300,
  updatedAt: NOW_MS / 1000, files: null, bytes: null, alreadyLocal: null, payloadBytes: null, secs: null, route: null,
  verifiedOk: null, error: null, attempts: 1, nextTryAt: 0, note: null, label: 'All of Footage (1 of 1 files)', workspaceId: 7,
  docId: 'd1', ...more,
});

describe('the Transfers view', { skip }, () => {
  let core;
  let state;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: 'jane@example.com' }),
      connection_status: () => ({ signedIn: true, serverOk: true }),
      list_workspaces: () => [{ id: 7, name: 'Studio', role: 'owner', owner_email: 'jane@example.com' }],
      workspace_tree: () => ({ series: [], projects: [] }),
      totp_status: () => ({ on: true, backupsLeft: 10 }),
      e2e_status: () => ({ state: 'ready', recovery: null, approvals: [], waiting: [], notUpdated: [], noKey: [], error: null }),
      people: () => [{ id: 3, email: 'sam.lee@example.com', name: 'Sam Lee', picture: null }],
      list_pulls: () => state.pulls(),
      list_sends: () => state.sends(),
      pause_pull: () => null,
      resume_pull: (args) => state.resume(args),
      forget_pull: (args) => {
        state.forgotten.push(args.id);
        return null;
      },
    });
  });

  after(async () => {
    await core?.close();
  });

  beforeEach(() => {
    state = { pulls: () => [], sends: () => [], resume: () => null, forgotten: [] };
    core.calls.length = 0;
  });

  // The page stands still at NOW_MS until the test moves its clock.
  async function openTransfers(t) {
    const { page, problems } = await core.open({ clock: true });
    t.after(() => page.context().close());
    await page.clock.pauseAt(NOW_MS);
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    await paletteTo(page, 'Transfers');
    await page.getByRole('heading', { name: 'Transfers', exact: true }).waitFor();
    const faults = faultsOf(problems);
    return { page, faults };
  }

  const rows = (page, list) => page.getByLabel(list, { exact: true }).locator('.item');

  it('shows the empty card with nothing to show', async (t) => {
    const { page, faults } = await openTransfers(t);
    await page.getByText('No transfers yet').waitFor();
    await page.getByText(/Downloads wait while the other PC is off and carry on by themselves\./).waitFor();
    await page.screenshot({ path: `${SHOTS}empty.png` });
    assert.deepEqual(faults(), []);
  });

  it('shows ten of 25 finished sends, and every running one first', async (t) => {
    let sends = Array.from({ length: 25 }, (_, i) => send(`d${i}`));
    state.sends = () => sends;
    const { page, faults } = await openTransfers(t);
    await page.getByRole('heading', { name: 'Sent', exact: true }).waitFor();
    assert.equal(await rows(page, 'Sends').count(), 10);
    const first = rows(page, 'Sends').first();
    assert.equal(await first.locator('.title').textContent(), '3 files from Footage');
    assert.match(await first.locator('.who').textContent(), /To Sam Lee · 1 h ago · 3 files, 3.00 GB · in 4 min/);
    assert.equal(await first.locator('.who').getAttribute('title'), 'To EDIT-PC');
    assert.equal(await first.getByTitle('Peer to peer: straight from the other PC to this one.').textContent(), 'Direct');

    sends = [...sends.slice(0, 12), send('run', { state: 'sending', sent: 1_000_000_000, filesDone: 1, current: 'A001.mov' }), ...sends.slice(12)];
    await page.clock.runFor(1000);
    await page.getByRole('heading', { name: 'Sending', exact: true }).waitFor();
    assert.equal(await rows(page, 'Sends').count(), 11);
    assert.match(await rows(page, 'Sends').first().textContent(), /Sending A001\.mov · 1\.00 GB of 3\.00 GB \(33\.3%\) · 2 files left/);
    await page.screenshot({ path: `${SHOTS}sends.png` });
    assert.deepEqual(faults(), []);
  });

  it('gives a send a rate and time left, and drops both when its bytes go down', async (t) => {
    let sent = 1_000_000_000;
    state.sends = () => [send('s', { state: 'sending', files: 1, filesDone: 0, current: 'A001.mov', sent, bytes: 2_000_000_000, route: 'relay' })];
    const { page } = await openTransfers(t);
    const line = () => rows(page, 'Sends').first().locator('.muted').last().textContent();
    await until(async () => /\(50\.0%\)/.test(await line()), 'the first sample');
    for (const shown of ['50.5', '51.0', '51.5', '52.0']) {
      sent += 10_000_000;
      await page.clock.runFor(1000);
      await until(async () => (await line()).includes(`(${shown}%)`), `the send at ${shown}%`);
    }
    await until(async () => /10\.0 MB\/s · about 2 min left$/.test(await line()), 'a rate and time left');
    assert.equal(await page.getByText('Via relay (slower)').getAttribute('title'),
      'Through a relay server, because a direct connection was not possible. Still encrypted end to end, but usually slower.');
    sent = 5_000_000;
    await page.clock.runFor(1000);
    await until(async () => (await line()) === 'Sending A001.mov · 5.00 MB of 2.00 GB (0.3%)', 'the restarted series');
  });

  it('follows a running download from its first event to its time left', async (t) => {
    state.pulls = () => [pull(4)];
    const { page, faults } = await openTransfers(t);
    const row = rows(page, 'Downloads').first();
    await row.getByText('Starting. If part of it is here already, that is checked first…').waitFor();
    assert.equal(await row.locator('.bar > div').evaluate((bar) => bar.style.width), '0%');
    assert.equal(await row.locator('.title').textContent(), 'All of Footage (1 file)');
    assert.equal(await row.getByRole('button', { name: 'More' }).count(), 0);

    const emit = (event, data) => core.emit('pull-event', { id: 4, event: { event, data }, ms: 0 });
    emit('connected', { ms: 3, route: 'direct' });
    await row.getByText('Connected').waitFor();
    emit('checking', { bytes: 2_000_000 });
    await row.getByText('Checking', { exact: true }).waitFor();
    emit('planned', { files: 1, bytes: 100_000_000, alreadyLocal: 2_000_000 });
    await row.getByText(/^Resuming: 2\.00 MB already here/).waitFor();
    const progress = async (have, text) => {
      emit('progress', { received: have, have, total: 100_000_000, mbytesPerSec: 1.04, route: 'direct', filesDone: 0 });
      await row.getByText(text).waitFor();
    };
    await progress(10_000_000, 'Downloading · 10.0 MB of 100.0 MB (10.0%) · 1.0 MB/s');
    for (const have of [11_000_000, 12_000_000, 13_000_000]) {
      await page.clock.runFor(1000);
      await progress(have, new RegExp(`^Downloading · ${have / 1e6}.0 MB of`));
    }
    await row.getByText(/ · 1\.0 MB\/s · about 1 min left$/).waitFor();
    assert.equal(await row.getByText('Direct').count(), 1);
    await page.screenshot({ path: `${SHOTS}running.png` });
    emit('exported', { files: 1, skipped: 0 });
    await row.getByText(/^Verifying every file…/).waitFor();
    assert.deepEqual(faults(), []);
  });

  it('reads a finished download that failed its check, and one that went by relay', async (t) => {
    state.pulls = () => [
      pull(1, { status: 'done', verifiedOk: false, files: 3, bytes: 3_000_000, alreadyLocal: 0, route: 'direct' }),
      pull(2, { status: 'done', verifiedOk: true, files: 1, bytes: 5_000_000, alreadyLocal: 1_000_000, route: 'relay', label: null, paths: ['a.mov'], attempts: 2 }),
    ];
    const { page } = await openTransfers(t);
    const [failed, relayed] = [rows(page, 'Downloads').nth(0), rows(page, 'Downloads').nth(1)];
    await failed.getByText('Check failed').waitFor();
    assert.equal(await failed.locator('.status').getAttribute('title'), 'The SHA-256 check did not pass.');
    assert.equal(await failed.locator('.status svg').count(), 0);
    await failed.getByText('The SHA-256 check did not pass: at least one file does not match the original.').waitFor();
    assert.equal(await relayed.locator('.status svg').count(), 1);
    assert.equal(await relayed.locator('.title').textContent(), '1 chosen file');
    assert.match(await relayed.textContent(), /Into Footage · 5 min ago · attempt 2 · 1 file, 5\.00 MB, 1\.00 MB resumed/);
    await relayed.getByText(/^This transfer used the slower route/).waitFor();
    await page.screenshot({ path: `${SHOTS}finished.png` });
  });

  it('counts a waiting download down and drops the count once its time passed', async (t) => {
    state.pulls = () => [
      pull(1, { status: 'waiting', error: 'The other PC is off.', nextTryAt: NOW_MS / 1000 + 3 }),
      pull(2, { status: 'waiting', error: 'No route to the PC.', nextTryAt: NOW_MS / 1000 - 10 }),
    ];
    const { page } = await openTransfers(t);
    const [soon, passed] = [rows(page, 'Downloads').nth(0), rows(page, 'Downloads').nth(1)];
    await soon.getByText('The other PC is off. Next try in 3 s.').waitFor();
    assert.equal(await passed.locator('.warnc').last().textContent(), 'No route to the PC.');
    await page.clock.runFor(1000);
    await soon.getByText('Next try in 2 s.', { exact: false }).waitFor();
    await page.clock.runFor(3000);
    await until(async () => (await soon.locator('.warnc').last().textContent()) === 'The other PC is off.', 'the count to go');
    assert.deepEqual(await soon.locator('.actions button').allTextContents(), ['Pause', 'Try now']);
  });

  it('lets a download the destination refused go into a folder chosen on its row, and changes where downloads go', async (t) => {
    let root = '/home/jane/Montaro';
    const refused = 'This PC did not allow Montaro to write to the destination folder. Choose a folder in your own user folders or on a data drive, then press Try again.';
    let pulls = [pull(4, { status: 'failed', error: refused, paths: ['a.mov'], label: '1 of 1 files from Footage' }), pull(5, { status: 'done', verifiedOk: true, docId: 'd2' })];
    const picks = ['/media/data/Montaro', '/media/other'];
    Object.assign(core.answers, {
      downloads_folder: () => ({ path: root, free: 1e11 }),
      pick_folder: () => picks.shift() ?? null,
      set_downloads_folder: ({ path }) => ((root = path), null),
      download_target: ({ docId }) => `${root}/Studio/${docId}`,
      start_pull: () => ((pulls = pulls.filter((p) => p.id !== 4)), 6),
    });
    t.after(() => ['downloads_folder', 'pick_folder', 'set_downloads_folder', 'download_target', 'start_pull'].forEach((n) => delete core.answers[n]));
    state.pulls = () => pulls;
    const { page, faults } = await openTransfers(t);
    await page.getByText('Downloads go to /home/jane/Montaro').waitFor();
    const stopped = rows(page, 'Downloads').filter({ hasText: refused });
    assert.equal(await rows(page, 'Downloads').filter({ hasText: 'Verified' }).getByRole('button', { name: 'Choose a folder…' }).count(), 0);
    await page.screenshot({ path: `${SHOTS}choose-folder.png` });
    await stopped.getByRole('button', { name: 'Choose a folder…' }).click();
    await page.getByRole('status').filter({ hasText: 'Downloads go to /media/data/Montaro now. 1 file from Footage starts again there.' }).waitFor();
    assert.deepEqual(core.callsOf('set_downloads_folder').map((c) => c.args), [{ path: '/media/data/Montaro' }]);
    assert.deepEqual(core.callsOf('start_pull').map((c) => c.args),
      [{ ticket: null, dest: '/media/data/Montaro/Studio/d1', paths: ['a.mov'], workspace: 7, docId: 'd1' }]);
    assert.deepEqual(state.forgotten, [4]);
    await page.getByText('Downloads go to /media/data/Montaro').first().waitFor();

    await page.getByRole('button', { name: 'Change…' }).click();
    await page.getByRole('status').filter({ hasText: 'Downloads go to /media/other now. Downloads already started keep their folder.' }).waitFor();
    assert.equal(core.callsOf('start_pull').length, 1);
    assert.deepEqual(faults(), []);
  });

  it('shows a download that failed while the view was starting to listen for changes', async (t) => {
    const refused = 'The other PC refused this download: you are not allowed on this folder.';
    // Read before the failure, the download runs; the view's listening is answered only after the
    // failure was told, so only a read made once it listens can know.
    let listening = false;
    let listen;
    const listened = new Promise((resolve) => (listen = () => resolve((listening = true))));
    state.pulls = () => [listening ? pull(3, { status: 'failed', error: refused }) : pull(3)];
    const { page, problems } = await core.open({ clock: true });
    t.after(() => page.context().close());
    await page.clock.pauseAt(NOW_MS);
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    // The sidebar's counts follow pulls-changed from the start: once they are read again, the page
    // has taken in every event sent before.
    const taken = async () => {
      const before = core.callsOf('transfer_counts').length;
      await until(() => {
        core.emit('pulls-changed');
        return core.callsOf('transfer_counts').length > before;
      }, 'the event taken in');
    };
    await taken();
    const listens = () => core.callsOf('shell:event.listen').filter((c) => c.args.event === 'pulls-changed').length;
    const earlier = listens();
    core.answers['shell:event.listen'] = (args) => (args.event === 'pulls-changed' ? listened.then(() => null) : null);
    t.after(() => delete core.answers['shell:event.listen']);
    await paletteTo(page, 'Transfers');
    await page.getByRole('heading', { name: 'Transfers', exact: true }).waitFor();
    await until(() => listens() > earlier, "the view's listening");
    // The failure's one event, taken in before the view listens.
    const counts = core.callsOf('transfer_counts').length;
    core.emit('pulls-changed');
    await until(() => core.callsOf('transfer_counts').length > counts, 'the event taken in');
    listen();
    await rows(page, 'Downloads').first().getByText(refused).waitFor({ timeout: 10_000 });
    assert.deepEqual(faultsOf(problems)(), []);
  });

  it('runs the buttons, shows a refusal without reloading, and forgets from the menu', async (t) => {
    state.pulls = () => [pull(1, { status: 'paused' }), pull(2, { status: 'failed', error: 'The sharing PC stopped sharing.' })];
    state.resume = (args) => (args.id === 1 ? new Refusal('that download is already running') : null);
    const { page } = await openTransfers(t);
    const failed = rows(page, 'Downloads').nth(1);
    await failed.getByText('The sharing PC stopped sharing.').waitFor();
    await failed.getByText('Stopped', { exact: true }).waitFor();

    const loads = () => core.callsOf('list_pulls').length;
    const before = loads();
    await rows(page, 'Downloads').nth(0).getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('alert').getByText('that download is already running').waitFor();
    assert.equal(loads(), before);

    await failed.getByRole('button', { name: 'Try again' }).click();
    await until(() => loads() === before + 1, 'the reload after an action');
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(core.callsOf('resume_pull').map((c) => c.args), [{ id: 1 }, { id: 2 }]);

    await failed.getByRole('button', { name: 'More' }).click();
    await page.getByRole('menuitem', { name: 'Remove from list' }).click();
    await until(() => state.forgotten.length === 1, 'forget_pull');
    assert.deepEqual(state.forgotten, [2]);

    await until(() => loads() === before + 2, 'the reload after forgetting');
    core.emit('pulls-changed');
    await until(() => loads() === before + 3, `the reload on pulls-changed (${loads() - before})`);
  });
});
