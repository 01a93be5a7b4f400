// Downloads that once got stuck or told the wrong story, walked again through the page: a
// creator and an editor on PCs of their own, the stand-in service and the built page in
// Chromium. A drive too small for a folder says so and stops; a drive that turned read-only says
// so and offers another folder on that row, where the download then ends verified; a sender that
// goes off mid-download is shown as such within seconds, and once it is back the download picks
// up and ends verified. Screenshots of each case are kept.
//
// The editor's drives are tmpfs mounts in a mount namespace of that program alone, so nothing
// outlives the run and no other program sees them; where no such namespace can be made, the two
// drive cases are skipped with the reason.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import {
  AFTER_RETRY,
  cleoInvitesEli,
  digests,
  downloaded,
  makeFixture,
  openPage,
  settled,
  skip,
  startApp,
  startTwoPCs,
  suite,
  until,
} from './harness.mjs';

// Key rounds, the change feed and fetches between two PCs take their time under load.
const SLOW = { timeout: 150_000 };
const MiB = 1024 * 1024;

// The drives of the editor's PC: one far smaller than the folder shared onto it, one that is
// writable when chosen and made read-only afterwards, as a memory card's lock or a drive the
// system remounted after errors would be.
const SMALL_DRIVE_BYTES = 4 * MiB;
const CARD_DRIVE_BYTES = 64 * MiB;

// How a program here can get drives of its own: the `unshare` flags of a mount namespace (as
// root, or as root of a user namespace of its own) and the `nsenter` flags that reach into it
// later; or why none can be made.
function mountNamespace() {
  const probe = mkdtempSync(join(tmpdir(), 'montaro-stuck-probe-'));
  const reasons = [];
  try {
    for (const [flags, enter] of [[['-m'], ['-m']], [['-r', '-m'], ['-U', '--preserve-credentials', '-m']]]) {
      const run = spawnSync('unshare', [...flags, 'sh', '-c', 'mount -t tmpfs -o size=1m tmpfs "$1" && mount -o remount,ro "$1"', 'probe', probe], { encoding: 'utf8' });
      if (run.status === 0) return { flags, enter };
      reasons.push(`unshare ${flags.join(' ')}: ${(run.stderr || run.error?.message || `exit ${run.status}`).trim()}`);
    }
  } finally {
    rmSync(probe, { recursive: true, force: true });
  }
  return { why: `no tmpfs can be mounted for the editor's program (${reasons.join('; ')})` };
}

// Mounts the two drives, then becomes the program (the words after them).
const DRIVES_SCRIPT = `mount -t tmpfs -o size=${SMALL_DRIVE_BYTES} tmpfs "$1" && mount -t tmpfs -o size=${CARD_DRIVE_BYTES} tmpfs "$2" && shift 2 && exec "$@"`;

// A footage folder of one large clip of random bytes, written a piece at a time, an hour old like
// the fixtures of `makeFixture`.
function makeLargeFixture(root, name, bytes) {
  mkdirSync(root, { recursive: true });
  const path = join(root, name);
  const fd = openSync(path, 'w');
  try {
    for (let left = bytes; left > 0; left -= 16 * MiB) writeSync(fd, randomBytes(Math.min(left, 16 * MiB)));
  } finally {
    closeSync(fd);
  }
  settled(path);
  return root;
}

describe('stuck downloads, walked again through the page', { skip }, () => {
  const setup = suite('stuck');
  const snap = (...args) => setup.snap(...args);
  const ns = skip ? { why: String(skip) } : mountNamespace();
  // What the cases share once the first has set it up.
  const s = {};

  // A sidebar entry by its name; counts may follow it ("Transfers 3").
  const go = (page, where) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${where}\\b`) }).first().click();
  const downloadRow = (page, folder) => page.locator('[aria-label="Downloads"] .item', { hasText: folder });
  const homeRow = (page, folder) => page.locator('main .line:not(.entry)', { hasText: folder });

  // Where each page stood when a case failed, for whoever reads the run.
  async function caseOf(name, body) {
    try {
      await body();
    } catch (error) {
      for (const [page, who] of [[s.pa, 'creator'], [s.pb, 'editor']]) if (page) await snap(page, `${name}-${who}-at-failure`).catch(() => {});
      throw error;
    }
  }

  // The creator shares `folder` into the project from its page and waits until its row counts
  // all `files`; the editor's Home then offers it.
  async function share(folder, name, files) {
    const { pa, pb, a } = s;
    await pa.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click();
    await pa.getByRole('heading', { name: 'Pasta night' }).waitFor();
    a.answerFolder(folder);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    // A shared folder's row and counts are on the place's Folders tab.
    await pa.getByRole('tab', { name: /^Folders\b/ }).click();
    await pa.locator('.share:not(.muted)', { hasText: name }).locator('span.small').first().getByText(`${files} file`, { exact: false }).waitFor(SLOW);
    await go(pb, 'Home');
    await homeRow(pb, name).getByRole('button', { name: 'Download', exact: true }).waitFor(SLOW);
  }

  // The editor downloads `name` from Home, then follows it in Transfers.
  async function download(name) {
    const { pb } = s;
    await go(pb, 'Home');
    await homeRow(pb, name).getByRole('button', { name: 'Download', exact: true }).click();
    await pb.getByRole('dialog').getByRole('button', { name: 'Download', exact: true }).click();
    await go(pb, 'Transfers');
    return downloadRow(pb, name);
  }

  // The editor chooses where downloads go from Transfers.
  async function chooseDownloadsFolder(path) {
    const { pb, b } = s;
    await go(pb, 'Transfers');
    b.answerFolder(path);
    await pb.locator('p.where').getByRole('button', { name: /^(Change|Choose)…$/ }).click();
    await pb.getByRole('status').getByText(`Downloads go to ${path} now.`, { exact: false }).waitFor();
  }

  const pullOf = async (name) => (await s.b.ipc('list_pulls')).filter((p) => p.label?.includes(name));

  it('a creator shares a project with an editor whose PC has drives of its own', async () => {
    const { work } = setup;
    s.work = work;
    s.creatorHome = join(work, 'creator');
    s.smallDrive = join(work, 'editor-drives', 'Small drive');
    s.cardDrive = join(work, 'editor-drives', 'Card');
    mkdirSync(s.smallDrive, { recursive: true });
    mkdirSync(s.cardDrive, { recursive: true });
    const wrap = ns.flags ? ['unshare', ...ns.flags, 'sh', '-c', DRIVES_SCRIPT, 'drives', s.smallDrive, s.cardDrive] : [];
    Object.assign(s, await startTwoPCs(setup, { creatorHome: s.creatorHome, editorWrap: wrap }));
    s.problems = [];
    await caseOf('setup', () => cleoInvitesEli(s, s.service, work));
  });

  it('a drive too small for the folder says so, and the download stops rather than trying for ever', async (t) => {
    if (!ns.flags) return t.skip(ns.why);
    await caseOf('full-drive', async () => {
      const { pb } = s;
      const fixture = makeFixture(join(s.work, 'fixture', 'Day 2 footage'), { 'A002_C001.mp4': 5 * MiB, 'A002_C002.mp4': 4 * MiB + 11 });
      await chooseDownloadsFolder(s.smallDrive);
      await share(fixture, 'Day 2 footage', 2);
      const row = await download('Day 2 footage');
      await row.getByText('The destination drive is full. Free up space on that drive, or choose another folder, then press Try again.').waitFor(SLOW);
      await row.locator('.status').getByText('Stopped', { exact: true }).waitFor();
      // Stopped, not waiting to try again: nothing counts down and nothing says it goes on.
      assert.doesNotMatch(await row.innerText(), /Next try|connection|Nothing to do/);
      assert.equal(await row.getByRole('button', { name: 'Try now' }).count(), 0);
      await row.getByRole('button', { name: 'Try again' }).waitFor();
      await row.getByRole('button', { name: 'Choose a folder…' }).waitFor();
      const [pull] = await pullOf('Day 2 footage');
      assert.equal(pull.status, 'failed');
      assert.equal(pull.attempts, 1);
      await snap(pb, 'editor-transfers-drive-full');

      // Home tells the stop and never that all is well.
      await go(pb, 'Home');
      const needs = pb.locator('section', { has: pb.getByRole('heading', { name: 'Needs you' }) });
      const entry = needs.locator('.entry', { hasText: "Day 2 footage (2 files) didn't finish" });
      await entry.waitFor(SLOW);
      assert.match(await entry.innerText(), /The destination drive is full\./);
      await pb.getByText('1 download stopped: open Transfers to try again').waitFor();
      assert.equal(await pb.getByText(/all caught up/i).count(), 0);
      await snap(pb, 'editor-home-drive-full');
      assert.equal((await pullOf('Day 2 footage'))[0].attempts, 1, 'the stopped download was tried again');
    });
  });

  it('a drive that turned read-only says so and offers another folder on that row', async (t) => {
    if (!ns.flags) return t.skip(ns.why);
    await caseOf('read-only', async () => {
      const { pb, b } = s;
      s.day3 = makeFixture(join(s.work, 'fixture', 'Day 3 footage'));
      await chooseDownloadsFolder(s.cardDrive);
      // The card's lock is slid on after it was chosen.
      const locked = spawnSync('nsenter', ['-t', String(b.pid), ...ns.enter, 'mount', '-o', 'remount,ro', s.cardDrive], { encoding: 'utf8' });
      assert.equal(locked.status, 0, `the card could not be made read-only: ${locked.stderr}`);
      await share(s.day3, 'Day 3 footage', 3);
      const row = await download('Day 3 footage');
      await row
        .getByText('This PC did not allow Montaro to write to the destination folder. Choose a folder in your own user folders or on a data drive, then press Try again.')
        .waitFor(SLOW);
      await row.locator('.status').getByText('Stopped', { exact: true }).waitFor();
      assert.doesNotMatch(await row.innerText(), /Next try|connection|Settings/);
      await row.getByRole('button', { name: 'Choose a folder…' }).waitFor();
      await snap(pb, 'editor-transfers-read-only');
      s.readOnlyShown = true;
    });
  });

  // The place the stopped try recorded never held a file of the folder, so it goes with that try.
  it('choosing another folder on that row makes the download end there verified', async (t) => {
    if (!s.readOnlyShown) return t.skip('the read-only case did not get as far as its row');
    await caseOf('other-folder', async () => {
      const { pb, b } = s;
      const [stopped] = await pullOf('Day 3 footage');
      const other = join(s.work, 'editor', 'Other downloads');
      mkdirSync(other, { recursive: true });
      b.answerFolder(other);
      await downloadRow(pb, 'Day 3 footage').getByRole('button', { name: 'Choose a folder…' }).click();
      await pb.getByRole('status').getByText(`Downloads go to ${other} now. All of Day 3 footage (3 files) starts again there.`).waitFor();
      const [again] = await until(async () => {
        const pulls = await pullOf('Day 3 footage');
        return pulls.length === 1 && pulls[0].id !== stopped.id && pulls;
      }, 'the download to start again in place of the stopped one', 30_000);
      await snap(pb, 'editor-transfers-other-folder-chosen');
      assert.ok(again.dest.startsWith(`${other}/`), `the download went to ${again.dest}, not under ${other}`);
      await downloadRow(pb, 'Day 3 footage').locator('.status').getByText('Verified', { exact: true }).waitFor(SLOW);
      const [done] = await pullOf('Day 3 footage');
      assert.equal(done.verifiedOk, true);
      assert.deepEqual(await downloaded(done.dest), digests(s.day3));
      await snap(pb, 'editor-transfers-other-folder-verified');
    });
  });

  it('a sender that goes off mid-download shows as nothing arriving within seconds, and the download resumes and ends verified', async () => {
    await caseOf('stopped-sender', async () => {
      const { pb, browser } = { ...s, browser: setup.browser };
      // Large enough to be still arriving when the page first shows its rate.
      const fixture = makeLargeFixture(join(s.work, 'fixture', 'Day 4 footage'), 'A004_C001.mov', 512 * MiB);
      // Downloads go to the editor's own disk again, whatever the cases before left.
      const home = join(s.work, 'editor', 'Home downloads');
      mkdirSync(home, { recursive: true });
      await chooseDownloadsFolder(home);
      await share(fixture, 'Day 4 footage', 1);
      // The sender holds still while the editor starts the download and opens Transfers, so the
      // page follows it from its first bytes rather than finding it done.
      process.kill(s.a.pid, 'SIGSTOP');
      let row;
      try {
        row = await download('Day 4 footage');
        await row.locator('.status').getByText('Downloading', { exact: true }).waitFor(SLOW);
      } finally {
        process.kill(s.a.pid, 'SIGCONT');
      }
      await row.locator('.bar + .small', { hasText: /^Downloading · .* MB\/s/ }).waitFor(SLOW);

      // The creator's program ends at once, as a crash or a power cut would end it.
      s.problems.push(...s.creator.problems);
      await s.a.stop('SIGKILL');
      await s.pa.context().close();
      await row.getByText(/^Nothing is arriving from the other PC right now\b/).waitFor({ timeout: 15_000 });
      await row.locator('.status').getByText('Waiting', { exact: true }).waitFor({ timeout: 5_000 });
      assert.doesNotMatch(await row.innerText(), /MB\/s|left\b|Downloading/);
      await snap(pb, 'editor-transfers-sender-gone');
      // Then it waits for that PC, saying why and that it goes on by itself.
      await row.getByText(/^(The connection to the other PC broke|The PC this comes from can't be reached right now)\./).waitFor(SLOW);
      assert.doesNotMatch(await row.innerText(), /MB\/s|Downloading/);
      await snap(pb, 'editor-transfers-waiting-for-sender');

      // The creator's PC comes back; the download goes on from what arrived and ends verified.
      s.a = await startApp(s.creatorHome, s.service, { profile: 'Studio', folderAnswers: true });
      s.creator = await openPage(browser, s.a);
      s.pa = s.creator.page;
      // The status, not the live line, which says "Verified" a moment before the download is done.
      await row.locator('.status').getByText('Verified', { exact: true }).waitFor(AFTER_RETRY);
      const [pull] = await pullOf('Day 4 footage');
      assert.equal(pull.verifiedOk, true);
      assert.ok(pull.alreadyLocal > 0, 'the download began again from nothing');
      assert.match(await row.innerText(), /resumed/);
      assert.deepEqual(await downloaded(pull.dest), digests(fixture));
      await snap(pb, 'editor-transfers-resumed-verified');

      assert.equal(await s.pb.getByRole('alert').count(), 0, 'no error shows');
      assert.deepEqual([...s.problems, ...s.creator.problems, ...s.editor.problems], []);
    });
  });
});
