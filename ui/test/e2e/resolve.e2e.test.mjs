// A project's Resolve project in turns, all through the page against two real programs: the
// creator walks the set-up guide, the tab notices the library the test makes as Resolve would,
// a blank project is adopted, opened for editing and, once a child playing Resolve edits its
// database and lets go, checked in by itself; the editor's PC shows who has it and the versions.
// Then the editor checks it out, the creator takes it over and discards, and the editor sends a
// new version the file way. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { cleoInvitesEli, skip, startTwoPCs, suite } from './harness.mjs';

const FIXTURE = process.env.MONTARO_PROJECT_FIXTURE ?? '';
const SLOW = { timeout: 180_000 };

// Writes a project database or an exported project file with the tests' own fixture code.
function fixture(...args) {
  const run = spawnSync(FIXTURE, args, { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
}

// Children still holding a database when a step fails, so the run can end.
const editors = [];

// "Resolve" with the project open: a child that holds the database open until told to go, then
// changes it through SQLite and exits.
function resolveEditing(db) {
  const child = spawn('/bin/sh', ['-c', 'exec 3<"$1"; echo ready; read line; sqlite3 "$1" "CREATE TABLE e2e_edit(x); INSERT INTO e2e_edit VALUES (1);"', 'sh', db], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const ready = new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`the child holding ${db} ended (${code})`)));
  });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  editors.push(child);
  return {
    ready,
    async close() {
      child.stdin.end('go\n');
      assert.equal(await ended, 0, 'the edit went in');
    },
  };
}

const sqliteThere = spawnSync('sqlite3', ['-version']).status === 0;

describe("a project's Resolve project, edited in turns from the page", { skip: skip || (!existsSync(FIXTURE) && 'MONTARO_PROJECT_FIXTURE must name the fixture tool') || (!sqliteThere && 'no sqlite3') }, () => {
  const setup = suite('resolve');
  const snap = (...args) => setup.snap(...args);

  it('sets up, opens for editing, checks in by itself, hands over and sends a version', async () => {
    const pages = [];
    const apps = [];
    try {
      await run(pages, apps);
    } catch (failure) {
      // Where each PC stood, in the failure itself: a log may be all there is of the run.
      const report = [];
      for (const [i, page] of pages.entries()) {
        const who = i === 0 ? 'creator' : 'editor';
        await snap(page, `failed-${who}`).catch(() => {});
        const panel = await page.locator('.panel.resolve').innerText({ timeout: 2_000 }).catch((e) => `(${e.message})`);
        const feed = await apps[i]?.ipc('activity_feed').catch((e) => [{ text: e.message }]);
        const lines = (feed ?? []).slice(0, 8).map((entry) => `  ${entry.text ?? JSON.stringify(entry)}`);
        report.push(`${who}'s Resolve tab:\n${panel}\n${who}'s activity, newest first:\n${lines.join('\n')}`);
      }
      failure.message = `${failure.message}\n${report.join('\n')}`;
      for (const child of editors) child.kill();
      throw failure;
    }
  });

  async function run(pages, apps) {
    const { work } = setup;
    // The demo mode: Resolve is never started, the tests play its part.
    const support = join(work, 'resolve-support');
    mkdirSync(support, { recursive: true });
    const pair = await startTwoPCs(setup, {
      fileAnswers: true,
      env: { MONTARO_RESOLVE_SUPPORT: support, MONTARO_CHECKOUT_PERIOD_MS: '500', MONTARO_CHECKOUT_SETTLE_MS: '1000' },
    });
    const { service, a, b, pa, pb } = pair;
    pages.push(pa, pb);
    apps.push(a, b);
    for (const page of [pa, pb]) page.setDefaultTimeout(120_000);
    await cleoInvitesEli(pair, service, work);

    // Cleo's Resolve tab: no library yet, so it offers to set one up, step by step.
    await pa.getByRole('tab', { name: /^Resolve\b/ }).click();
    await pa.getByText('Let Montaro manage this project in Resolve').waitFor();
    const root = join(work, 'creator', 'Montaro', 'Resolve library');
    await pa.getByText(root, { exact: true }).waitFor();
    await snap(pa, 'library-not-set-up');
    await pa.getByRole('button', { name: 'Show me step by step' }).click();
    const guide = pa.getByRole('dialog');
    await guide.getByRole('heading', { name: "Set up Montaro's Resolve library · step 1 of 5" }).waitFor();
    await snap(pa, 'setup-guide-1');
    for (let step = 2; step <= 4; step += 1) await guide.getByRole('button', { name: 'Next' }).click();
    await guide.getByRole('heading', { name: "Set up Montaro's Resolve library · step 4 of 5" }).waitFor();
    await guide.getByText(root, { exact: true }).waitFor();
    await snap(pa, 'setup-guide-4');
    await guide.getByRole('button', { name: 'Next' }).click();
    await guide.getByRole('button', { name: 'Done' }).click();
    await guide.waitFor({ state: 'detached' });

    // Resolve's Project Manager makes the library; the tab notices on its next look.
    const projects = join(root, 'Resolve Projects', 'Users', 'guest', 'Projects');
    mkdirSync(projects, { recursive: true });
    await pa.getByText("Start this project's Resolve project.", { exact: false }).waitFor();
    await snap(pa, 'library-ready');

    // A blank start: the tab waits for Resolve's new project, which the test makes elsewhere
    // and moves in whole, as a finished project; the service adopts and checks it in.
    // The first version goes into Cleo's downloads folder, which she chooses now.
    const downloads = join(work, 'creator', 'Montaro downloads');
    mkdirSync(downloads, { recursive: true });
    await pa.getByRole('button', { name: 'Blank project' }).click();
    await pa.getByRole('dialog').getByText('Where should downloads go?').waitFor();
    a.answerFolder(downloads);
    await pa.getByRole('button', { name: 'Choose a folder…' }).click();
    await pa.getByText('Waiting for the new project in Resolve.').waitFor();
    await pa.getByText("Demo: Resolve wasn't started. Make a new project named “Pasta night” in Montaro's library.").waitFor();
    await snap(pa, 'waiting-for-new-project');
    const made = join(work, 'made-by-resolve', 'Pasta night');
    mkdirSync(made, { recursive: true });
    fixture('db', join(made, 'Project.db'), 'Pasta night');
    renameSync(made, join(projects, 'Pasta night'));
    const copy = join(projects, 'Cleo Cooks', 'Pasta night');
    await pa.getByText('Pasta night v1', { exact: false }).first().waitFor(SLOW);
    assert.ok(existsSync(join(copy, 'Project.db')), 'the new project moved into the workspace folder');
    await snap(pa, 'adopted');

    // Open for editing: the open guide shows once; told not to show again, it stays away.
    // The tab's own button, not the page header's "Open in Resolve" that opens the latest.
    const openButton = pa.locator('.panel.resolve').getByRole('button', { name: /^(Open to edit|Open in Resolve)$/ });
    await openButton.click();
    const openGuide = pa.getByRole('dialog');
    await openGuide.getByRole('heading', { name: 'Open it in Resolve · step 1 of 4' }).waitFor();
    await snap(pa, 'open-guide');
    await openGuide.getByLabel("Don't show this again").check();
    await pa.keyboard.press('Escape');
    await openGuide.waitFor({ state: 'detached' });
    await pa.getByText("Demo: Resolve wasn't started. The project is in Montaro's library at the “Cleo Cooks” folder › “Pasta night”.").waitFor();

    // Eli's PC has no library: the file way, with Cleo shown as the holder.
    await pb.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click(SLOW);
    await pb.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click(SLOW);
    await pb.getByRole('tab', { name: /^Resolve\b/ }).click();
    await pb.getByText('Cleo has it', { exact: true }).waitFor(SLOW);
    await pb.getByText('Pasta night v1', { exact: false }).first().waitFor(SLOW);
    await snap(pb, 'holder-on-the-other-pc');

    // "Resolve" holds the database open, changes it and quits; the service checks it in.
    const resolve = resolveEditing(join(copy, 'Project.db'));
    await resolve.ready;
    await pa.getByText("You're editing it in Resolve.").waitFor(SLOW);
    await snap(pa, 'editing-in-resolve');
    await resolve.close();
    await pa.getByText('Nobody is editing it.').waitFor(SLOW);
    await pa.getByText('Pasta night v2', { exact: false }).first().waitFor();
    await snap(pa, 'checked-in-by-itself');
    await pb.getByText('Nobody has it checked out.').waitFor(SLOW);
    await pb.getByText('Pasta night v2', { exact: false }).first().waitFor(SLOW);
    await snap(pb, 'version-list');

    // Eli checks it out; Cleo, the creator, takes it over and then discards her copy.
    await pb.getByRole('button', { name: 'Check out' }).click();
    await pb.getByText('You have it', { exact: true }).waitFor();
    await pa.getByText('Eli is editing it', { exact: true }).waitFor(SLOW);
    await snap(pa, 'held-by-the-editor');
    await pa.getByRole('button', { name: 'Take it over…' }).click();
    const ask = pa.getByRole('dialog');
    await ask.getByText('Take the project from Eli?').waitFor();
    await snap(pa, 'take-over-confirm');
    await ask.getByRole('button', { name: 'Take it over' }).click();
    await pa.getByText('You have it now. Open it to edit.').waitFor();
    await pa.getByText('Checked out to you', { exact: true }).waitFor();
    await snap(pa, 'taken-over');
    await pa.getByRole('button', { name: 'Discard my changes…' }).click();
    await ask.getByText('Discard your changes?').waitFor();
    await ask.getByRole('button', { name: 'Discard and give back' }).click();
    await pa.getByText("Discarded and given back. Your copy is kept aside in Montaro's library folder.").waitFor();
    await pa.getByText('Nobody is editing it.').waitFor();
    const previous = join(root, '.montaro', 'previous');
    assert.ok(existsSync(previous) && readdirSync(previous).length > 0, 'the copy is set aside');
    await snap(pa, 'discarded');

    // The file way's new version: Eli checks it out again and sends an exported project file.
    await pb.getByText('Nobody has it checked out.').waitFor(SLOW);
    await pb.getByRole('button', { name: 'Check out' }).click();
    await pb.getByText('You have it', { exact: true }).waitFor();
    const exported = join(work, 'exports', 'Pasta night cut.drp');
    mkdirSync(join(work, 'exports'), { recursive: true });
    fixture('drp', exported);
    b.answerFile(exported);
    await pb.getByRole('button', { name: 'Send a new version…' }).click();
    await pb.getByText(/^Sent version \d+: .*\. Handed back once it's listed for everyone\./).waitFor(SLOW);
    await snap(pb, 'sent-a-version');
    await pa.getByText('project file', { exact: true }).first().waitFor(SLOW);
    await pb.getByText('Nobody has it checked out.').waitFor(SLOW);
    await snap(pa, 'project-file-listed');

    for (const page of [pa, pb]) assert.equal(await page.getByRole('alert').count(), 0, 'no error shows');
  }
});
