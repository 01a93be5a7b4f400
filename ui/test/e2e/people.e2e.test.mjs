// People and roles end to end: a creator and an editor on PCs of their own, the stand-in service
// and the built page in Chromium, driven through the page only. The editor joins from an e-mailed
// invitation, follows a download live in the transfers view, is refused a download once their
// role lacks Download, and gets it once the creator allows Download on the project; the
// creator's activity panel tells both.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import {
  AFTER_RETRY,
  confirmRecoveryKey,
  createWorkspace,
  digests,
  downloaded,
  makeFixture,
  openPage,
  signUp,
  skip,
  startApp,
  startTwoPCs,
  suite,
  until,
} from './harness.mjs';

// Key rounds, the change feed, access syncs and fetches between two PCs take their time under load.
const SLOW = { timeout: 150_000 };
// The creator's PC refuses the download; the folder is still announced to the editor, so their PC
// takes it for an access change on its way and keeps trying.

describe('people, roles and what they allow, through the page', { skip }, () => {
  const setup = suite('people');
  const snap = (...args) => setup.snap(...args);

  // A sidebar entry by its name; counts may follow it ("Transfers 3").
  const go = (page, where) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${where}\\b`) }).first().click();
  const downloadRow = (page, folder) => page.locator('[aria-label="Downloads"] .item', { hasText: folder });

  it('invites, follows a download, refuses by role and allows by a rule, and tells it in the activity', async () => {
    const { work, browser } = setup;
    const day1 = makeFixture(join(work, 'fixture', 'Day 1 footage'));
    const day2 = makeFixture(join(work, 'fixture', 'Day 2 footage'), { 'B001_C001.mp4': 2 * 1024 * 1024 + 5 });
    const pair = await startTwoPCs(setup);
    const { service, b, editor, pb } = pair;
    // The creator's PC goes off and comes back on the way.
    let { a, creator, pa } = pair;
    try {

    await signUp(pa, service, 'cleo@example.com');
    await createWorkspace(pa, 'Cleo Cooks', 'Pasta night');
    await signUp(pb, service, 'eli@example.com');

    // The creator invites the editor by e-mail from the workspace page's invite card.
    await pa.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
    const card = pa.locator('#invite-card');
    await card.waitFor();
    await card.getByLabel("The editor's email address").fill('eli@example.com');
    await card.getByRole('button', { name: 'Send invite' }).click();
    await card.getByText("Invited eli@example.com. They'll find it on Montaro's Home page").waitFor(SLOW);
    await card.getByText('Waiting for an answer:').waitFor();
    await snap(pa, 'creator-invited');
    // Inviting asks a creator who never saved the recovery key to do so now.
    await confirmRecoveryKey(pa);

    // The editor accepts on their welcome page, then confirms their key and a downloads folder.
    await pb.getByRole('button', { name: /I'm an editor/ }).click();
    await pb.getByRole('button', { name: 'Accept' }).click({ timeout: 60_000 });
    await pb.getByRole('heading', { name: 'Where should downloads go?' }).waitFor(SLOW);
    await confirmRecoveryKey(pb);
    const downloads = join(work, 'editor', 'Montaro downloads');
    mkdirSync(downloads, { recursive: true });
    b.answerFolder(downloads);
    await pb.getByRole('button', { name: 'Choose a folder…' }).click();
    await pb.getByRole('button', { name: 'Continue' }).click();
    await pb.getByRole('heading', { name: 'Home' }).waitFor();

    // The creator shares the first folder into the project.
    const [workspace] = await a.ipc('list_workspaces');
    const project = (await a.ipc('workspace_tree', { workspace: workspace.id })).projects.find((p) => p.name === 'Pasta night');
    const openProject = async (page) => {
      await page.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click();
      await page.getByRole('heading', { name: 'Pasta night' }).waitFor();
    };
    await openProject(pa);
    a.answerFolder(day1);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    // A shared folder's row and counts are on the place's Folders tab.
    await pa.getByRole('tab', { name: /^Folders\b/ }).click();
    await pa.locator('.share:not(.muted)', { hasText: 'Day 1 footage' }).waitFor(SLOW);
    await pb.getByRole('heading', { name: 'Ready to download · Cleo Cooks' }).waitFor(SLOW);

    // With the creator's PC off, the editor's download waits; the transfers view follows it live
    // from waiting to verified once that PC is back, without being opened again.
    await pa.context().close();
    await a.stop();
    await pb.getByRole('button', { name: 'Download', exact: true }).first().click();
    await pb.getByRole('dialog').getByRole('button', { name: 'Download', exact: true }).click();
    await go(pb, 'Transfers');
    const first = downloadRow(pb, 'Day 1 footage');
    await first.getByText('Waiting', { exact: false }).first().waitFor(SLOW);
    await snap(pb, 'editor-transfers-waiting');
    a = await startApp(join(work, 'creator'), service, { profile: 'Studio', folderAnswers: true });
    creator = await openPage(browser, a);
    pa = creator.page;
    await first.getByText('Verified').waitFor(AFTER_RETRY);
    await snap(pb, 'editor-transfers-done');
    const [done] = await b.ipc('list_pulls');
    assert.deepEqual(await downloaded(done.dest), digests(day1));

    // The creator's transfers view lists the send to the editor.
    await go(pa, 'Transfers');
    await pa.locator('[aria-label="Sends"]').getByText(/To Eli/).first().waitFor(SLOW);
    await snap(pa, 'creator-sends');

    // The creator makes a role that may view but not download, and gives it to the editor.
    const roles = pa.locator('details.rules');
    const openRoles = async () => {
      await pa.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
      await roles.waitFor();
      if ((await roles.getAttribute('open')) === null) await roles.getByText('Advanced: roles and rules per level').click();
    };
    await openRoles();
    await roles.getByRole('button', { name: 'Add a role' }).click();
    const newName = roles.getByLabel('Role name').last();
    await until(async () => (await newName.inputValue()) === 'New role', 'the new role');
    await newName.fill('Viewer');
    await newName.press('Enter');
    await roles.getByLabel('Viewer: Download').waitFor();
    await roles.getByLabel('Viewer: Download').uncheck();
    await until(async () => !(await roles.getByLabel('Viewer: Download').isChecked()), 'Download to leave the role');
    await roles.getByLabel('Role of eli@example.com').selectOption({ label: 'Viewer' });
    await snap(pa, 'creator-viewer-role');

    // The creator shares a second folder; the editor's Home says why it can't be downloaded.
    await openProject(pa);
    a.answerFolder(day2);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    // A shared folder's row and counts are on the place's Folders tab.
    await pa.getByRole('tab', { name: /^Folders\b/ }).click();
    await pa.locator('.share:not(.muted)', { hasText: 'Day 2 footage' }).waitFor(SLOW);
    await go(pb, 'Home');
    const offer = pb.locator('main').getByText('Day 2 footage').first();
    await offer.waitFor(SLOW);
    const day2Row = pb.locator('main .line', { hasText: 'Day 2 footage' });
    await day2Row.getByText("Your access here doesn't include downloading.", { exact: false }).waitFor(SLOW);
    assert.equal(await day2Row.getByRole('button', { name: 'Download', exact: true }).count(), 0);
    await snap(pb, 'editor-not-allowed');

    // The creator allows Download on the project for the editor; trying again succeeds.
    await openRoles();
    await roles.getByLabel('Level').selectOption(`project:${project.id}`);
    await roles.getByRole('button', { name: 'eli@example.com, Download: inherited' }).click();
    await roles.getByRole('button', { name: 'eli@example.com, Download: allow' }).waitFor();
    await snap(pa, 'creator-rule');
    // Home offers Download once the editor's access holds it.
    const start = day2Row.getByRole('button', { name: 'Download', exact: true });
    await until(async () => {
      if (await start.isVisible()) return true;
      await go(pb, 'Transfers');
      await go(pb, 'Home');
      return false;
    }, 'Download to be offered', SLOW.timeout);
    await start.click();
    await pb.getByRole('dialog').getByRole('button', { name: 'Download', exact: true }).click();
    await go(pb, 'Transfers');
    const second = downloadRow(pb, 'Day 2 footage');
    // The creator's PC takes the new rule at its next access sync; until then a try is refused
    // again, so the editor presses "Try now" now and then rather than wait out the growing delay.
    let pressed = 0;
    await until(async () => {
      if (await second.getByText('Verified').isVisible()) return true;
      const now = second.getByRole('button', { name: 'Try now' });
      if (Date.now() - pressed > 10_000 && (await now.isVisible())) {
        await now.click();
        pressed = Date.now();
      }
      return false;
    }, 'the allowed download', SLOW.timeout);
    const pulls = await b.ipc('list_pulls');
    const again = pulls.find((p) => p.dest.includes('Day 2 footage'));
    assert.deepEqual(await downloaded(again.dest), digests(day2));
    await snap(pb, 'editor-allowed');

    // The creator's activity panel on the workspace tells of the refusal and the downloads.
    await pa.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
    const show = pa.getByRole('button', { name: 'Show activity' });
    if (await show.isVisible()) await show.click();
    const panel = pa.getByRole('complementary', { name: 'Activity' });
    await panel.getByText(/^Eli downloaded all of Day 1 footage .*every file verified$/).waitFor(SLOW);
    await panel.getByText(/^Eli downloaded all of Day 2 footage .*every file verified$/).waitFor(SLOW);
    // The page never offered the download the role didn't allow, so nothing was refused.
    assert.equal(await panel.getByText(/^Blocked a /).count(), 0);
    await snap(pa, 'creator-activity');

    for (const page of [pa, pb]) assert.equal(await page.getByRole('alert').count(), 0, 'no error shows');
    assert.deepEqual(creator.problems, []);
    assert.deepEqual(editor.problems, []);
    } catch (error) {
      // Where each page stood when it failed, for whoever reads the run.
      for (const [page, who] of [[pa, 'creator'], [pb, 'editor']]) await snap(page, `${who}-at-failure`).catch(() => {});
      throw error;
    }
  });
});
