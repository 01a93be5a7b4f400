// Rights and the account, walked again through the page: a creator and an editor on PCs of their
// own, the stand-in service and the built page in Chromium. A role changes nobody's rights until
// it is given, and then the editor's page says why a folder isn't offered; a download started
// anyway is refused at once for its real reason, on both PCs. Role edits are told one entry each;
// a folder shared into a second project says so; a recovery key made on request shows at once; a
// program without a display says what it can't do. Then sign-in locked by wrong codes, and
// `--help`. Screenshots of each case are kept.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import {
  cleoInvitesEli,
  confirmRecoveryKey,
  digests,
  downloaded,
  makeFixture,
  openPage,
  sendEmailCode,
  skip,
  startApp,
  startService,
  startTwoPCs,
  suite,
  until,
} from './harness.mjs';

// Key rounds, the change feed, access syncs and fetches between two PCs take their time under load.
const SLOW = { timeout: 150_000 };
// What the page shows straight from its own state or one command's answer.
const SOON = { timeout: 20_000 };

// Cleo has set no name, so the sentence names her role rather than a guess from her address.
const DENIED = "Your access here doesn't include downloading. The workspace's creator can allow it on the workspace page, under People and access.";
const REFUSED = 'The other PC refused this download: you are not allowed on this folder.';
const NO_DISPLAY = "Montaro runs here without a display, so it can't open a file manager window.";

// A 1×1 PNG, for the picture.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

describe('rights and the account, walked again through the page', { skip }, () => {
  const setup = suite('rights');
  const snap = (...args) => setup.snap(...args);

  // A sidebar entry by its name; counts may follow it ("Transfers 3").
  const go = (page, where) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${where}\\b`) }).first().click();
  const homeRow = (page, folder) => page.locator('main .line:not(.entry)', { hasText: folder });
  const downloadRow = (page, folder) => page.locator('[aria-label="Downloads"] .item', { hasText: folder });

  it('changes rights only by a given role, says why on the editor\'s page and refuses for the real reason', async (t) => {
    const { work } = setup;
    const day1 = makeFixture(join(work, 'fixture', 'Day 1 footage'));
    const day2 = makeFixture(join(work, 'fixture', 'Day 2 footage'), { 'B001_C001.mp4': 2 * 1024 * 1024 + 5 });
    const pair = await startTwoPCs(setup);
    const { service, a, b, creator, editor, pa, pb } = pair;
    try {
      const workspace = await cleoInvitesEli(pair, service, work);

      const openWorkspace = async (page) => {
        await page.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
        await page.getByRole('heading', { name: 'Cleo Cooks', exact: true }).first().waitFor();
      };
      // The workspace opens first where the sidebar keeps its projects folded.
      const openProject = async (page) => {
        const entry = page.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first();
        if (!(await entry.isVisible())) await openWorkspace(page);
        await entry.click();
        await page.getByRole('heading', { name: 'Pasta night' }).waitFor();
      };
      const roles = pa.locator('details.rules');
      const openRoles = async () => {
        await openWorkspace(pa);
        await roles.waitFor();
        if ((await roles.getAttribute('open')) === null) await roles.getByText('Advanced: roles and rules per level').click();
        await roles.getByRole('button', { name: 'Add a role' }).waitFor();
      };
      const eliSummary = pa.locator('#who-sees li', { hasText: 'eli@example.com' });
      // The rules grid's answer for Eli at the shown level: "yes" or "not here", per permission.
      const eliHas = async (permission) => {
        const cell = roles.locator('td.mid', { has: pa.getByRole('button', { name: `eli@example.com, ${permission}: `, exact: false }) });
        return (await cell.locator('.result').innerText()).trim();
      };

      // The creator adds a role and takes Download out of it; it is given to nobody yet, so Eli,
      // without a role, keeps every right the summary and the grid say.
      await openRoles();
      await roles.getByRole('button', { name: 'Add a role' }).click();
      const newName = roles.getByLabel('Role name').last();
      await until(async () => (await newName.inputValue()) === 'New role', 'the new role');
      await newName.fill('Viewer');
      await newName.press('Enter');
      await roles.getByLabel('Viewer: Download').waitFor();
      await roles.getByLabel('Viewer: Download').uncheck();
      await until(async () => !(await roles.getByLabel('Viewer: Download').isChecked()), 'Download to leave the role');
      const eliRole = roles.getByLabel('Role of eli@example.com');
      assert.equal(await eliRole.locator('option:checked').textContent(), 'No role');
      await until(async () => (await eliHas('Download')) === 'yes', 'Eli to keep Download in the grid', SOON.timeout);
      assert.equal(await eliHas('View'), 'yes');
      assert.match(await eliSummary.innerText(), /Sees the whole workspace\b/);
      assert.doesNotMatch(await eliSummary.innerText(), /except/);
      await eliSummary.scrollIntoViewIfNeeded();
      await snap(pa, 'creator-role-given-to-nobody-summary');
      await roles.locator('.rules-table').scrollIntoViewIfNeeded();
      await snap(pa, 'creator-role-given-to-nobody-grid');

      // The creator shares Day 1; Eli, still without a role, is offered it and downloads it whole.
      await openProject(pa);
      a.answerFolder(day1);
      await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
      // A shared folder's row and counts are on the place's Folders tab.
      await pa.getByRole('tab', { name: /^Folders\b/ }).click();
      await pa.locator('.share:not(.muted)', { hasText: 'Day 1 footage' }).waitFor(SLOW);
      await go(pb, 'Home');
      const day1Start = homeRow(pb, 'Day 1 footage').getByRole('button', { name: 'Download', exact: true });
      await day1Start.waitFor(SLOW);
      await snap(pb, 'editor-no-role-offered-download');
      await day1Start.click();
      await pb.getByRole('dialog').getByRole('button', { name: 'Download', exact: true }).click();
      await go(pb, 'Transfers');
      await downloadRow(pb, 'Day 1 footage').getByText('Verified').waitFor(SLOW);
      const [first] = await b.ipc('list_pulls');
      // The download's staging folder goes a moment after it is verified.
      assert.deepEqual(await downloaded(first.dest), digests(day1));
      await snap(pb, 'editor-no-role-downloaded');

      // Day 2 is shared; Eli opens its Download question just before the creator gives the role.
      a.answerFolder(day2);
      await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
      // A shared folder's row and counts are on the place's Folders tab.
      await pa.getByRole('tab', { name: /^Folders\b/ }).click();
      await pa.locator('.share:not(.muted)', { hasText: 'Day 2 footage' }).waitFor(SLOW);
      await go(pb, 'Home');
      const day2Row = homeRow(pb, 'Day 2 footage');
      await day2Row.getByRole('button', { name: 'Download', exact: true }).click(SLOW);
      const question = pb.getByRole('dialog');
      await question.getByRole('heading', { name: 'Download Day 2 footage?' }).waitFor();

      await openRoles();
      await eliRole.selectOption({ label: 'Viewer' });
      await until(async () => (await eliRole.locator('option:checked').textContent()) === 'Viewer', 'Eli in the role');
      await until(async () => (await eliHas('Download')) === 'not here', 'the grid to take Download from Eli', SOON.timeout);
      assert.equal(await eliHas('View'), 'yes');
      // The summary tells what Eli sees, which the role still allows.
      assert.match(await eliSummary.innerText(), /Sees the whole workspace\b/);
      await roles.locator('.rules-table').scrollIntoViewIfNeeded();
      await snap(pa, 'creator-role-given');

      // Eli's Home, behind the open question, learns it and says why instead of offering Download.
      await day2Row.getByText(DENIED).waitFor(SLOW);
      await snap(pb, 'editor-question-open-while-access-changed');
      // Answered anyway, the download is refused at once, for the real reason.
      await question.getByRole('button', { name: 'Download', exact: true }).click();
      await go(pb, 'Transfers');
      const refused = downloadRow(pb, 'Day 2 footage');
      await refused.getByText(REFUSED, { exact: false }).waitFor(SOON);
      assert.equal(await refused.getByText('has not caught up', { exact: false }).count(), 0);
      await snap(pb, 'editor-download-refused');

      // Home and the project's folders say why and offer no Download on that folder.
      await go(pb, 'Home');
      await day2Row.getByText(DENIED).waitFor();
      assert.equal(await day2Row.getByRole('button', { name: 'Download', exact: true }).count(), 0);
      await snap(pb, 'editor-home-not-allowed');
      await openProject(pb);
      await pb.getByRole('tab', { name: /^Folders\b/ }).click();
      const day2Share = pb.locator('.share:not(.muted)', { hasText: 'Day 2 footage' });
      await day2Share.getByText(DENIED).waitFor(SLOW);
      assert.equal(await day2Share.getByRole('button', { name: 'Download', exact: true }).count(), 0);
      await snap(pb, 'editor-project-not-allowed');

      // The creator's activity names the refusal's real reason, and each role edit once, with what
      // it changed.
      await openWorkspace(pa);
      const show = pa.getByRole('button', { name: 'Show activity' });
      if (await show.isVisible()) await show.click();
      const panel = pa.getByRole('complementary', { name: 'Activity' });
      await panel.getByText('Blocked a download by Eli: not allowed on that folder', { exact: true }).first().waitFor(SLOW);
      assert.equal(await panel.getByText(/not in this workspace/).count(), 0);
      // Eli's own entry of the same refusal doesn't read as if Eli refused.
      await panel.getByText('Eli was refused all of Day 2 footage (1 file) by the sharing PC', { exact: true }).waitFor();
      assert.equal(await panel.getByText(/^Eli refused\b/).count(), 0);
      for (const text of [
        'Added the role New role with View, Download',
        'Renamed the role New role to Viewer',
        'Changed the role Viewer: Download not allowed',
      ]) assert.equal(await panel.getByText(text, { exact: true }).count(), 1, text);
      assert.equal(await panel.getByText(/^Changed the role New role/).count(), 0);
      await snap(pa, 'creator-activity');

      // A rule on one level is told with whose it is, where and what it changed.
      const pasta = (await a.ipc('workspace_tree', { workspace: workspace.id })).projects.find((p) => p.name === 'Pasta night');
      await openRoles();
      await roles.getByLabel('Level').selectOption(`project:${pasta.id}`);
      await roles.getByRole('button', { name: 'eli@example.com, Download: inherited' }).click();
      await roles.getByRole('button', { name: 'eli@example.com, Download: allow' }).waitFor();
      const ruleEntry = panel.getByText('Changed permissions of Eli on the project Pasta night: Download allowed', { exact: true });
      await ruleEntry.waitFor(SLOW);
      assert.equal(await ruleEntry.count(), 1);
      assert.equal(await panel.getByText(/^Changed permissions$/).count(), 0);
      await snap(pa, 'creator-activity-rule');

      // The same folder added to a second project: the page says where else it is shared.
      await openWorkspace(pa);
      await pa.getByRole('button', { name: 'New project', exact: true }).click();
      await pa.getByLabel('Project name').fill('Taco night');
      await pa.getByRole('button', { name: 'Add project' }).click();
      // The new project opens by itself.
      await pa.getByRole('heading', { name: 'Taco night' }).waitFor(SLOW);
      a.answerFolder(day1);
      await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
      await pa.getByText('Day 1 footage is also shared in the project Pasta night. An editor who can see both places downloads its files once for each.').waitFor(SLOW);
      // The shared folder's own row, not the "Adding …" line it may still stand beside.
      // A shared folder's row and counts are on the place's Folders tab.
      await pa.getByRole('tab', { name: /^Folders\b/ }).click();
      await pa.locator('.share:not(.muted)', { hasText: 'Day 1 footage' }).waitFor(SLOW);
      await snap(pa, 'creator-also-shared');

      // Without a display, opening the folder in the file manager says why it can't.
      await pa.getByRole('button', { name: 'Open in File Manager' }).first().click();
      await pa.getByText(NO_DISPLAY).waitFor(SOON);
      await snap(pa, 'creator-no-file-manager');
      // A browser tab has no window buttons of Montaro's.
      for (const name of ['Minimise', 'Maximise', 'Close']) {
        assert.equal(await pa.getByRole('button', { name, exact: true }).count(), 0, `a ${name} button shows`);
      }

      // A new recovery key made from the account view shows at once.
      await pa.getByRole('button', { name: 'Account', exact: true }).click();
      await pa.getByRole('heading', { name: 'Account', exact: true }).waitFor();
      const encryption = pa.locator('.panel.encryption');
      await encryption.getByRole('button', { name: 'Make a new recovery key…' }).click();
      await pa.getByRole('dialog').getByText('Montaro shows the new one once', { exact: false }).waitFor();
      await snap(pa, 'creator-new-key-question');
      await pa.getByRole('dialog').getByRole('button', { name: 'Make a new one' }).click();
      await pa.getByRole('heading', { name: 'Save your recovery key' }).waitFor(SOON);
      await snap(pa, 'creator-new-key-shown');
      const key = await confirmRecoveryKey(pa, SOON);
      assert.match(key, /^[A-Z0-9]{4}(-[A-Z0-9]{4})+$/);

      // Closing the main window, with the request a window's Close button sends, doesn't send the
      // user looking for a tray.
      await pa.evaluate(async () => {
        const reply = await fetch(`${location.pathname}ipc/shell:window.close`, {
          method: 'POST', headers: { 'Content-Type': 'application/json', 'Montaro-Window': 'main' }, body: '{}',
        });
        if (!reply.ok) throw new Error(`close: ${reply.status}`);
      });
      const note = pa.getByRole('dialog');
      await note.getByRole('heading', { name: 'Montaro keeps running' }).waitFor(SOON);
      assert.match(await note.innerText(), /There's no tray icon here/);
      assert.doesNotMatch(await note.innerText(), /in the tray/);
      await snap(pa, 'creator-close-without-tray');
      await note.getByRole('button', { name: 'Got it' }).click();

      // "Add a picture…" asks the browser for a file, which a tab can give; the service keeps the
      // picture the page made of it.
      await pa.getByRole('button', { name: 'Account', exact: true }).click();
      const picture = join(work, 'me.png');
      writeFileSync(picture, PIXEL);
      const [chooser] = await Promise.all([
        pa.waitForEvent('filechooser', SOON),
        pa.getByRole('button', { name: 'Add a picture…' }).click(),
      ]);
      await chooser.setFiles(picture);
      await pa.getByRole('status').getByText('Picture saved.').waitFor(SOON);
      await snap(pa, 'creator-picture');
      await go(pa, 'Home');

      for (const page of [pa, pb]) assert.equal(await page.getByRole('alert').count(), 0, 'no error shows');
      assert.deepEqual([...creator.problems, ...editor.problems], []);
    } catch (error) {
      // Where each page stood when it failed, for whoever reads the run.
      for (const [page, who] of [[pa, 'creator'], [pb, 'editor']]) await snap(page, `${who}-at-failure`).catch(() => {});
      throw error;
    }
  });

  it('locks sign-in after five wrong codes, says for how long, and mails nothing meanwhile', async () => {
    const { work, browser } = setup;
    const data = join(work, 'service-lock');
    const service = await startService(data);
    const app = await startApp(join(work, 'locked'), service);
    const { page, problems } = await openPage(browser, app);
    const email = 'nina@example.com';
    const mailed = () => service.codes(email).length;
    try {
      // The page's own clock, so the wait before "Send a new code" passes without waiting for it.
      await page.clock.install();
      await sendEmailCode(page, email);
      const right = service.lastCode(email);
      const wrong = right === '000000' ? '111111' : '000000';
      const field = page.getByLabel(/Enter the 6-digit code/);
      const alert = page.getByRole('alert');
      // Each try ends when the page empties the field again for the next one.
      const tryCode = async (typed) => {
        await field.fill(typed);
        await until(async () => (await field.isEnabled()) && (await field.inputValue()) === '', 'the code to be checked', SOON.timeout);
      };
      for (let i = 1; i < 5; i++) {
        await tryCode(wrong);
        await alert.getByText('That code is wrong or has expired.', { exact: false }).waitFor();
      }
      await tryCode(wrong);
      // The lock has just begun: its 15 minutes, rounded up by the service, are all still to run.
      const lock = page.getByRole('status').filter({ hasText: /^Too many wrong codes\./ });
      await lock.waitFor();
      assert.equal(await lock.innerText(), 'Too many wrong codes. You can ask for a new code in 15 minutes.');
      await snap(page, 'signin-locked');

      // During the lock nothing can ask for a new code, and the minutes count down on the page's
      // clock.
      const before = mailed();
      await page.clock.runFor(61_000);
      await lock.getByText('in 14 minutes.', { exact: false }).waitFor(SOON);
      assert.equal(await page.getByRole('button', { name: 'Send a new code', exact: true }).isDisabled(), true);
      await page.getByRole('button', { name: 'Use another email' }).click();
      assert.equal(await page.getByRole('button', { name: 'Continue' }).isDisabled(), true);
      assert.equal(mailed(), before, 'a code was mailed during the lock');
      await snap(page, 'signin-resend-while-locked');
      assert.equal((await app.ipc('account_status')).signedIn, false);
      assert.deepEqual(problems, []);
    } catch (error) {
      await snap(page, 'signin-at-failure').catch(() => {});
      throw error;
    }
    await page.context().close();
    await app.stop();
  });

  it('prints its options for --help, ends, and makes nothing in the home folder', async () => {
    const home = join(setup.work, 'help-home');
    mkdirSync(home, { recursive: true });
    const env = { ...process.env, HOME: home };
    for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME', 'MONTARO_PROFILE', 'DISPLAY', 'WAYLAND_DISPLAY']) {
      delete env[name];
    }
    const child = spawn(process.env.MONTARO_APP, ['--help'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => (out += chunk));
    child.stderr.resume();
    const code = await new Promise((resolve) => child.once('exit', resolve));
    assert.equal(code, 0);
    for (const option of ['--help', '--headless']) assert.ok(out.includes(option), `--help doesn't list ${option}:\n${out}`);
    assert.deepEqual(readdirSync(home, { recursive: true }), []);
  });
});
