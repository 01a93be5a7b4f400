// A creator and an editor, each on a PC of their own: two real programs in their headless page
// hosts, the stand-in service and the built page in Chromium, driven through the page as a new
// user would. Folder choosers answer from a scripted file; the downloaded files are checked
// against the fixture by SHA-256. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import {
  confirmRecoveryKey,
  createWorkspace,
  AFTER_RETRY,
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

// Key rounds, the change feed and the first fetch between two PCs take their time under load.
const SLOW = { timeout: 120_000 };

describe('a creator shares footage with an editor, all through the page', { skip }, () => {
  const setup = suite('journey');
  const snap = (...args) => setup.snap(...args);

  it('creates, invites, joins, shares and downloads, and both homes show where they stand', async () => {
    const { work, browser } = setup;
    const fixture = makeFixture(join(work, 'fixture', 'Day 1 footage'));
    const { service, a, b, creator, editor, pa, pb } = await startTwoPCs(setup);

    // The creator signs in and makes the workspace with its first video from the welcome choices.
    await signUp(pa, service, 'cleo@example.com');
    await snap(pa, 'creator-welcome');
    await createWorkspace(pa, 'Cleo Cooks', 'Pasta night');
    await snap(pa, 'creator-project');
    const [workspace] = await a.ipc('list_workspaces');
    assert.equal(workspace.name, 'Cleo Cooks');

    // The page offers no invite code of its own (its invitations go by e-mail), so the code
    // comes through the command channel, as another PC's helper would hand it on.
    const invite = await a.ipc('create_invite', { workspace: workspace.id, scopes: ['ws'] });
    assert.match(invite.code, /^[A-Z0-9]{6,}\.[A-Z0-9]{8,}$/);

    // The editor signs in and joins with the code, typed with blanks, a hyphen and in lower case.
    await signUp(pb, service, 'eli@example.com');
    await snap(pb, 'editor-welcome');
    await pb.getByRole('button', { name: /I'm an editor/ }).click();
    await pb.getByText('I have an invite code').click();
    const codeField = pb.getByLabel('Paste your invite code');
    await codeField.pressSequentially(` ${invite.code.toLowerCase().slice(0, 5)} -${invite.code.slice(5)}`);
    assert.equal(await codeField.inputValue(), invite.code);
    await snap(pb, 'editor-code');
    await pb.getByRole('button', { name: 'Join', exact: true }).click();

    // A new editor chooses where downloads go first, once their new recovery key is confirmed.
    await pb.getByRole('heading', { name: 'Where should downloads go?' }).waitFor(SLOW);
    await confirmRecoveryKey(pb);
    const downloads = join(work, 'editor', 'Montaro downloads');
    mkdirSync(downloads, { recursive: true });
    b.answerFolder(downloads);
    await pb.getByRole('button', { name: 'Choose a folder…' }).click();
    await pb.getByText(downloads, { exact: true }).waitFor();
    await snap(pb, 'editor-downloads-folder');
    await pb.getByRole('button', { name: 'Continue' }).click();
    await pb.getByRole('heading', { name: 'Home' }).waitFor();

    // The editor's home before anything is shared: joined and ready, waiting for footage.
    const editorList = pb.getByRole('region', { name: 'Get started' });
    await editorList.getByText('2 of 4 done').waitFor(SLOW);
    await editorList.getByRole('listitem').filter({ hasText: 'Cleo shares footage with you' }).getByText('Waiting').waitFor();
    await snap(pb, 'editor-home-joined');

    // The creator adds the footage folder to the project from the project page.
    a.answerFolder(fixture);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    // A shared folder's row and counts are on the place's Folders tab.
    await pa.getByRole('tab', { name: /^Folders\b/ }).click();
    const shared = pa.locator('.share:not(.muted)', { hasText: 'Day 1 footage' });
    await shared.waitFor(SLOW);
    await shared.getByText('3 files', { exact: false }).first().waitFor(SLOW);
    await snap(pa, 'creator-shared');

    // The editor's home offers the folder once the key and the announcement have arrived.
    await pb.getByRole('heading', { name: 'Ready to download · Cleo Cooks' }).waitFor(SLOW);
    await editorList.getByText('3 of 4 done').waitFor(SLOW);
    await snap(pb, 'editor-home-ready');

    // The creator's PC goes off before the editor downloads: the download waits for it.
    await creator.page.context().close();
    await a.stop();
    await pb.getByRole('button', { name: 'Download', exact: true }).first().click();
    const dialog = pb.getByRole('dialog');
    await dialog.getByText('Download Day 1 footage?').waitFor();
    await snap(pb, 'editor-confirm-download');
    await dialog.getByRole('button', { name: 'Download', exact: true }).click();
    await pb.getByText("Downloading Day 1 footage. It continues by itself, even if Cleo's PC goes off for a while.").waitFor();
    const transfers = pb.locator('main button.card', { hasText: 'Transfers' });
    await transfers.getByText('1 waiting').waitFor(SLOW);
    await pb.getByText('In progress').waitFor(SLOW);
    await pb.getByText('Waiting for the other PC', { exact: true }).waitFor(SLOW);
    // The folder's row tells of the download instead of offering a second one, and "Needs you"
    // isn't all caught up while it waits.
    await pb.locator('main .line', { hasText: 'Day 1 footage' }).getByText('Waiting for the other PC…').waitFor(SLOW);
    assert.equal(await pb.getByRole('button', { name: 'Download', exact: true }).count(), 0);
    assert.equal(await pb.getByText("You're all caught up", { exact: false }).count(), 0);
    await snap(pb, 'editor-download-waiting');

    // The creator opens Montaro again; the download goes on by itself.
    const a2 = await startApp(join(work, 'creator'), service, { profile: 'Studio', folderAnswers: true });
    const creatorAgain = await openPage(browser, a2);
    const pa2 = creatorAgain.page;

    // The download ends verified at one of its next tries, and what arrived is byte for byte the
    // fixture. Should it not, the row as last seen tells why.
    let last;
    const pull = await until(async () => {
      [last] = await b.ipc('list_pulls');
      assert.notEqual(last?.status, 'failed', last?.error ?? '');
      return last?.status === 'done' && last;
    }, 'the download to finish', AFTER_RETRY.timeout).catch((error) => {
      throw new Error(`${error.message}; the download was last ${JSON.stringify(last)}`);
    });
    assert.equal(pull.verifiedOk, true);
    // The partial data goes in the background after the row is done, leaving nothing behind.
    assert.deepEqual(await downloaded(pull.dest), digests(fixture));

    // Where each stands now. The editor is caught up: no checklist left, no transfer card.
    await pb.getByText('All caught up: everything shared with you is on this PC.').waitFor(SLOW);
    await editorList.waitFor({ state: 'detached', ...SLOW });
    assert.equal(await transfers.count(), 0);
    await snap(pb, 'editor-home-done');

    // The creator's checklist has the workspace, the folder and the editor ticked off.
    await pa2.getByRole('navigation').getByRole('button', { name: 'Home', exact: true }).click();
    const creatorList = pa2.getByRole('region', { name: 'Get started' });
    await creatorList.waitFor(SLOW);
    for (const label of ['Create your workspace', 'Add your footage folder', 'Invite your editor', 'Your editor joined']) {
      await creatorList.getByRole('listitem').filter({ hasText: label }).filter({ hasText: '(done)' }).waitFor(SLOW);
    }
    // The recovery key was never saved on this PC, so that item waits, with its button.
    const recovery = creatorList.getByRole('listitem').filter({ hasText: 'Save your recovery key' });
    await recovery.getByRole('button', { name: 'Save' }).waitFor();
    assert.equal(await recovery.getByText('(done)').count(), 0);
    assert.equal(await pa2.locator('main button.card', { hasText: 'Transfers' }).count(), 0);
    await snap(pa2, 'creator-home');

    for (const page of [pa2, pb]) assert.equal(await page.getByRole('alert').count(), 0, 'no error shows');

    assert.deepEqual(creator.problems, []);
    assert.deepEqual(creatorAgain.problems, []);
    assert.deepEqual(editor.problems, []);
  });
});
