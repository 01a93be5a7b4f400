// Who holds what and freeing space, all through the page against two real programs: the holder
// rings on both PCs once the editor has the creator's footage, the picker's "Offload 1 file…" and
// the share's "Offload…", each confirmed by the creator's PC, and, after a second download, the
// home view's "Downloads that are no longer shared" once the creator stops sharing, whose removal
// keeps a copy the editor changed and a file they added. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { cleoInvitesEli, digests, makeFixture, skip, startTwoPCs, suite, until } from './harness.mjs';

const SLOW = { timeout: 180_000 };

// The files under a folder by their digests; none while the folder isn't there or changes under
// the walk (a download's staging folder goes as it ends).
function held(folder) {
  try {
    return digests(folder);
  } catch (error) {
    if (error.code === 'ENOENT') return {};
    throw error;
  }
}

describe('who holds what, offloading and leftover downloads', { skip }, () => {
  const setup = suite('storage');
  const snap = (...args) => setup.snap(...args);

  it('shows both holders, offloads only confirmed copies and removes a leftover', async () => {
    const { work } = setup;
    const fixture = makeFixture(join(work, 'fixture', 'Day 1 footage'));
    const wanted = digests(fixture);
    const pair = await startTwoPCs(setup);
    const { service, a, b, pa, pb } = pair;
    const workspace = await cleoInvitesEli(pair, service, work);

    a.answerFolder(fixture);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    // A shared folder's row and counts are on the place's Folders tab.
    await pa.getByRole('tab', { name: /^Folders\b/ }).click();
    await pa.locator('.share:not(.muted)', { hasText: 'Day 1 footage' }).getByText('3 files', { exact: false }).first().waitFor(SLOW);

    // Eli downloads the whole folder from home.
    const download = async () => {
      await pb.getByRole('navigation').getByRole('button', { name: 'Home', exact: true }).click();
      await pb.getByRole('button', { name: 'Download', exact: true }).first().click(SLOW);
      const dialog = pb.getByRole('dialog');
      await dialog.getByText('Download Day 1 footage?').waitFor();
      await dialog.getByRole('button', { name: 'Download', exact: true }).click();
      const pull = await until(async () => {
        const rows = await b.ipc('list_pulls');
        // A row reads "done" a moment before its files stand at the place.
        const row = rows.find((r) => r.status === 'done' && Object.keys(held(r.dest)).length === 3);
        assert.ok(!rows.some((r) => r.status === 'failed'), JSON.stringify(rows));
        return row;
      }, 'the footage to arrive', 300_000);
      await until(() => !existsSync(join(pull.dest, '.montaro-partial')), 'the staging folder to go');
      assert.deepEqual(digests(pull.dest), wanted);
      return pull.dest;
    };
    const dest = await download();

    // The project page opens on this PC's strip of holders: a full ring for each person on both
    // PCs. The Folders tab holds the offloading.
    const project = async (page, tab = /^Files\b/) => {
      await page.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
      await page.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click();
      await page.getByRole('heading', { name: 'Pasta night', exact: true }).waitFor();
      const prompt = page.getByRole('button', { name: 'Use this folder' });
      if (await prompt.count()) await prompt.click();
      await page.getByRole('tab', { name: tab }).click();
    };
    await project(pb);
    await pb.getByRole('img', { name: /Cleo.* every file here/ }).first().waitFor(SLOW);
    await pb.getByRole('img', { name: /^You: this PC has every file here/ }).first().waitFor(SLOW);
    await snap(pb, 'editor-holders');
    await project(pa);
    await pa.getByRole('img', { name: /Eli.*has every file here/ }).first().waitFor(SLOW);
    await snap(pa, 'creator-holders');
    await project(pb, /^Folders\b/);

    // The picker's "Offload 1 file…" for the ticked sound file: Cleo's PC confirms it, Eli agrees,
    // Eli's copy goes and Cleo's stays.
    const share = pb.locator('.share:not(.muted)', { hasText: 'Day 1 footage' });
    const confirm = pb.getByRole('dialog');
    await share.getByRole('button', { name: 'Choose files…' }).click();
    await pb.getByRole('checkbox', { name: /Voice over\.wav/ }).check();
    await pb.getByRole('button', { name: 'Offload 1 file…' }).click();
    await confirm.getByText(/^Offload 1 file \(.*\) from this PC\?$/).waitFor(SLOW);
    await snap(pb, 'picker-offload-confirm');
    await confirm.getByRole('button', { name: 'Offload', exact: true }).click();
    await pb.getByText(/^Offloaded 1 file/).first().waitFor(SLOW);
    await snap(pb, 'picker-offloaded');
    assert.deepEqual(Object.keys(digests(dest)).sort(), ['A001_C002.mp4', 'Notes/Shot list.txt']);
    await pb.getByRole('button', { name: 'Close' }).click();

    // "Offload…" on the share's row takes the other two.
    await share.getByRole('button', { name: 'Offload…' }).click();
    await confirm.getByText(/^Offload 2 files \(.*\) from this PC\?$/).waitFor(SLOW);
    await snap(pb, 'offload-confirm');
    await confirm.getByRole('button', { name: 'Offload', exact: true }).click();
    await pb.getByText(/^Offloaded 2 files/).first().waitFor(SLOW);
    await snap(pb, 'offloaded');
    assert.deepEqual(digests(fixture), wanted, "Cleo's files stay");
    assert.deepEqual(Object.keys(held(dest)), [], "Eli's copies are gone");

    // Downloaded again, one copy changed and a file of Eli's own added; then Cleo stops sharing.
    await download();
    writeFileSync(join(dest, 'Notes', 'Shot list.txt'), 'Intro\nKitchen wide (my cut)\n');
    writeFileSync(join(dest, "Eli's notes.txt"), 'Use the second take\n');
    await pa.getByRole('navigation').getByRole('button', { name: 'Settings', exact: true }).click();
    await pa.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Sharing', exact: true }).click();
    await pa.getByRole('button', { name: `More for ${fixture}` }).click();
    await pa.getByRole('menuitem', { name: 'Stop sharing…' }).click();
    await pa.getByRole('dialog').getByRole('button', { name: 'Stop sharing' }).click();
    await until(async () => (await a.ipc('list_shares')).length === 0, 'the share to stop');

    // Eli's home lists the download as no longer shared; its removal deletes only the unchanged
    // copies Montaro downloaded.
    await pb.getByRole('navigation').getByRole('button', { name: 'Home', exact: true }).click();
    const heading = pb.getByRole('heading', { name: 'Downloads that are no longer shared' });
    await heading.waitFor(SLOW);
    assert.ok((await b.ipc('leftovers')).some((l) => l.workspace === workspace.id));
    await snap(pb, 'leftovers');
    await pb.getByRole('button', { name: 'Remove…' }).first().click();
    await confirm.getByText(/^Remove .* of downloads\?$/).waitFor();
    await snap(pb, 'leftover-confirm');
    await confirm.getByRole('button', { name: 'Remove', exact: true }).click();
    await heading.waitFor({ state: 'detached', ...SLOW });
    await snap(pb, 'leftover-removed');
    assert.deepEqual(Object.keys(digests(dest)).sort(), ["Eli's notes.txt", 'Notes/Shot list.txt']);

    for (const page of [pa, pb]) assert.equal(await page.getByRole('alert').count(), 0, 'no error shows');
  });
});
