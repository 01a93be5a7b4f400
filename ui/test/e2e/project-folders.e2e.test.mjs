// An editor's project folder, all through the page against two real programs: the first-use
// prompt, a few files of the creator's shared folder found and ticked in the picker and
// downloaded, then "Change folder…" to another file system, which moves them with SHA-256 checks
// and leaves at most a link at the old place. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { cleoInvitesEli, digests, makeFixture, skip, startTwoPCs, suite, until } from './harness.mjs';

const SLOW = { timeout: 180_000 };

// Another file system for the move: the machine's tmpfs.
const otherDrive = existsSync('/dev/shm') ? mkdtempSync('/dev/shm/montaro-e2e-') : '';

describe("an editor's project folder, placed, filled from the picker and moved to another drive", { skip: skip || (!otherDrive && 'no /dev/shm') }, () => {
  const setup = suite('project-folders');
  const snap = (...args) => setup.snap(...args);
  after(() => {
    if (otherDrive) rmSync(otherDrive, { recursive: true, force: true });
  });

  it('keeps the proposed folder, downloads ticked files and moves them', async () => {
    const { work } = setup;
    // More than a dozen files, so the picker offers its find box.
    const files = { 'Notes/Shot list.txt': 'Intro\nKitchen wide\n', 'Notes/Recipe.txt': 'Pasta\n' };
    for (let i = 1; i <= 12; i += 1) files[`Day ${i % 3 + 1}/A00${i}.mov`] = 4096 + i;
    const fixture = makeFixture(join(work, 'fixture', 'Kitchen'), files);
    const pair = await startTwoPCs(setup);
    const { service, a, b, pa, pb } = pair;
    await cleoInvitesEli(pair, service, work);

    // Cleo shares the kitchen footage into the project.
    a.answerFolder(fixture);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    // A shared folder's row and counts are on the place's Folders tab.
    await pa.getByRole('tab', { name: /^Folders\b/ }).click();
    await pa.locator('.share:not(.muted)', { hasText: 'Kitchen' }).getByText('14 files', { exact: false }).first().waitFor(SLOW);

    // Eli's first visit to the project asks where it goes on this PC; the sidebar keeps projects
    // folded until the workspace opens.
    await pb.getByRole('heading', { name: 'Ready to download · Cleo Cooks' }).waitFor(SLOW);
    await pb.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
    await pb.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click();
    await pb.getByRole('heading', { name: 'Pasta night', exact: true }).waitFor();
    const prompt = pb.getByRole('heading', { name: 'Where should Pasta night go on this PC?' });
    await prompt.waitFor(SLOW);
    const proposed = join(work, 'editor', 'Montaro downloads', 'Cleo Cooks', 'Pasta night');
    await pb.getByText(proposed, { exact: true }).waitFor();
    await snap(pb, 'first-use');
    await pb.getByRole('button', { name: 'Use this folder' }).click();
    await prompt.waitFor({ state: 'detached', ...SLOW });
    assert.ok(existsSync(proposed), 'the folder is made');

    // The picker: find the shot list among the fourteen, tick it and one clip, download both.
    await pb.getByRole('tab', { name: /^Folders\b/ }).click();
    const share = pb.locator('.share:not(.muted)', { hasText: 'Kitchen' });
    await share.getByRole('button', { name: 'Choose files…' }).click(SLOW);
    const find = pb.getByPlaceholder('Find a file');
    await find.fill('shot');
    await pb.getByRole('checkbox', { name: /Shot list\.txt/ }).check();
    await find.fill('a0012');
    await pb.getByRole('checkbox', { name: /A0012\.mov/ }).check();
    await find.fill('');
    await snap(pb, 'picker-ticked');
    await pb.getByRole('button', { name: /^Download 2 files/ }).click();
    const pull = await until(async () => {
      const [row] = await b.ipc('list_pulls');
      assert.notEqual(row?.status, 'failed', row?.error ?? '');
      return row?.status === 'done' && row;
    }, 'the picked files to arrive', 300_000);
    const wanted = digests(fixture);
    const arrived = await until(async () => {
      const got = digests(pull.dest);
      return Object.keys(got).length === 2 && got;
    }, 'the staging folder to go');
    assert.deepEqual(arrived, { 'Notes/Shot list.txt': wanted['Notes/Shot list.txt'], 'Day 1/A0012.mov': wanted['Day 1/A0012.mov'] });
    await snap(pb, 'picker-downloaded');

    // Change folder to the other file system: the downloaded files move, checked by SHA-256.
    const target = join(otherDrive, 'Pasta night');
    b.answerFolder(target);
    await pb.getByRole('button', { name: 'Change folder…' }).click();
    const dialog = pb.getByRole('dialog');
    await dialog.getByText('Use this folder for Pasta night?').waitFor(SLOW);
    await snap(pb, 'change-folder-confirm');
    await dialog.getByText(/Montaro moves the 2 files/).waitFor();
    await dialog.getByRole('button', { name: 'Move and use it' }).click();
    await pb.getByText(new RegExp(`^Moved 2 files \\(.*\\) to ${target.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\.`)).waitFor(SLOW);
    await snap(pb, 'change-folder-moved');
    const moved = digests(join(target, 'Kitchen'));
    assert.deepEqual(moved, arrived);
    // A link stands at the old place only until the moved folder's share has published from the
    // new one; then it goes. Either way no folder of files stays behind.
    const left = lstatSync(proposed, { throwIfNoEntry: false });
    assert.ok(!left || left.isSymbolicLink(), 'only a link may stay at the old place');

    for (const page of [pa, pb]) assert.equal(await page.getByRole('alert').count(), 0, 'no error shows');
  });
});
