// The settings view against the real program: every section walked (the open one remembered over
// a reload, and the old "recording" read as the integrations), where downloads go chosen through
// the page, a refused switch, the support report, the folders shared from this PC with their
// cards, and the storage bar of this machine, whose Montaro part grows by a shared fixture's size
// and shrinks again when the share stops. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { createWorkspace, makeFixture, openPage, signUp, skip, startApp, startService, suite, until } from './harness.mjs';

const SLOW = { timeout: 180_000 };
const FIXTURE = { 'A001_C002.mp4': 3 * 1024 * 1024 + 17, 'Voice over.wav': 700 * 1024, 'Notes/Shot list.txt': 'Intro\nKitchen wide\n' };
const FIXTURE_BYTES = 3 * 1024 * 1024 + 17 + 700 * 1024 + 'Intro\nKitchen wide\n'.length;

// Downloads go to another file system, so the bar shows more than one.
const otherDrive = existsSync('/dev/shm') ? mkdtempSync('/dev/shm/montaro-e2e-') : '';

// The page's way of writing a size, for comparing what the bar shows with the core's figures.
function sizeText(bytes) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (Math.abs(value) >= 999.95 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return unit === 0 ? `${value} B` : `${value.toFixed(Math.abs(value) < 9.995 ? 2 : 1)} ${units[unit]}`;
}

// The report's row of the file system holding `path`: the longest mount point before it.
function driveOf(report, path) {
  const holds = (root) => root === '/' || path === root || path.startsWith(`${root}/`);
  return report.filter((d) => holds(d.root)).sort((a, b) => b.root.length - a.root.length)[0];
}

describe('the settings view, section by section, on this machine', { skip: skip || (!otherDrive && 'no /dev/shm') }, () => {
  const setup = suite('settings');
  const snap = (...args) => setup.snap(...args);
  after(() => {
    if (otherDrive) rmSync(otherDrive, { recursive: true, force: true });
  });

  it('walks every section, lists the shares and draws a bar per file system', async () => {
    const { work, browser } = setup;
    const fixture = makeFixture(join(work, 'fixture', 'Kitchen'), FIXTURE);
    const service = await startService(join(work, 'service'));
    const app = await startApp(join(work, 'creator'), service, { profile: 'Studio', folderAnswers: true });
    const { page, problems } = await openPage(browser, app);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(app.url).origin });
    await signUp(page, service, 'cleo@example.com');
    await createWorkspace(page, 'Cleo Cooks', 'Pasta night');

    // Cleo shares the kitchen footage into the project; its file system's Montaro part grows by
    // exactly the fixture's bytes.
    const before = driveOf(await app.ipc('storage'), fixture);
    assert.ok(before, 'the fixture lies on a listed file system');
    app.answerFolder(fixture);
    await page.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    // A shared folder's row and counts are on the place's Folders tab.
    await page.getByRole('tab', { name: /^Folders\b/ }).click();
    await page.locator('.share:not(.muted)', { hasText: 'Kitchen' }).getByText('3 files', { exact: false }).first().waitFor(SLOW);
    const shared = driveOf(await app.ipc('storage'), fixture);
    assert.equal(shared.root, before.root);
    assert.equal(shared.montaro - before.montaro, FIXTURE_BYTES);

    const sections = page.getByRole('navigation', { name: 'Settings sections' });
    const section = (label) => sections.getByRole('button', { name: label, exact: true });
    const openSettings = async () => {
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
    };
    const content = page.locator('.settings .content');
    await openSettings();
    assert.equal(await section('General').getAttribute('aria-current'), 'page');
    await content.getByText(/^Montaro \d+\.\d+\.\d+$/).waitFor();

    // General: downloads go to the other file system, chosen through the page.
    await content.getByText('Not set: only needed when you download from others. Montaro asks the first time.').waitFor();
    const downloads = join(otherDrive, 'Montaro downloads');
    app.answerFolder(downloads);
    await content.getByRole('button', { name: 'Choose a folder…' }).click();
    await content.getByText(/^Saved\. New downloads go here\./).waitFor();
    await content.getByText(downloads, { exact: true }).waitFor();
    await content.getByText(/ free on that drive$/).waitFor();
    // A development profile may not start at log-in: the switch stays off and the core says why.
    const startup = content.getByRole('checkbox', { name: 'Start Montaro when you log in' });
    await content.getByText('Start Montaro when you log in').click();
    await content.getByRole('alert').waitFor();
    assert.equal(await startup.isChecked(), false);
    await snap(page, 'startup-refused');
    await content.getByRole('button', { name: 'Copy report for support' }).click();
    await content.getByRole('button', { name: 'Report copied' }).waitFor();
    assert.ok((await page.evaluate(() => navigator.clipboard.readText())).length > 0, 'the report is on the clipboard');
    await snap(page, 'general');

    // Sharing: the one folder, by its place, with its card.
    await section('Sharing').click();
    const entry = content.locator('.entry', { hasText: 'Kitchen' });
    await entry.getByText('Cleo Cooks › Pasta night').waitFor();
    await entry.getByText(/^All 3 files checked /).waitFor(SLOW);
    await content.getByText(/^\d+ folders?, .*\. Stopping a share never touches your files\.$/).waitFor();
    await snap(page, 'sharing');

    // DaVinci Resolve: the preferences panel, with no Resolve on this machine.
    await section('DaVinci Resolve').click();
    await content.getByRole('heading', { name: 'Preferences', exact: true }).waitFor();
    await content.getByText("Resolve's preferences folder was not found.", { exact: true }).waitFor();
    assert.equal(await content.getByRole('button', { name: "Save this PC's preferences" }).isDisabled(), true);
    assert.equal(await content.getByRole('alert').count(), 0, 'DaVinci Resolve shows no error');
    await snap(page, 'resolve-preferences');

    // The sections of parts this version lacks each say so in one quiet line.
    for (const [label, line] of [
      ['Transcripts', 'Transcripts come in a later version of Montaro.'],
    ]) {
      await section(label).click();
      await content.getByText(line, { exact: true }).waitFor();
      assert.equal(await content.getByRole('alert').count(), 0, `${label} shows no error`);
      await snap(page, `later-${label.toLowerCase().replace(/ /g, '-')}`);
    }

    // Review: what review keeps here; FFmpeg comes from the system here, and nothing was reviewed yet.
    await section('Review').click();
    await content.getByText('to play it with every sound track on its own row.', { exact: false }).waitFor();
    assert.equal(await content.getByText('Track copies on this PC', { exact: false }).count(), 0);
    assert.equal(await content.getByRole('alert').count(), 0, 'Review shows no error');
    await snap(page, 'review');

    // Storage: a bar per file system; the fixture's counts in its Montaro part, downloads on the other.
    await section('Storage').click();
    const home = content.locator('.drive', { hasText: `(${shared.root})` }).first();
    await home.getByText(`Montaro ${sizeText(shared.montaro)}`, { exact: false }).waitFor();
    const shm = content.locator('.drive', { hasText: `(${driveOf(await app.ipc('storage'), downloads).root})` });
    await shm.getByText('· downloads go here').waitFor();
    assert.ok(await content.locator('.drive').count() >= 2, 'at least two file systems');
    await snap(page, 'storage');

    // Advanced: the development profile's server, already in use, and the data folder.
    await section('Advanced').click();
    assert.equal(await content.getByLabel('Montaro server (development profile)').inputValue(), service.url);
    assert.equal(await content.getByRole('button', { name: 'Use this server' }).isDisabled(), true);
    await content.getByText(/^Data folder: /).waitFor();
    await snap(page, 'advanced');

    // The open section survives a reload; an old "recording" opens the integrations.
    await page.reload();
    await openSettings();
    assert.equal(await section('Advanced').getAttribute('aria-current'), 'page');
    await page.evaluate(() => localStorage.setItem('settings-section', 'recording'));
    await page.reload();
    await openSettings();
    assert.equal(await section('Integrations').getAttribute('aria-current'), 'page');
    await snap(page, 'recording-is-integrations');

    // The share card's menu: the history (nothing changed yet), then stopping the share.
    await section('Sharing').click();
    await entry.getByRole('button', { name: `More for ${fixture}` }).click();
    await page.getByRole('menuitem', { name: 'History' }).click();
    await entry.getByText('No file has changed since it was first shared.').waitFor();
    await snap(page, 'share-history');
    await entry.getByRole('button', { name: `More for ${fixture}` }).click();
    await page.getByRole('menuitem', { name: 'Stop sharing…' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Stop sharing this folder?').waitFor();
    await snap(page, 'stop-sharing');
    await dialog.getByRole('button', { name: 'Stop sharing' }).click();
    await entry.waitFor({ state: 'detached', ...SLOW });
    assert.ok(existsSync(join(fixture, 'A001_C002.mp4')), 'the files stay');
    const stopped = await until(async () => {
      const row = driveOf(await app.ipc('storage'), fixture);
      return row.montaro === before.montaro && row;
    }, 'the Montaro part to shrink back');
    await section('Storage').click();
    await home.getByText(`Montaro ${sizeText(stopped.montaro)}`, { exact: false }).waitFor();
    await snap(page, 'storage-after-stop');

    // A narrow window: the section list wraps above the content and the cards stack.
    await section('General').click();
    await page.setViewportSize({ width: 740, height: 760 });
    await content.getByRole('heading', { name: 'Where downloads go' }).waitFor();
    await snap(page, 'narrow');
    // the layout follows the new width on a later frame
    await page.waitForFunction(() => {
      const [list, body] = ['nav[aria-label="Settings sections"]', '.settings .content'].map((s) => document.querySelector(s).getBoundingClientRect());
      return list.bottom <= body.top;
    }, null, { timeout: 5_000 });

    assert.equal(await page.getByRole('alert').count(), 0, 'no error shows at the end');
    assert.deepEqual(problems, []);
  });
});
