// What once misled a user, walked again through the page: a creator and an editor on PCs of their
// own, the stand-in service and the built page in Chromium. A folder with an empty file and odd
// names is told alike on both sides and never by the sharing PC's path; a download under way is
// shown as such on Home and ends verified; the sharing PC then lists it as one finished send.
// Screenshots of each case are kept.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import {
  AFTER_RETRY,
  cleoInvitesEli,
  digests,
  downloaded,
  makeFixture,
  openPage,
  skip,
  startApp,
  startPair,
  startService,
  suite,
} from './harness.mjs';

// Key rounds, the change feed and fetches between two PCs take their time under load.
const SLOW = { timeout: 150_000 };

// Names a file system, a URL or a shell would trip over, and a file with nothing in it.
const ODD_FOLDER = {
  'A001_C002 (take 2) #1.mp4': 3 * 1024 * 1024 + 17,
  'Voix off – été.wav': 700 * 1024,
  "Cleo's 100% & final.mov": 256 * 1024 + 3,
  '🎬 b-roll.mp4': 64 * 1024,
  'Notes/Shot list.txt': 'Intro\nKitchen wide\nClose on the pan\n',
  'Notes/empty.txt': '',
};

describe('faults a user met, walked again through the page', { skip }, () => {
  const setup = suite('faults');
  const snap = (...args) => setup.snap(...args);

  // A sidebar entry by its name; counts may follow it ("Transfers 3").
  const go = (page, where) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${where}\\b`) }).first().click();

  it('tells a shared folder alike on both PCs, follows its download and closes its send', async () => {
    const { work, browser } = setup;
    const service = await startService(join(work, 'service'));
    const fixture = makeFixture(join(work, 'fixture', 'Day 1 footage'), ODD_FOLDER);
    const creatorHome = join(work, 'creator');
    const pair = await startPair(work, browser, service, { creatorHome });
    let { a, creator, pa } = pair;
    const { b, editor, pb } = pair;
    const problems = [];
    try {
      await cleoInvitesEli(pair, service, work);

      // The creator shares the folder; the editor's activity names it by its own name only, and
      // both PCs count its files, the empty one too, and its size alike.
      a.answerFolder(fixture);
      await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
      const shareRow = (page) => page.locator('.share:not(.muted)', { hasText: 'Day 1 footage' });
      const size = (page) => shareRow(page).locator('span.small').first();
      // A shared folder's row and counts are on the place's Folders tab.
      await pa.getByRole('tab', { name: /^Folders\b/ }).click();
      await size(pa).getByText(`${Object.keys(ODD_FOLDER).length} files`, { exact: false }).waitFor(SLOW);
      const creatorSize = await size(pa).innerText();
      await snap(pa, 'creator-shared-odd-names');

      await pb.getByRole('heading', { name: 'Ready to download · Cleo Cooks' }).waitFor(SLOW);
      await pb.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
      const show = pb.getByRole('button', { name: 'Show activity' });
      if (await show.isVisible()) await show.click();
      const panel = pb.getByRole('complementary', { name: 'Activity' });
      await panel.getByText(/^Cleo shared Day 1 footage\b/).waitFor(SLOW);
      assert.ok(!(await panel.innerText()).includes(work), 'the creator\'s local path reaches the editor');
      await snap(pb, 'editor-activity-folder-name');
      await pb.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click();
      // A shared folder's row and counts are on the place's Folders tab.
      await pb.getByRole('tab', { name: /^Folders\b/ }).click();
      await size(pb).waitFor(SLOW);
      assert.equal(await size(pb).innerText(), creatorSize);
      assert.ok(!(await shareRow(pb).innerHTML()).includes(work), "the creator's local path reaches the editor's row");
      await snap(pb, 'editor-same-count-and-size');

      // With the creator's PC off, the download waits: Home shows it on the folder's row in place
      // of Download, and neither panel says all caught up meanwhile.
      await pa.context().close();
      problems.push(...creator.problems);
      await a.stop();
      await go(pb, 'Home');
      const row = pb.locator('main .line:not(.entry)', { hasText: 'Day 1 footage' });
      await row.getByRole('button', { name: 'Download', exact: true }).click();
      await pb.getByRole('dialog').getByRole('button', { name: 'Download', exact: true }).click();
      await row.getByRole('button', { name: /^(Downloading|Waiting for the other PC|Starting shortly)…$/ }).waitFor(SLOW);
      await pb.getByText('In progress').waitFor();
      assert.equal(await row.getByRole('button', { name: 'Download', exact: true }).count(), 0);
      assert.equal(await pb.getByText(/all caught up/i).count(), 0);
      await snap(pb, 'editor-home-download-under-way');
      await go(pb, 'Transfers');
      const pullRow = pb.locator('[aria-label="Downloads"] .item', { hasText: 'Day 1 footage' });
      await pullRow.getByText(`All of Day 1 footage (${Object.keys(ODD_FOLDER).length} files)`, { exact: true }).waitFor();
      await snap(pb, 'editor-transfers-waiting');

      // The creator's PC comes back; the download ends verified, byte for byte the fixture.
      a = await startApp(creatorHome, service, { profile: 'Studio', folderAnswers: true });
      creator = await openPage(browser, a);
      pa = creator.page;
      await pullRow.getByText('Verified').waitFor(AFTER_RETRY);
      const [pull] = await b.ipc('list_pulls');
      assert.equal(pull.verifiedOk, true);
      assert.deepEqual(await downloaded(pull.dest), digests(fixture));
      await snap(pb, 'editor-transfers-verified');

      // The sharing PC lists that download as one send, finished, not stopped part way.
      await go(pa, 'Transfers');
      const sends = pa.locator('[aria-label="Sends"] .item', { hasText: 'To Eli' });
      await sends.getByText('Sent', { exact: true }).waitFor(SLOW);
      assert.equal(await sends.count(), 1);
      assert.equal(await pa.getByText(/^Stopped at /).count(), 0);
      // Named by the folder, as every other row names it; the whole path is only its tip.
      assert.match(await sends.locator('.title').textContent(), /from Day 1 footage$/);
      assert.doesNotMatch(await sends.locator('.title').textContent(), /fixture/);
      await snap(pa, 'creator-one-send-done');

      for (const page of [pa, pb]) assert.equal(await page.getByRole('alert').count(), 0, 'no error shows');
      assert.deepEqual([...problems, ...creator.problems, ...editor.problems], []);
    } catch (error) {
      // Where each page stood when it failed, for whoever reads the run.
      for (const [page, who] of [[pa, 'creator'], [pb, 'editor']]) await snap(page, `${who}-at-failure`).catch(() => {});
      throw error;
    }
  });
});
