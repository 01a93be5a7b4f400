// Notes, the board and review notes through the page against two real programs: the creator
// keeps notes on a clip (with and without a time, a time changed, one done, one deleted, one sent
// to the board), works the board and both notes views; the editor, who has the clip too, leaves
// review notes on it, and each sees the other's in the review window, where the creator writes at
// the playhead, flags her note and jumps between notes. The creator saves the clip's markers for
// Resolve through the folder chooser. Given a role without the Notes permission, the editor's
// note, card and review note are refused with the core's sentence. Screenshots of each step.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { cleoInvitesEli, makeFixture, openPage, skip, snapWhole, startTwoPCs, suite, until } from './harness.mjs';

const SLOW = { timeout: 180_000 };
const NO_NOTES = "You don't have the Notes permission here, so nothing was changed.";
// View, Download, Upload and Check-out: everything but Notes.
const ALL_BUT_NOTES = 1 | 2 | 4 | 16;
const CLIP = 'A001_C002.mp4';

describe('notes, the board and review notes on two PCs', { skip }, () => {
  const setup = suite('notes');
  const snap = (...args) => setup.snap(...args);

  it('keeps notes and cards, shares review notes, saves markers and refuses a viewer', async () => {
    const { work } = setup;
    const fixture = makeFixture(join(work, 'fixture', 'Kitchen'), { [CLIP]: 512 * 1024, 'Voice over.wav': 200 * 1024 });
    const pair = await startTwoPCs(setup);
    const { service, a, b, pa, pb } = pair;
    for (const page of [pa, pb]) page.setDefaultTimeout(120_000);
    const workspace = await cleoInvitesEli(pair, service, work);
    // A member holds no Notes permission until a role gives it: Eli gets one with every bit.
    const eli = (await a.ipc('list_members', { workspace: workspace.id })).find((m) => m.user.email === 'eli@example.com');
    const giveEli = async (name, perms) => {
      const role = await a.ipc('save_role', { workspace: workspace.id, id: null, name, perms });
      await a.ipc('set_member_role', { workspace: workspace.id, userId: eli.user.id, roleId: role.id });
    };
    await giveEli('Editor', ALL_BUT_NOTES | 8);

    // Cleo shares the footage; Eli downloads the clip, so both can review it.
    a.answerFolder(fixture);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    const itemOf = (page, name) => page.getByRole('main').getByRole('option', { name, exact: true });
    await itemOf(pa, CLIP).waitFor(SLOW);
    await pb.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
    await pb.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click();
    await itemOf(pb, CLIP).waitFor(SLOW);
    await itemOf(pb, CLIP).click();
    const detailsB = pb.getByRole('main').getByRole('region', { name: 'File details' });
    await detailsB.getByRole('button', { name: /^Download \(/ }).click();

    // Cleo's notes on the clip.
    await itemOf(pa, CLIP).click();
    const notes = pa.getByRole('main').getByRole('region', { name: 'Notes', exact: true });
    const noteRow = (text) => notes.locator('li.note', { hasText: text });
    const header = notes.locator('.head .muted');
    const addNote = async (text, time = '') => {
      await notes.getByLabel('Note', { exact: true }).fill(text);
      if (time) await notes.getByLabel('Time (optional)').fill(time);
      await notes.getByRole('button', { name: 'Add', exact: true }).click();
      await noteRow(text).waitFor();
    };
    await addNote('Whole clip runs warm');
    assert.equal(await noteRow('Whole clip runs warm').getByRole('button', { name: 'Add time' }).count(), 1);
    await notes.getByLabel('Note', { exact: true }).fill('Too dark here');
    await notes.getByLabel('Time (optional)').fill('0:05');
    await notes.getByText('With a time, the note also becomes a marker for Resolve.').waitFor();
    await snapWhole(snap, pa, 'note-with-a-time-typed');
    await notes.getByRole('button', { name: 'Add', exact: true }).click();
    await noteRow('Too dark here').getByRole('button', { name: '0:05', exact: true }).waitFor();
    assert.equal(await header.innerText(), '2 open');

    // A time changed, and one given to the note without.
    await noteRow('Too dark here').getByRole('button', { name: '0:05', exact: true }).click();
    await notes.getByLabel('Time in the clip').fill('0:07');
    await notes.getByLabel('Time in the clip').press('Enter');
    await noteRow('Too dark here').getByRole('button', { name: '0:07', exact: true }).waitFor();
    await noteRow('Whole clip runs warm').getByRole('button', { name: 'Add time' }).click();
    await notes.getByLabel('Time in the clip').fill('0:12');
    await snapWhole(snap, pa, 'note-time-editing');
    await notes.getByRole('button', { name: 'Save', exact: true }).click();
    await noteRow('Whole clip runs warm').getByRole('button', { name: '0:12', exact: true }).waitFor();

    // One done, hidden until asked for; one deleted.
    await addNote('Cut the cough');
    await noteRow('Cut the cough').getByRole('checkbox', { name: 'Mark as done' }).click();
    await notes.getByRole('button', { name: 'Show 1 done' }).waitFor();
    assert.equal(await noteRow('Cut the cough').count(), 0);
    assert.equal(await header.innerText(), '2 open · 1 done');
    await notes.getByRole('button', { name: 'Show 1 done' }).click();
    await noteRow('Cut the cough').getByRole('checkbox', { name: 'Mark as not done' }).waitFor();
    await snapWhole(snap, pa, 'notes-with-done-shown');
    await notes.getByRole('button', { name: 'Hide done' }).click();
    await addNote('Typo, ignore');
    await noteRow('Typo, ignore').getByRole('button', { name: 'Delete' }).click();
    const dialog = pa.getByRole('dialog');
    await dialog.getByText('Delete this note?').waitFor();
    await snap(pa, 'delete-note-asked');
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.waitFor({ state: 'detached' });
    await noteRow('Typo, ignore').waitFor({ state: 'detached' });
    await noteRow('Too dark here').getByRole('button', { name: 'To board' }).click();
    await notes.getByRole('status').getByText('Added to the board.').waitFor();
    await snapWhole(snap, pa, 'notes-list');

    // The Notes tab: the open notes by file, then the board.
    await pa.getByRole('tab', { name: /^Notes\b/ }).click();
    const drawer = pa.getByRole('main');
    const group = drawer.getByRole('region', { name: CLIP });
    await group.getByText('Too dark here').waitFor();
    await group.getByText('Whole clip runs warm').waitFor();
    assert.equal(await group.getByText('Cut the cough').count(), 0, 'a done note is not open');
    await snap(pa, 'notes-by-file');
    await drawer.getByRole('button', { name: 'Board', exact: true }).click();
    const column = (name) => drawer.getByRole('region', { name, exact: true });
    const card = (name, title) => column(name).locator('li.card', { hasText: title });
    await card('To do', `Too dark here (${CLIP} at 0:07)`).waitFor();
    await drawer.getByLabel('New card').fill('Grade reel 2');
    await drawer.getByLabel('New card').press('Enter');
    await card('To do', 'Grade reel 2').waitFor();
    await snap(pa, 'board-card-added');
    await card('To do', 'Grade reel 2').getByRole('button', { name: 'Move to Doing' }).click();
    await card('Doing', 'Grade reel 2').waitFor();
    await card('Doing', 'Grade reel 2').getByRole('button', { name: 'Move to Done' }).click();
    await card('Done', 'Grade reel 2').waitFor();
    await snap(pa, 'board-card-moved');
    await card('Done', 'Grade reel 2').getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await card('Done', 'Grade reel 2').waitFor({ state: 'detached' });
    await column('Done').getByText('Nothing here.').waitFor();
    await snap(pa, 'board-card-deleted');
    // A row of the list view opens its file on the Files tab.
    await drawer.getByRole('button', { name: 'List', exact: true }).click();
    await group.getByText('Too dark here').click();
    await noteRow('Too dark here').waitFor();

    // Eli's review notes on his copy, saved the way his review window saves them.
    await detailsB.getByText('On this PC', { exact: true }).waitFor(SLOW);
    await itemOf(pb, CLIP).click({ button: 'right' });
    await pb.getByRole('menuitem', { name: /^Review/ }).click();
    const eliClip = await until(() => b.ipc('review_session'), "Eli's review session");
    assert.equal(eliClip.name, CLIP);
    // Ids as the window makes them: the time made in base 36, a dash and six more.
    // Fixed ids and creation times: the notes differ by their moment, so nothing reads the clock.
    const eliNote = (atMs, text) => ({ id: `eli-${atMs}`, atMs, text, marked: false, shown: null, createdMs: 1_700_000_000_000 + atMs });
    // As the window does, his log is read first: nothing is saved over notes not yet seen.
    assert.deepEqual((await b.ipc('review_notes')).mine.notes, []);
    await b.ipc('review_save_notes', {
      doc: eliClip.doc, path: eliClip.path, notes: [eliNote(12_000, 'Music drops out'), eliNote(5_000, 'Pan goes soft')], added: 2,
    });

    // Cleo opens the clip for review from the files browser; her window lists Eli's notes in
    // time order, writes at the playhead, flags and jumps.
    await itemOf(pa, CLIP).click({ button: 'right' });
    await pa.getByRole('menuitem', { name: /^Review/ }).click();
    const { page: ra, problems: reviewProblems } = await openPage(setup.browser, a, '#review');
    ra.setDefaultTimeout(120_000);
    await ra.locator('.clip .name').getByText(CLIP, { exact: true }).waitFor();
    const pane = ra.getByRole('region', { name: 'Notes' });
    const rows = pane.getByRole('listitem');
    await rows.filter({ hasText: 'Music drops out · Eli' }).waitFor();
    assert.deepEqual(await rows.locator('.words').allInnerTexts(), ['Pan goes soft', 'Music drops out']);
    const playhead = ra.getByLabel('Playhead');
    assert.equal(await playhead.innerText(), '0:00:00');
    await rows.filter({ hasText: 'Music drops out' }).getByRole('button', { name: '0:00:12' }).click();
    await until(async () => (await playhead.innerText()) === '0:00:12', 'the playhead at the note');
    await ra.keyboard.press('t');
    await pane.getByText('At 0:00:12').waitFor();
    await pane.getByLabel('Write a note').pressSequentially('Logo too small');
    await snap(ra, 'review-writing-at-the-playhead');
    await pane.getByLabel('Write a note').press('Enter');
    const own = rows.filter({ hasText: 'Logo too small' });
    await own.waitFor();
    await pane.getByRole('status').getByText('Saved', { exact: true }).waitFor();
    await ra.keyboard.press('m');
    await until(async () => /\bmarked\b/.test(await own.getAttribute('class')), 'the note to be flagged');
    await until(async () => (await a.ipc('review_notes')).mine.notes.some((n) => n.text === 'Logo too small' && n.marked), 'the flag to be saved');
    assert.deepEqual(await rows.locator('.words').allInnerTexts(), ['Pan goes soft', 'Music drops out', 'Logo too small']);
    await snap(ra, 'review-flagged');
    await ra.keyboard.press('Shift+ArrowUp');
    await until(async () => (await playhead.innerText()) === '0:00:05', 'the jump to the note before');
    await pane.getByLabel('Search notes').fill('logo');
    await until(async () => (await rows.count()) === 1, 'the search to leave one note');
    assert.deepEqual(await rows.locator('.words').allInnerTexts(), ['Logo too small']);
    await snap(ra, 'review-searched');
    await pane.getByLabel('Search notes').fill('');

    // Eli's review window shows Cleo's note beside his own.
    const { page: rb, problems: eliProblems } = await openPage(setup.browser, b, '#review');
    rb.setDefaultTimeout(120_000);
    const paneB = rb.getByRole('region', { name: 'Notes' });
    await paneB.getByRole('listitem').filter({ hasText: 'Logo too small · Cleo' }).waitFor();
    assert.deepEqual(await paneB.getByRole('listitem').locator('.words').allInnerTexts(), ['Pan goes soft', 'Music drops out', 'Logo too small']);
    await snap(rb, 'review-other-person');

    // The clip's markers for Resolve: two timed notes and three review notes, through the folder
    // chooser; the flagged review note is red.
    await itemOf(pa, 'Voice over.wav').click();
    await itemOf(pa, CLIP).click();
    await notes.getByText(/^3 review notes \((Eli 2, Cleo 1|Cleo 1, Eli 2)\)/).waitFor();
    await notes.getByRole('button', { name: 'Markers for Resolve…' }).click();
    const exportRow = notes.getByRole('group', { name: 'Marker file' });
    await exportRow.getByLabel('Timeline frame rate').selectOption('25');
    await exportRow.getByLabel('Review notes').selectOption('all');
    await snapWhole(snap, pa, 'markers-asked');
    const markersDir = join(work, 'markers');
    mkdirSync(markersDir, { recursive: true });
    a.answerFolder(markersDir);
    await exportRow.getByRole('button', { name: 'Save marker file…' }).click();
    const saved = notes.getByRole('status').getByText(/^Saved 5 markers to /);
    await saved.waitFor();
    const edl = (await saved.innerText()).match(/^Saved 5 markers to (.+\.edl)\. In Resolve/)?.[1];
    assert.ok(edl && edl.startsWith(markersDir), `the file is in the chosen folder: ${edl}`);
    assert.ok(existsSync(edl), `${edl} was written`);
    const text = readFileSync(edl, 'utf8');
    assert.equal(text.match(/^\d{3} {2}001 /gm)?.length, 5, text);
    assert.match(text, /^Logo too small \(cleo\) \|C:ResolveColorRed /m);
    assert.doesNotMatch(text, /Cut the cough/);
    await snapWhole(snap, pa, 'markers-saved');
    await notes.getByRole('button', { name: 'Open in Review' }).click();
    assert.equal((await a.ipc('review_session')).name, CLIP);

    // Eli, given a role without the Notes permission, is refused everywhere by his own PC.
    await giveEli('Viewer', ALL_BUT_NOTES);
    await itemOf(pb, 'Voice over.wav').click();
    await itemOf(pb, CLIP).click();
    const notesB = pb.getByRole('main').getByRole('region', { name: 'Notes', exact: true });
    await notesB.locator('li.note', { hasText: 'Too dark here' }).waitFor();
    await notesB.getByLabel('Note', { exact: true }).fill('Can I add this?');
    await notesB.getByRole('button', { name: 'Add', exact: true }).click();
    await notesB.getByRole('alert').getByText(NO_NOTES, { exact: true }).waitFor();
    assert.equal(await notesB.locator('li.note', { hasText: 'Can I add this?' }).count(), 0);
    await snapWhole(snap, pb, 'viewer-note-refused');
    // A tick that was refused doesn't stay ticked.
    await notesB.getByLabel('Note', { exact: true }).fill('');
    const tickB = notesB.locator('li.note', { hasText: 'Too dark here' }).getByRole('checkbox', { name: 'Mark as done' });
    await tickB.click();
    // Ticked by the click itself, it is put back once the refusal is in.
    await until(async () => !(await tickB.isChecked()) && !(await tickB.isDisabled()), 'the refused tick to be put back');
    await notesB.getByRole('alert').getByText(NO_NOTES, { exact: true }).waitFor();
    await pb.getByRole('tab', { name: /^Notes\b/ }).click();
    await pb.getByRole('main').getByRole('button', { name: 'Board', exact: true }).click();
    await pb.getByRole('main').getByLabel('New card').fill('Sneaky card');
    await pb.getByRole('main').getByLabel('New card').press('Enter');
    await pb.getByRole('main').getByRole('alert').getByText(NO_NOTES, { exact: true }).waitFor();
    assert.equal(await pb.getByRole('main').getByLabel('New card').inputValue(), 'Sneaky card', 'the refused card is kept to try again');
    await snap(pb, 'viewer-card-refused');
    const cardB = pb.getByRole('main').getByRole('region', { name: 'To do', exact: true }).locator('li.card', { hasText: 'Too dark here' });
    await cardB.getByRole('button', { name: 'Move to Doing' }).click();
    await until(async () => !(await cardB.getByRole('button', { name: 'Move to Doing' }).isDisabled()), 'the refused move to settle');
    await pb.getByRole('main').getByRole('alert').getByText(NO_NOTES, { exact: true }).waitFor();
    assert.equal(await pb.getByRole('main').getByRole('region', { name: 'Doing', exact: true }).locator('li.card').count(), 0);
    // Cleo's PC reads what the service keeps: the card not moved, the note not done.
    assert.deepEqual((await a.ipc('list_tasks', { workspace: workspace.id, all: true })).map((t) => t.status), ['todo']);
    const kept = await a.ipc('list_notes', { workspace: workspace.id, all: true });
    assert.equal(kept.find((n) => n.text === 'Too dark here').done, false);
    assert.equal(kept.some((n) => n.text === 'Can I add this?'), false);
    await rb.keyboard.press('t');
    await paneB.getByLabel('Write a note').pressSequentially('Viewer note');
    await paneB.getByLabel('Write a note').press('Enter');
    await paneB.getByRole('status').getByText(`Not saved: ${NO_NOTES}`, { exact: true }).waitFor();
    await snap(rb, 'viewer-review-note-refused');
    assert.deepEqual([...reviewProblems, ...eliProblems, ...pair.creator.problems, ...pair.editor.problems], []);
  });
});
