// A file's notes beside its details, and the project's notes drawer (board and notes by file), on
// the built page against a scripted core.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, Refusal, skipReason as skip, startScriptedCore, stopClock, studioTree, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/notes-views/', import.meta.url).pathname;
const WS = 7;
const JANE = 'jane@example.com';
const BOB = 'bob@example.com';
const NO_NOTES = "You don't have the Notes permission here, so nothing was changed.";

const asset = (path, more = {}) => ({
  docId: 'Cards', folderName: 'Cards', path, name: path.split('/').pop(), size: 48_000_000, modifiedMs: 0,
  blake3: `b3-${path}`, kind: 'video', tags: ['video'], autoTag: 'video', here: true, thumb: false, mine: false,
  ownerEmail: BOB, ...more,
});

const note = (id, path, more = {}) => ({
  id: `note:${id}`, project: 'p2', docId: 'Cards', path, name: path.split('/').pop(), blake3: `b3-${path}`, atMs: null,
  text: `Note ${id}`, color: 'Blue', kind: 'note', done: false, doneBy: null, author: JANE, createdMs: 0, url: null, ...more,
});

const card = (id, title, status, order, more = {}) => ({
  id: `task:${id}`, project: 'p2', title, status, assignee: null, note: null, order, author: JANE, createdMs: 0, ...more,
});

describe('the notes list and the notes board', { skip }, () => {
  let core;
  let state;
  let made = 0;

  const fresh = () => ({
    role: 'owner',
    notesRight: true,
    assets: [asset('Day 1/A001.mov'), asset('Music/theme.wav', { kind: 'audio', here: false })],
    notes: [],
    tasks: [],
    reviewCounts: [],
    picks: [],
  });

  const refused = () => (state.notesRight ? null : new Refusal(NO_NOTES));

  // The core's writes as the page sees them: a save answers the stored record, and the next
  // listing holds it.
  function saveNote(args) {
    const stored = args.id
      ? { ...state.notes.find((n) => n.id === args.id), ...args.note, id: args.id }
      : { ...note(`n${++made}`, args.note.path), ...args.note, author: JANE };
    state.notes = args.id ? state.notes.map((n) => (n.id === args.id ? stored : n)) : [...state.notes, stored];
    return stored;
  }

  function saveTask(args) {
    const stored = args.id
      ? { ...state.tasks.find((t) => t.id === args.id), ...args.task, id: args.id }
      : { ...card(`t${++made}`, '', 'todo', 1), ...args.task, author: JANE };
    state.tasks = args.id ? state.tasks.map((t) => (t.id === args.id ? stored : t)) : [...state.tasks, stored];
    return stored;
  }

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: JANE }),
      connection_status: () => ({ signedIn: true, serverOk: true, email: JANE }),
      list_workspaces: () => [{ id: WS, name: 'Studio', role: state.role, owner_email: state.role === 'owner' ? JANE : BOB }],
      workspace_tree: () => studioTree(),
      workspace_access: () => ({ owner: state.role === 'owner', people: [] }),
      list_workspace_shares: () => [],
      activity_feed: () => [],
      my_permissions: () => (state.notesRight ? 31 : 1),
      list_members: () => [
        { user: { id: 1, email: JANE }, role: state.role, devices: [], role_id: null, creator: state.role === 'owner' },
        { user: { id: 2, email: BOB }, role: 'owner', devices: [], role_id: null, creator: state.role !== 'owner' },
      ],
      list_shares: () => [],
      people: () => [],
      ui_order: () => ({}),
      transfer_counts: () => ({ download: 0, send: 0, stopped: 0, unsent: 0 }),
      totp_status: () => ({ on: true, backupsLeft: 10 }),
      downloads_folder: () => ({ path: '/home/jane/Montaro' }),
      project_versions: () => new Refusal("This part of Montaro isn't built yet (project check-out and versions)."),
      project_folder: () => new Refusal("This part of Montaro isn't built yet (project folders)."),
      list_assets: () => ({ assets: state.assets, allTags: [], resolveStandIn: false }),
      file_holders: () => [],
      list_pulls: () => [],
      list_notes: () => state.notes,
      list_tasks: () => state.tasks,
      save_note: (args) => refused() ?? saveNote(args),
      delete_note: (args) => refused() ?? void (state.notes = state.notes.filter((n) => n.id !== args.id)),
      save_task: (args) => refused() ?? saveTask(args),
      delete_task: (args) => refused() ?? void (state.tasks = state.tasks.filter((t) => t.id !== args.id)),
      review_note_count: () => state.reviewCounts,
      review_open: () => null,
      pick_folder: () => state.picks.shift() ?? null,
      export_markers: (args) => ({ markers: 4, path: `${args.destDir}/A001.edl` }),
      open_twitch_page: () => new Refusal("This part of Montaro isn't built yet (twitch clips)."),
    });
  });

  after(async () => {
    await core?.close();
  });

  beforeEach(() => {
    state = fresh();
    core.calls.length = 0;
  });

  async function openTrailer(storage = {}) {
    const { page, problems } = await core.open({ clock: true });
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    await page.evaluate((entries) => {
      localStorage.clear();
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
    await paletteTo(page, 'Trailer');
    const main = page.getByRole('main');
    await main.getByRole('listbox', { name: 'Files' }).waitFor();
    return { page, main, faults: faultsOf(problems) };
  }

  async function openFile(main, name) {
    await main.getByRole('option', { name, exact: true }).click();
    return main.getByRole('region', { name: 'File details' }).getByRole('region', { name: 'Notes' });
  }

  const lastCall = (name) => core.callsOf(name).at(-1).args;

  it('adds notes with and without a time, refuses a bad time, and changes, ticks off, deletes and carries them to the board', async () => {
    const { page, main, faults } = await openTrailer();
    const notes = await openFile(main, 'A001.mov');
    await notes.getByText('None open').waitFor();
    const box = notes.getByRole('textbox', { name: 'Note' });
    const time = notes.getByLabel('Time (optional)');
    assert.equal(await box.getAttribute('placeholder'), 'Add a note');

    await time.fill('1:15');
    assert.equal(await box.getAttribute('placeholder'), 'What happens here?');
    await notes.getByText('With a time, the note also becomes a marker for Resolve.').waitFor();
    await box.fill('Too dark here');
    await notes.getByRole('button', { name: 'Add', exact: true }).click();
    await until(() => core.callsOf('save_note').length === 1, 'the first note');
    assert.deepEqual(lastCall('save_note'), {
      workspace: WS, id: null,
      note: { project: 'p2', docId: 'Cards', path: 'Day 1/A001.mov', name: 'A001.mov', blake3: 'b3-Day 1/A001.mov',
        atMs: 75_000, text: 'Too dark here', color: 'Blue', kind: 'note' },
    });
    await notes.getByRole('button', { name: '1:15' }).waitFor();
    assert.equal(await box.inputValue(), '');
    assert.equal(await time.inputValue(), '');

    // Enter adds; without a time the note is about the whole file and makes no marker.
    await box.fill('Whole clip is soft');
    await box.press('Enter');
    await until(() => core.callsOf('save_note').length === 2, 'the second note');
    assert.equal(lastCall('save_note').note.atMs, null);
    await notes.getByText('2 open', { exact: true }).waitFor();
    await notes.getByRole('button', { name: 'Markers for Resolve…' }).click();
    await notes.getByText('1 note with a time become markers. Done ones are left out.').waitFor();
    await notes.getByRole('button', { name: 'Markers for Resolve…' }).click();

    // 1:75 is marked at once, blocks "Add", and explains itself 700 ms after the last key.
    await stopClock(page);
    await box.fill('Never saved');
    await time.fill('1:75');
    assert.match(await time.getAttribute('class'), /\bbad\b/);
    assert.equal(await notes.getByRole('button', { name: 'Add', exact: true }).isDisabled(), true);
    const hint = 'Minutes and seconds go up to 59. Write 1:02:03 for an hour, 2 minutes and 3 seconds.';
    assert.equal(await time.getAttribute('title'), hint);
    await page.clock.runFor(650);
    assert.equal(await notes.getByRole('alert').count(), 0);
    await page.clock.runFor(100);
    assert.equal(await notes.getByRole('alert').textContent(), hint);
    await box.press('Enter');
    assert.equal(core.callsOf('save_note').length, 2);
    await page.screenshot({ path: `${SHOTS}bad-time.png`, animations: 'disabled' });
    await page.clock.resume();
    await time.fill('');
    await box.fill('');

    // A click on the time changes it; "Add time" gives the other note one.
    await notes.getByRole('button', { name: '1:15' }).click();
    const edit = notes.getByRole('textbox', { name: 'Time in the clip' });
    assert.equal(await edit.inputValue(), '1:15');
    await edit.fill('2:03');
    await edit.press('Enter');
    await until(() => core.callsOf('save_note').length === 3, 'the time change');
    const first = state.notes[0];
    const { id: _, ...sent } = first;
    assert.deepEqual(lastCall('save_note'), { workspace: WS, id: first.id, note: sent });
    assert.equal(sent.atMs, 123_000);
    assert.equal(sent.text, 'Too dark here');
    await notes.getByRole('button', { name: '2:03' }).waitFor();
    await notes.getByRole('button', { name: 'Add time' }).click();
    await edit.fill('1:75');
    assert.equal(await notes.getByRole('button', { name: 'Save', exact: true }).isDisabled(), true);
    await edit.fill('0:30');
    await notes.getByRole('button', { name: 'Save', exact: true }).click();
    await until(() => core.callsOf('save_note').length === 4, 'the added time');
    assert.equal(lastCall('save_note').note.atMs, 30_000);
    await notes.getByRole('button', { name: '0:30' }).waitFor();

    // To board makes a card titled after the note, the file and its time.
    await notes.getByRole('listitem').filter({ hasText: 'Too dark here' }).getByRole('button', { name: 'To board' }).click();
    await notes.getByText('Added to the board.').waitFor();
    assert.deepEqual(lastCall('save_task'), {
      workspace: WS, id: null,
      task: { project: 'p2', title: 'Too dark here (A001.mov at 2:03)', status: 'todo', note: first.id },
    });

    // Done flips the note and moves it under "Show 1 done".
    await notes.getByRole('listitem').filter({ hasText: 'Too dark here' }).getByRole('checkbox', { name: 'Mark as done' }).click();
    await until(() => core.callsOf('save_note').length === 5, 'the tick');
    assert.equal(lastCall('save_note').note.done, true);
    assert.equal(lastCall('save_note').id, first.id);
    await notes.getByText('1 open · 1 done').waitFor();
    await notes.getByRole('button', { name: 'Show 1 done' }).click();
    await notes.getByRole('checkbox', { name: 'Mark as not done' }).waitFor();
    await page.screenshot({ path: `${SHOTS}notes-list.png`, animations: 'disabled' });

    // Delete asks first; cancelling keeps the note.
    const soft = notes.getByRole('listitem').filter({ hasText: 'Whole clip is soft' });
    const softId = state.notes.find((n) => n.text === 'Whole clip is soft').id;
    await soft.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Delete this note?').waitFor();
    await dialog.getByText('Whole clip is soft').waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(core.callsOf('delete_note').length, 0);
    await soft.getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await until(() => core.callsOf('delete_note').length === 1, 'the delete');
    assert.deepEqual(lastCall('delete_note'), { workspace: WS, id: softId });
    await notes.getByText('None open · 1 done').waitFor();

    // The colour picked is the next note's, and stays for the next time.
    const colour = notes.getByRole('button', { name: 'Marker colour: Blue' });
    await colour.click();
    const menu = page.getByRole('menu');
    assert.equal((await menu.getByRole('menuitem').allTextContents()).length, 16);
    await menu.getByRole('menuitem', { name: 'Green' }).click();
    await notes.getByRole('button', { name: 'Marker colour: Green' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('note-colour')), 'Green');
    await box.fill('Greener');
    await box.press('Enter');
    await until(() => core.callsOf('save_note').length === 6, 'the green note');
    assert.equal(lastCall('save_note').note.color, 'Green');

    // Escape closes a time box without saving.
    await notes.getByRole('button', { name: 'Add time' }).click();
    await edit.fill('9:00');
    await edit.press('Escape');
    await edit.waitFor({ state: 'detached' });
    assert.equal(core.callsOf('save_note').length, 6);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('shows the review notes, opens Review, saves a marker file and opens a clip\'s page', async () => {
    state.notes = [
      note('a', 'Day 1/A001.mov', { atMs: 1_000, color: 'Red' }),
      note('b', 'Day 1/A001.mov', { kind: 'clip', text: 'Big laugh', url: 'https://clips.example.com/abc', author: BOB }),
      note('c', 'Music/theme.wav', { text: 'Too loud' }),
    ];
    state.reviewCounts = [[JANE, 3], [BOB, 2]];
    state.picks = [null, '/home/jane/Markers'];
    const { page, main, faults } = await openTrailer({ 'marker-rate': '25' });

    // A sound file that isn't here asks for no review notes; without timed notes it has no marker button.
    const wav = await openFile(main, 'theme.wav');
    await wav.getByText('Too loud').waitFor();
    assert.equal(await wav.getByRole('button', { name: 'Markers for Resolve…' }).count(), 0);
    assert.equal(core.callsOf('review_note_count').length, 0);

    const notes = await openFile(main, 'A001.mov');
    await notes.getByText('5 review notes (Jane 3, Bob 2)').waitFor();
    assert.deepEqual(lastCall('review_note_count'), { workspace: WS, doc: 'Cards', path: 'Day 1/A001.mov' });
    await notes.getByRole('button', { name: 'Open in Review' }).click();
    await until(() => core.callsOf('review_open').length === 1, 'the review window');
    assert.deepEqual(lastCall('review_open'), { workspace: WS, doc: 'Cards', path: 'Day 1/A001.mov' });
    // Bob's note can't be changed by Jane unless she created the workspace: she did.
    await notes.getByText('Clip', { exact: true }).waitFor();

    await notes.getByRole('button', { name: 'Markers for Resolve…' }).click();
    const row = notes.getByRole('group', { name: 'Marker file' });
    assert.equal(await row.getByLabel('Timeline frame rate').inputValue(), '25');
    assert.deepEqual(await row.getByLabel('Review notes').locator('option').allTextContents(), ['All 5', 'Flagged only', 'None']);
    await row.getByText('1 note with a time become markers. Done ones are left out. Review notes are yellow, marked ones red.').waitFor();
    await page.screenshot({ path: `${SHOTS}marker-row.png`, animations: 'disabled' });
    await row.getByLabel('Timeline frame rate').selectOption('23.976');
    await row.getByLabel('Review notes').selectOption({ label: 'Flagged only' });
    // No folder chosen: nothing written, nothing stored.
    await row.getByRole('button', { name: 'Save marker file…' }).click();
    await until(() => core.callsOf('pick_folder').length === 1, 'the first folder question');
    assert.equal(core.callsOf('export_markers').length, 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('marker-rate')), '25');
    await row.getByRole('button', { name: 'Save marker file…' }).click();
    await until(() => core.callsOf('export_markers').length === 1, 'the marker file');
    assert.deepEqual(lastCall('export_markers'), {
      workspace: WS, project: 'p2', docId: 'Cards', path: 'Day 1/A001.mov', rate: '23.976', destDir: '/home/jane/Markers',
      includeDone: false, review: 'marked',
    });
    await notes.getByText('Saved 4 markers to /home/jane/Markers/A001.edl. In Resolve: right-click the clip › Create New ' +
      'Timeline Using Selected Clips (set the start to 01:00:00:00, frame rate 23.976), then right-click that timeline in ' +
      'the media pool › Timelines › Import › Timeline Markers from EDL and pick this file.').waitFor();
    assert.equal(await row.count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('marker-rate')), '23.976');
    await page.screenshot({ path: `${SHOTS}markers-saved.png`, animations: 'disabled' });

    // The clip's page goes through the core, and its answer shows.
    await notes.getByRole('button', { name: 'Open clip' }).click();
    await notes.getByText("This part of Montaro isn't built yet (twitch clips).").waitFor();
    assert.deepEqual(lastCall('open_twitch_page'), { url: 'https://clips.example.com/abc' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('keeps the board: adds, moves, assigns, and lets only the creator or the author delete', async () => {
    state.role = 'editor';
    state.notes = [note('a', 'Day 1/A001.mov', { color: 'Red' })];
    state.tasks = [
      card('c1', 'Cut the intro', 'todo', 2, { author: BOB, note: 'note:a' }),
      card('c2', 'Colour pass', 'todo', 5),
      card('c3', 'Titles', 'doing', 3, { assignee: BOB }),
      card('c7', 'Sound mix', 'doing', 7),
    ];
    const { page, main, faults } = await openTrailer();
    await page.getByRole('tab', { name: 'Notes' }).click();
    await main.getByRole('button', { name: 'Board' }).click();
    const column = (name) => main.getByRole('region', { name, exact: true });
    const cardIn = (name, title) => column(name).getByRole('listitem').filter({ hasText: title });
    await cardIn('To do', 'Cut the intro').waitFor();
    await column('Done').getByText('Nothing here.').waitFor();
    assert.equal(await column('Doing').locator('.count').textContent(), '2');
    assert.equal(await cardIn('To do', 'Cut the intro').getByText('by Bob').count(), 1);
    assert.equal(await cardIn('To do', 'Colour pass').getByText('by you').count(), 1);
    // Jane didn't create the workspace: only her own card can be deleted.
    assert.equal(await cardIn('To do', 'Cut the intro').getByRole('button', { name: 'Delete' }).count(), 0);
    assert.equal(await cardIn('To do', 'Colour pass').getByRole('button', { name: 'Delete' }).count(), 1);
    assert.equal(await cardIn('To do', 'Cut the intro').getByRole('button', { name: 'Move to To do' }).count(), 0);
    assert.equal(await cardIn('Doing', 'Titles').getByRole('combobox', { name: 'Assigned to' }).inputValue(), BOB);
    assert.deepEqual(await cardIn('To do', 'Cut the intro').getByRole('combobox', { name: 'Assigned to' }).locator('option').allTextContents(),
      ['Nobody yet', 'Me', 'Bob']);
    await page.screenshot({ path: `${SHOTS}board.png`, animations: 'disabled' });

    // Into a column with orders 3 and 7: 8. Into the empty Done column: 1.
    await cardIn('To do', 'Cut the intro').getByRole('button', { name: 'Move to Doing' }).click();
    await until(() => core.callsOf('save_task').length === 1, 'the move');
    assert.deepEqual(lastCall('save_task'), {
      workspace: WS, id: 'task:c1',
      task: { project: 'p2', title: 'Cut the intro', status: 'doing', assignee: null, note: 'note:a', order: 8, author: BOB, createdMs: 0 },
    });
    await cardIn('Doing', 'Cut the intro').waitFor();
    await cardIn('Doing', 'Titles').getByRole('button', { name: 'Move to Done' }).click();
    await until(() => core.callsOf('save_task').length === 2, 'the move into Done');
    assert.equal(lastCall('save_task').task.status, 'done');
    assert.equal(lastCall('save_task').task.order, 1);
    await cardIn('Done', 'Titles').waitFor();

    // Anyone may assign.
    await cardIn('Doing', 'Cut the intro').getByRole('combobox', { name: 'Assigned to' }).selectOption({ label: 'Me' });
    await until(() => core.callsOf('save_task').length === 3, 'the assignment');
    assert.equal(lastCall('save_task').task.assignee, JANE);
    await cardIn('Doing', 'Cut the intro').getByRole('combobox', { name: 'Assigned to' }).selectOption({ label: 'Nobody yet' });
    await until(() => core.callsOf('save_task').length === 4, 'the unassignment');
    assert.equal(lastCall('save_task').task.assignee, null);

    // A new card goes into To do.
    const newCard = column('To do').getByRole('textbox', { name: 'New card' });
    await newCard.fill('Export for web');
    await newCard.press('Enter');
    await until(() => core.callsOf('save_task').length === 5, 'the new card');
    assert.deepEqual(lastCall('save_task'), { workspace: WS, id: null, task: { project: 'p2', title: 'Export for web', status: 'todo' } });
    await cardIn('To do', 'Export for web').waitFor();
    assert.equal(await newCard.inputValue(), '');

    await cardIn('To do', 'Colour pass').getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Delete this card?').waitFor();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await until(() => core.callsOf('delete_task').length === 1, 'the delete');
    assert.deepEqual(lastCall('delete_task'), { workspace: WS, id: 'task:c2' });
    await cardIn('To do', 'Colour pass').waitFor({ state: 'detached' });
    await page.screenshot({ path: `${SHOTS}board-moved.png`, animations: 'disabled' });

    // Below 760 px the columns stack.
    await page.setViewportSize({ width: 700, height: 900 });
    const tracks = await main.locator('.columns').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
    assert.equal(tracks, 1);
    await page.screenshot({ path: `${SHOTS}board-narrow.png`, animations: 'disabled', fullPage: true });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('lists open notes by file, hides those on removed files, and opens a file with its note box', async () => {
    state.notes = [
      note('a', 'Day 1/A001.mov', { atMs: 75_000, text: 'Too dark' }),
      note('f', 'Day 1/A001.mov', { kind: 'flag', text: 'Flag at the goal', author: BOB }),
      note('g', 'Old/gone.mov', { text: 'On a removed file' }),
      note('d', 'Day 1/A001.mov', { done: true, text: 'Already fixed' }),
    ];
    const { page, main, faults } = await openTrailer();
    await page.getByRole('tab', { name: 'Notes' }).click();
    const group = main.getByRole('region', { name: 'A001.mov' });
    await group.getByText('2 open', { exact: true }).waitFor();
    assert.equal(await main.getByText('Already fixed').count(), 0);
    assert.equal(await main.getByText('On a removed file').count(), 0);
    await group.getByText('Flag', { exact: true }).waitFor();
    await group.getByText('1:15').waitFor();
    await main.getByRole('button', { name: 'On removed files: 1 note' }).click();
    const gone = main.getByRole('region', { name: 'gone.mov' });
    await gone.getByText('1 open · this file was removed from the project').waitFor();
    await page.screenshot({ path: `${SHOTS}notes-view.png`, animations: 'disabled' });
    // A row of a removed file opens nothing.
    await gone.getByText('On a removed file').click();
    assert.equal(await main.getByRole('button', { name: 'Hide notes on removed files' }).count(), 1);

    // The tick saves the note done.
    await group.getByRole('listitem').filter({ hasText: 'Flag at the goal' }).getByRole('checkbox').click();
    await until(() => core.callsOf('save_note').length === 1, 'the tick');
    assert.equal(lastCall('save_note').id, 'note:f');
    assert.equal(lastCall('save_note').note.done, true);
    await group.getByText('1 open', { exact: true }).waitFor();

    await group.getByText('Too dark').click();
    const notes = main.getByRole('region', { name: 'File details' }).getByRole('region', { name: 'Notes' });
    await notes.getByText('Too dark').waitFor();
    assert.equal(await main.getByRole('option', { name: 'A001.mov', exact: true }).getAttribute('aria-selected'), 'true');
    await until(async () => (await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))) === 'Note', 'the note box focus');
    assert.equal(await page.getByRole('tab', { name: 'Files' }).getAttribute('aria-selected'), 'true');

    // With no open notes the view says how to add one.
    state.notes = [];
    await page.getByRole('tab', { name: 'Notes' }).click();
    await main.getByText('No open notes. To add one, open a file on the Files tab (Ctrl+1) and type under it.').waitFor();
    await main.getByRole('button', { name: 'Go to Files' }).click();
    await main.getByRole('listbox', { name: 'Files' }).waitFor();
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('shows the core\'s refusal to a viewer without the Notes permission, and keeps what was typed', async () => {
    state.role = 'viewer';
    state.notesRight = false;
    state.notes = [note('b', 'Day 1/A001.mov', { author: BOB, text: "Bob's note" })];
    state.tasks = [card('c1', 'Cut the intro', 'todo', 1, { author: BOB })];
    const { page, main, faults } = await openTrailer();
    const notes = await openFile(main, 'A001.mov');
    // Not the author nor the creator: no time or delete, but the tick and To board ask the core.
    await notes.getByText("Bob's note").waitFor();
    assert.equal(await notes.getByRole('button', { name: 'Delete' }).count(), 0);
    assert.equal(await notes.getByRole('button', { name: 'Add time' }).count(), 0);
    const box = notes.getByRole('textbox', { name: 'Note' });
    await box.fill('Mine too');
    await box.press('Enter');
    await notes.getByRole('alert').getByText(NO_NOTES).waitFor();
    assert.equal(await box.inputValue(), 'Mine too');
    await notes.getByRole('button', { name: 'To board' }).click();
    await until(() => core.callsOf('save_task').length === 1, 'the card');
    await notes.getByRole('alert').getByText(NO_NOTES).waitFor();
    await notes.getByRole('checkbox', { name: 'Mark as done' }).click();
    await until(() => core.callsOf('save_note').length === 2, 'the tick');
    await notes.getByRole('alert').getByText(NO_NOTES).waitFor();
    await until(async () => !(await notes.getByRole('checkbox', { name: 'Mark as done' }).isChecked()), 'the tick undone');
    await page.screenshot({ path: `${SHOTS}refused-list.png`, animations: 'disabled' });

    await page.getByRole('tab', { name: 'Notes' }).click();
    await main.getByRole('button', { name: 'Board' }).click();
    const todo = main.getByRole('region', { name: 'To do', exact: true });
    await todo.getByText('Cut the intro').waitFor();
    await todo.getByRole('textbox', { name: 'New card' }).fill('Another');
    await todo.getByRole('button', { name: 'Add', exact: true }).click();
    await main.getByRole('alert').getByText(NO_NOTES).waitFor();
    assert.equal(await todo.getByRole('textbox', { name: 'New card' }).inputValue(), 'Another');
    await todo.getByRole('button', { name: 'Move to Doing' }).click();
    await until(() => core.callsOf('save_task').length === 3, 'the move');
    await main.getByRole('alert').getByText(NO_NOTES).waitFor();
    await todo.getByText('Cut the intro').waitFor();
    await page.screenshot({ path: `${SHOTS}refused-board.png`, animations: 'disabled' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });
});
