// The review window's notes pane on the built page, against a scripted core: writing at the
// playhead, flagging with M, jumping between notes, other people's notes as they arrive, a list
// that didn't load, a save that failed and the one after it, a note left unsaved on a clip that
// was left, and a note shown among the workspace's.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, Refusal, skipReason as skip, pagesClosedAfterEach, runClockUntil, startScriptedCore, stopClock, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/review-views/', import.meta.url).pathname;
const SESSION = {
  workspace: 7, doc: 'd1', project: 'p1', file: '/home/jane/Montaro/Studio/Shoot/interview.mov', sha256: 'ab'.repeat(32),
  name: 'interview.mov', path: 'Shoot/interview.mov', blake3: 'cd'.repeat(32),
};
const NO_KEY = "Your notes on this clip are on the server but this PC can't open them (it may not have the workspace's current key yet). Nothing will be saved over them.";

const note = (id, atMs, text, more = {}) => ({ id, atMs, text, marked: false, shown: null, createdMs: 1_700_000_000_000, ...more });
const log = (author, notes) => ({ id: `review:kx:${author}`, docId: 'd1', path: SESSION.path, name: SESSION.name, author, notes });

describe('the review notes pane', { skip }, () => {
  let core;
  let mine;
  let others;
  let notesAnswer;
  let saveAnswer;
  let shownIds;
  let session;
  const opened = pagesClosedAfterEach();

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      review_session: () => session,
      review_notes: () => notesAnswer(),
      review_others: () => others,
      review_save_notes: (args) => saveAnswer(args),
      save_note: (args) => ({ ...args.note, id: args.id ?? `wn-${++shownIds}`, author: 'jane@example.com' }),
      delete_note: () => null,
    });
  });
  after(async () => core?.close());
  beforeEach(() => {
    core.calls.length = 0;
    shownIds = 0;
    session = SESSION;
    mine = [];
    others = [log('amy.lee@example.com', [note('a1', 12_300, 'The boom is in the shot'), note('a2', 40_000, 'Colour jumps here')])];
    notesAnswer = () => ({ mine: log('jane@example.com', mine), others });
    saveAnswer = () => 1;
  });

  const pane = (page) => page.getByRole('region', { name: 'Notes' });
  const writeBox = (page) => pane(page).getByLabel('Write a note');
  const rows = (page) => pane(page).getByRole('listitem');
  const row = (page, text) => rows(page).filter({ hasText: text });
  const playhead = (page) => page.getByLabel('Playhead').innerText();
  const saved = (n) => core.callsOf('review_save_notes')[n]?.args;

  // Opens the review window once its notes have loaded (or failed to), with the clock stopped.
  async function openWindow() {
    const { page, problems } = await core.open({ clock: true, hash: '#review' });
    opened.push(page);
    await until(() => core.callsOf('review_notes').length > 0, 'the notes read');
    await until(async () => (await writeBox(page).getAttribute('placeholder')) !== 'Loading notes…', 'the notes loaded');
    await stopClock(page);
    return { page, faults: faultsOf(problems) };
  }

  const runUntil = (page, check, what) => runClockUntil(page, check, what);

  it('writes a note at the playhead, flags it with M and jumps between notes', async () => {
    const { page, faults } = await openWindow();
    assert.equal(await page.getByText('interview.mov').first().innerText(), 'interview.mov');
    assert.equal(await playhead(page), '0:00:00');
    assert.match(await pane(page).locator('h2').innerText(), /Notes\s*·\s*2/);
    assert.match(await row(page, 'boom').innerText(), /0:00:12[\s\S]*The boom is in the shot · Amy/);

    await row(page, 'boom').getByTitle('Go to this moment').click();
    assert.equal(await playhead(page), '0:00:12');
    await page.keyboard.press('t');
    await until(() => writeBox(page).evaluate((box) => box === document.activeElement), 'the write box focused');
    assert.equal(await writeBox(page).inputValue(), '', 'T is not typed into the box');
    assert.match(await pane(page).innerText(), /At 0:00:12/);
    await page.keyboard.type('Too dark');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('lift the shadows');
    await page.keyboard.press('Enter');
    assert.equal(await writeBox(page).inputValue(), '');
    assert.match(await pane(page).innerText(), /T: a note at this moment/);
    assert.match(await pane(page).innerText(), /Saving…/);

    await page.clock.runFor(149);
    assert.equal(core.callsOf('review_save_notes').length, 0, 'a new note waits 150 ms');
    await page.clock.runFor(1);
    await until(() => saved(0), 'the save');
    assert.deepEqual({ doc: saved(0).doc, path: saved(0).path, added: saved(0).added }, { doc: 'd1', path: SESSION.path, added: 1 });
    assert.equal(saved(0).notes.length, 1);
    const [written] = saved(0).notes;
    assert.equal(written.atMs, 12_300);
    assert.equal(written.text, 'Too dark\nlift the shadows');
    assert.equal(written.marked, false);
    assert.equal(written.shown, null);
    assert.match(written.id, /^[0-9a-z]+-[0-9a-z]{6}$/);
    await until(async () => /Saved/.test(await pane(page).innerText()), '"Saved"');

    // Own and other at the same moment: the older first.
    assert.deepEqual((await rows(page).allInnerTexts()).map((text) => text.split('\n')[1] ?? text), ['The boom is in the shot · Amy', 'Too dark', 'Colour jumps here · Amy']);

    await page.keyboard.press('m');
    await until(async () => (await row(page, 'Too dark').getAttribute('class')).includes('marked'), 'the note flagged');
    await page.screenshot({ path: `${SHOTS}notes-written.png` });
    await page.clock.runFor(1_200);
    await until(() => saved(1), 'the flag saved');
    assert.equal(saved(1).notes[0].marked, true);
    assert.equal(saved(1).added, 0);
    await page.keyboard.press('Shift+M');
    await until(async () => !(await row(page, 'Too dark').getAttribute('class')).includes('marked'), 'the note unflagged');

    await page.keyboard.press('Shift+ArrowDown');
    assert.equal(await playhead(page), '0:00:40');
    await page.keyboard.press('Shift+ArrowDown');
    assert.equal(await playhead(page), '0:00:40', 'nothing after the last note');
    await page.keyboard.press('Shift+ArrowUp');
    assert.equal(await playhead(page), '0:00:12');
    await page.keyboard.press('Shift+ArrowUp');
    assert.equal(await playhead(page), '0:00:12', 'nothing before the first');

    // E edits the last own note at the playhead; Escape keeps the old text.
    await page.keyboard.press('e');
    const edit = pane(page).getByLabel('Edit the note');
    await edit.fill('Too dark here');
    await edit.press('Enter');
    assert.match(await row(page, 'Too dark').innerText(), /Too dark here/);
    await pane(page).getByPlaceholder('Search notes').fill('COLOUR');
    assert.deepEqual(await rows(page).allInnerTexts().then((all) => all.length), 1);
    assert.match(await pane(page).locator('h2').innerText(), /·\s*1/);
    await page.screenshot({ path: `${SHOTS}notes-search.png` });
    await page.clock.runFor(1_200);
    await until(() => core.callsOf('review_save_notes').some((c) => c.args.notes[0]?.text === 'Too dark here'), 'the edit saved');
    assert.deepEqual(faults(), []);
  });

  it("shows another person's new notes highlighted, asked again on a change and every 15 s", async () => {
    const { page, faults } = await openWindow();
    others = [...others, log('bo@example.com', [note('b1', 20_000, 'Love this take')])];
    core.emit('server-changed', { workspaces: [8] });
    core.emit('server-changed', { workspaces: [7] });
    await runUntil(page, () => core.callsOf('review_others').length > 0, 'the others asked again');
    await until(() => row(page, 'Love this take').count(), "Bo's note");
    assert.match(await row(page, 'Love this take').getAttribute('class'), /fresh/);
    assert.doesNotMatch(await row(page, 'boom').getAttribute('class'), /fresh/, 'a note seen before is not fresh');
    assert.match(await row(page, 'Love this take').innerText(), /· Bo/);
    await page.screenshot({ path: `${SHOTS}notes-fresh.png` });
    await page.clock.runFor(4_000);
    await until(async () => !/fresh/.test(await row(page, 'Love this take').getAttribute('class')), 'the highlight gone');

    const asked = core.callsOf('review_others').length;
    await page.clock.runFor(15_000);
    await until(() => core.callsOf('review_others').length > asked, 'the 15 s refresh');
    assert.deepEqual(faults(), []);
  });

  it("turns writing off when the notes don't load, until Try again works", async () => {
    notesAnswer = () => new Refusal(NO_KEY);
    const { page, faults } = await openWindow();
    assert.match(await pane(page).getByRole('alert').innerText(), new RegExp(NO_KEY.slice(0, 40).replace(/[()]/g, '\\$&')));
    assert.equal(await writeBox(page).isDisabled(), true);
    assert.equal(await writeBox(page).getAttribute('placeholder'), "Your notes on this clip didn't load, so writing is off until they do");
    await page.keyboard.press('t');
    assert.match(await pane(page).innerText(), /T: a note at this moment/, 'T takes no moment');
    await page.screenshot({ path: `${SHOTS}notes-not-loaded.png` });
    await page.clock.runFor(20_000);
    assert.equal(core.callsOf('review_others').length, 0, 'others are not asked while writing is off');
    assert.equal(core.callsOf('review_save_notes').length, 0);

    notesAnswer = () => ({ mine: log('jane@example.com', []), others: [] });
    await pane(page).getByRole('button', { name: 'Try again' }).click();
    await until(async () => !(await writeBox(page).isDisabled()), 'writing on');
    assert.equal(await writeBox(page).getAttribute('placeholder'), 'Type what happened: Enter to log, Shift+Enter for a new line');
    assert.match(await pane(page).innerText(), /Press T, write what happens, then Enter\./);
    await page.screenshot({ path: `${SHOTS}notes-empty.png` });
    assert.deepEqual(faults(), []);
  });

  it('keeps the new notes of a failed save for the next one', async () => {
    saveAnswer = () => new Refusal("Montaro's server can't be reached.");
    const { page, faults } = await openWindow();
    // The moment is taken at the first character: moving on before Enter leaves it there.
    await row(page, 'boom').getByTitle('Go to this moment').click();
    await writeBox(page).click();
    await page.keyboard.type('First');
    assert.match(await pane(page).innerText(), /At 0:00:12/);
    await row(page, 'Colour').getByTitle('Go to this moment').click();
    assert.equal(await playhead(page), '0:00:40');
    await writeBox(page).click();
    await page.keyboard.press('Enter');
    await page.clock.runFor(150);
    await until(async () => /Not saved: Montaro's server can't be reached\./.test(await pane(page).innerText()), 'the failure');
    assert.equal(await row(page, 'First').count(), 1, 'the note stays');
    await page.screenshot({ path: `${SHOTS}notes-not-saved.png` });

    saveAnswer = () => 2;
    await writeBox(page).click();
    await page.keyboard.type('Second');
    await page.keyboard.press('Enter');
    await page.clock.runFor(150);
    await until(() => saved(1), 'the second save');
    assert.equal(saved(1).added, 2);
    assert.deepEqual(saved(1).notes.map((n) => [n.text, n.atMs]), [['First', 12_300], ['Second', 40_000]]);
    await until(async () => /Saved/.test(await pane(page).innerText()), '"Saved"');

    // Auto-pause is kept for the next window; Follow is not.
    const autoPause = pane(page).getByRole('button', { name: 'Auto-pause' });
    assert.equal(await autoPause.getAttribute('aria-pressed'), 'true');
    await autoPause.click();
    assert.equal(await page.evaluate(() => localStorage.getItem('review-autopause')), 'off');
    await page.reload();
    await until(async () => (await autoPause.getAttribute('aria-pressed')) === 'false', 'Auto-pause off after a reload');
    assert.deepEqual(faults(), []);
  });

  it('saves a waiting note to its clip before another clip opens', async () => {
    const { page, faults } = await openWindow();
    await writeBox(page).click();
    await page.keyboard.type('Last word on this one');
    await page.keyboard.press('Enter');
    session = { ...SESSION, doc: 'd2', path: 'Shoot/second.mov', name: 'second.mov' };
    notesAnswer = () => ({ mine: log('jane@example.com', [note('s1', 1_000, 'On the second clip')]), others: [] });
    core.emit('review-changed');
    await until(() => core.callsOf('review_notes').length === 2, 'the second clip read');
    const order = core.calls.filter((c) => c.name === 'review_save_notes' || c.name === 'review_notes').map((c) => c.args.doc ?? c.name);
    assert.deepEqual(order, ['review_notes', 'd1', 'review_notes']);
    assert.deepEqual(saved(0).notes.map((n) => n.text), ['Last word on this one']);
    await until(() => row(page, 'On the second clip').count(), 'the second clip listed');
    assert.equal(await row(page, 'Last word').count(), 0);
    assert.equal(await page.getByText('second.mov').count(), 1);
    assert.equal(await playhead(page), '0:00:00');
    assert.deepEqual(faults(), []);
  });

  it("keeps a note whose save failed at a clip change and sends it to its own clip until it's stored", async () => {
    saveAnswer = () => new Refusal("Montaro's server can't be reached.");
    const { page, faults } = await openWindow();
    await writeBox(page).click();
    await page.keyboard.type('Last word on this one');
    await page.keyboard.press('Enter');
    session = { ...SESSION, doc: 'd2', path: 'Shoot/second.mov', name: 'second.mov' };
    notesAnswer = () => ({ mine: log('jane@example.com', [note('s1', 1_000, 'On the second clip')]), others: [] });
    core.emit('review-changed');
    await until(() => row(page, 'On the second clip').count(), 'the second clip listed');
    assert.deepEqual(saved(0) && { doc: saved(0).doc, added: saved(0).added }, { doc: 'd1', added: 1 });
    assert.match(await pane(page).innerText(), /Not saved: Montaro's server can't be reached\./);
    assert.equal(await row(page, 'Last word').count(), 0);
    await page.screenshot({ path: `${SHOTS}notes-left-unsaved.png` });

    // Sent again to the first clip every few seconds while it fails.
    await page.clock.runFor(4_900);
    assert.equal(core.callsOf('review_save_notes').length, 1);
    await page.clock.runFor(100);
    await until(() => saved(1), 'the first retry');
    assert.deepEqual({ doc: saved(1).doc, path: saved(1).path, added: saved(1).added }, { doc: 'd1', path: SESSION.path, added: 1 });

    // The next try is timed from the first one's answer, which may reach the page after the call
    // was seen, so the clock moves on in steps until it goes.
    saveAnswer = () => 1;
    await runClockUntil(page, () => saved(2), 'the second retry', 500);
    assert.deepEqual(saved(2).notes.map((n) => n.text), ['Last word on this one']);
    assert.deepEqual({ doc: saved(2).doc, path: saved(2).path, added: saved(2).added }, { doc: 'd1', path: SESSION.path, added: 1 });
    await until(async () => /Saved/.test(await pane(page).innerText()), '"Saved"');

    // Stored: not sent again; the second clip's notes save to the second clip.
    await page.clock.runFor(15_000);
    assert.equal(core.callsOf('review_save_notes').length, 3);
    await writeBox(page).click();
    await page.keyboard.type('Second thought');
    await page.keyboard.press('Enter');
    await page.clock.runFor(150);
    await until(() => saved(3), 'the second clip saved');
    assert.deepEqual({ doc: saved(3).doc, texts: saved(3).notes.map((n) => n.text) }, { doc: 'd2', texts: ['On the second clip', 'Second thought'] });
    assert.equal(core.callsOf('review_save_notes').length, 4);
    assert.deepEqual(faults(), []);
  });

  it('shows a note in Montaro, rewrites it when flagged and hides it again', async () => {
    mine = [note('m1', 5_000, 'Check the sync')];
    const { page, faults } = await openWindow();
    await row(page, 'Check the sync').click({ button: 'right' });
    const menu = page.getByRole('menu');
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [
      'Show in Montaro', 'Go to', 'Copy', 'Flag as important (red, here and in Resolve)\nM', 'Edit\nE', 'Delete',
    ]);
    await page.screenshot({ path: `${SHOTS}notes-menu.png` });
    await menu.getByRole('menuitem', { name: 'Show in Montaro' }).click();
    await until(async () => /in Montaro/.test(await row(page, 'Check the sync').innerText()), '"in Montaro"');
    const [shown] = core.callsOf('save_note');
    assert.deepEqual(shown.args, {
      workspace: 7, id: null,
      note: { project: 'p1', docId: 'd1', path: SESSION.path, name: SESSION.name, blake3: SESSION.blake3, atMs: 5_000, text: 'Check the sync', color: 'Blue', kind: 'note' },
    });
    await page.clock.runFor(1_200);
    await until(() => saved(0), 'the shown id saved');
    assert.equal(saved(0).notes[0].shown, 'wn-1');

    await row(page, 'Check the sync').getByRole('button', { name: /^Flag as important/ }).click();
    await until(() => core.callsOf('save_note').length === 2, 'the workspace note rewritten');
    assert.deepEqual(core.callsOf('save_note')[1].args.id, 'wn-1');
    assert.equal(core.callsOf('save_note')[1].args.note.color, 'Red');
    assert.equal(core.callsOf('save_note')[1].args.note.kind, 'flag');
    await page.screenshot({ path: `${SHOTS}notes-in-montaro.png` });

    await row(page, 'Check the sync').click({ button: 'right' });
    assert.match(await menu.innerText(), /Unflag\s*Shift\+M/);
    await menu.getByRole('menuitem', { name: 'Hide from Montaro' }).click();
    await until(() => core.callsOf('delete_note').length === 1, 'the workspace note deleted');
    assert.deepEqual(core.callsOf('delete_note')[0].args, { workspace: 7, id: 'wn-1' });
    await until(async () => !/in Montaro/.test(await row(page, 'Check the sync').innerText()), '"in Montaro" gone');

    // Elsewhere on the list: writing at the playhead and copying everything listed.
    await pane(page).getByRole('list').click({ button: 'right', position: { x: 100, y: 200 } });
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Write a note at the playhead\nT', 'Copy all notes']);
    await page.keyboard.press('Escape');
    assert.deepEqual(faults(), []);
  });
});

// The player side of the review window against the same scripted core: the stage's sentences, the
// preparation poll, opening the player, the transport, keys and the player's reports.
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const READY = {
  probe: { format: 'mov', durationMs: 40_000, video: { codec: 'h264', pixFmt: 'yuv420p', width: 1920, height: 1080, fps: 25 },
    audio: [{ codec: 'aac', title: 'Boom' }, { codec: 'aac', title: 'Lav' }] },
  picture: 'direct', video: null, tracks: ['/cache/t1.wav', '/cache/t2.wav'], levels: [[0, 50, 60], [10, 10, 10]],
  thumbs: ['/cache/sheet0.jpg'], peaks: ['/cache/p1.bin', '/cache/p2.bin'],
};
const status = (state, more = {}) => ({ status: state, percent: 0, step: '', error: null, ready: null, needs: null, ...more });

describe('the review player', { skip }, () => {
  let core;
  let session;
  let available;
  let prepares;
  const opened = pagesClosedAfterEach();

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      review_session: () => session,
      review_notes: () => ({ mine: log('jane@example.com', []), others: [] }),
      review_others: () => [],
      player_available: () => available,
      review_prepare: () => (prepares.length > 1 ? prepares.shift() : prepares[0]),
      review_media_url: () => PIXEL,
      review_peaks: () => new Uint8Array([0, 40, 200, 90]),
    });
  });
  after(async () => core?.close());
  beforeEach(() => {
    core.calls.length = 0;
    session = SESSION;
    available = true;
    prepares = [status('done', { ready: READY })];
  });

  const stage = (page) => page.getByTestId('stage');
  const time = (page) => page.getByLabel('Time', { exact: true }).innerText();
  const does = () => core.callsOf('player_do').map((c) => [c.args.what, c.args.value ?? c.args.volumes ?? null].filter((v) => v !== null));

  async function openWindow(options = {}) {
    const { page, problems } = await core.open({ clock: true, hash: '#review', ...options });
    opened.push(page);
    await until(() => core.callsOf('review_prepare').length > 0, 'the preparation asked');
    return { page, faults: faultsOf(problems) };
  }

  const runUntil = (page, check, what) => runClockUntil(page, check, what, 20);

  it('asks for a clip when none is open', async () => {
    session = null;
    const { page, faults } = await core.open({ clock: true, hash: '#review' }).then(({ page: p, problems }) => (opened.push(p), { page: p, faults: faultsOf(problems) }));
    await until(async () => /choose Review/.test(await stage(page).innerText()), 'the sentence');
    assert.equal(await stage(page).innerText(), 'Right-click a clip in Montaro and choose Review.');
    assert.equal(await page.getByRole('button', { name: 'Play', exact: true }).count(), 0, 'no transport without a clip');
    assert.equal(core.callsOf('review_prepare').length, 0);
    await page.screenshot({ path: `${SHOTS}player-no-session.png` });
    assert.deepEqual(faults(), []);
  });

  it('polls the preparation each second, opens the player and loads the media once ready', async () => {
    prepares = [status('waiting'), status('waiting'), status('working', { step: 'waveforms', percent: 40 }), status('done', { ready: READY })];
    // The clock stands from the start: only the test moves it.
    const { page, faults } = await openWindow({ deviceScaleFactor: 2, clock: 'paused' });
    await runUntil(page, () => core.callsOf('player_open').length > 0, 'the player opened');
    const [open] = core.callsOf('player_open');
    assert.deepEqual({ ...open.args, rect: undefined }, { file: SESSION.file, volumes: [], startMs: 0, rect: undefined });
    // The stage settles as the panes fill; every frame sends the rectangle again when it moved.
    await page.clock.runFor(100);
    const box = await stage(page).evaluate((el) => el.getBoundingClientRect().toJSON());
    const last = core.callsOf('player_rect').at(-1)?.args.rect ?? open.args.rect;
    assert.deepEqual(last, [Math.round(box.left), Math.round(box.top), Math.round(box.width), Math.round(box.height)], 'in CSS pixels');
    assert.ok(open.args.rect[2] < 1200, 'not in device pixels');
    await until(async () => /desktop window/.test(await stage(page).innerText()), 'the page-host sentence');
    assert.equal(await stage(page).innerText(), 'The picture shows in the desktop window.');
    assert.equal(await page.locator('.banner.note').innerText(), 'Getting the waveforms and thumbnails ready: waiting');
    await page.screenshot({ path: `${SHOTS}player-waiting.png` });

    await runUntil(page, () => core.callsOf('review_prepare').length === 3, 'the third answer');
    await until(async () => /40%/.test(await page.locator('.banner.note').innerText()), 'the percentage');
    assert.equal(await page.locator('.banner.note').innerText(), 'Getting the waveforms and thumbnails ready: waveforms 40%');
    await page.screenshot({ path: `${SHOTS}player-preparing.png` });
    // The answer may land a clock step before the count is seen, so the second is checked with room.
    await page.clock.runFor(900);
    assert.equal(core.callsOf('review_prepare').length, 3, 'not asked again before a second');

    await runUntil(page, () => core.callsOf('review_prepare').length === 4, 'the fourth answer');
    await until(() => core.callsOf('review_peaks').length === 2, 'the waveforms');
    // asked side by side, so in any order
    assert.deepEqual(core.callsOf('review_peaks').map((c) => c.args.file).sort(), READY.peaks);
    assert.deepEqual(core.callsOf('review_media_url').map((c) => c.args.file), READY.thumbs);
    await runUntil(page, () => does().some(([what]) => what === 'mix'), 'the mix of the two tracks');
    assert.deepEqual(does(), [['mix', [1, 1]]]);
    assert.equal(await page.locator('.banner.note').count(), 0, 'the banner gone');
    await runUntil(page, async () => (await time(page)) === '0:00 / 0:40', 'the duration');
    assert.equal(await page.getByLabel('Zoom', { exact: true }).inputValue(), '3', 'a 40 s clip opens at the 1 min zoom');
    await page.clock.runFor(5_000);
    assert.equal(core.callsOf('review_prepare').length, 4, 'a finished preparation is not asked again');
    assert.equal(core.callsOf('player_open').length, 1);
    await until(() => page.getByText('2 tracks', { exact: true }).count(), 'the two tracks on the timeline');
    await page.screenshot({ path: `${SHOTS}player-ready.png` });
    assert.deepEqual(faults(), []);
  });

  it('plays, pauses, seeks and changes speed from the keys and the lists; reports move the playhead', async () => {
    const { page, faults } = await openWindow();
    await until(() => core.callsOf('player_open').length > 0, 'the player opened');
    await stopClock(page);
    await runUntil(page, async () => (await time(page)) === '0:00 / 0:40', 'the duration');
    const sent = () => does().filter(([what]) => what !== 'mix');
    const clear = () => core.calls.splice(0, core.calls.length, ...core.calls.filter((c) => c.name !== 'player_do'));
    clear();

    await page.keyboard.press('Space');
    await until(() => sent().length === 1, 'play sent');
    assert.deepEqual(sent(), [['play']]);
    core.emit('player-state', { timeMs: 5_000, paused: false, durationMs: 40_000, speed: 1, ready: true });
    await runUntil(page, async () => (await time(page)) === '0:05 / 0:40', 'the report');
    await page.clock.runFor(500);
    await runUntil(page, async () => (await time(page)) === '0:05.5 / 0:40', 'the playhead running on');
    assert.equal(await page.getByRole('button', { name: 'Pause', exact: true }).count(), 1);
    // The same time again: the player stands, and so does the playhead.
    core.emit('player-state', { timeMs: 5_000, paused: false, durationMs: 40_000, speed: 1, ready: true });
    await runUntil(page, async () => (await time(page)) === '0:05 / 0:40', 'the playhead back at the report');
    await page.clock.runFor(600);
    assert.equal(await time(page), '0:05 / 0:40');
    assert.equal(await page.getByLabel('Position', { exact: true }).innerText(), '12.5%');
    await page.screenshot({ path: `${SHOTS}player-playing.png` });

    clear();
    await page.keyboard.press('l');
    await page.keyboard.press('Shift+ArrowRight');
    await page.keyboard.press('End');
    await page.keyboard.press('Home');
    await page.getByLabel('Speed', { exact: true }).selectOption('2');
    await until(() => sent().length === 6, 'the transport sent');
    assert.deepEqual(sent(), [['speed', 1.25], ['pause'], ['seek', 6_000], ['seek', 39_999], ['seek', 0], ['speed', 2]]);
    assert.equal(await page.getByLabel('Speed', { exact: true }).inputValue(), '2');
    await page.keyboard.press('Shift+L');
    await until(() => sent().length === 7, 'a speed step');
    assert.deepEqual(sent()[6], ['speed', 3]);

    // A report from before the seek is held back; one at the target ends the guard.
    core.emit('player-state', { timeMs: 39_000, paused: true, durationMs: 40_000, speed: 3, ready: true });
    await page.clock.runFor(300);
    assert.equal(await time(page), '0:00 / 0:40');
    core.emit('player-state', { timeMs: 100, paused: true, durationMs: 40_000, speed: 3, ready: true });
    await runUntil(page, async () => (await time(page)) === '0:00.1 / 0:40', 'the report at the target');
    assert.equal(await page.getByRole('button', { name: 'Play', exact: true }).count(), 1);
    assert.deepEqual(faults(), []);
  });

  it("says the player is missing and still loads the timeline", async () => {
    available = false;
    const { page, faults } = await openWindow();
    await until(async () => /libmpv/.test(await stage(page).innerText()), 'the sentence');
    assert.equal(await stage(page).innerText(), "The player (libmpv) isn't installed with this copy of Montaro.");
    await until(() => core.callsOf('review_peaks').length === 2, 'the waveforms');
    await until(() => page.getByText('2 tracks', { exact: true }).count(), 'the two tracks on the timeline');
    assert.equal(await page.getByRole('button', { name: 'Play', exact: true }).isDisabled(), true);
    assert.equal(core.callsOf('player_open').length, 0);
    await page.screenshot({ path: `${SHOTS}player-missing.png` });
    assert.deepEqual(faults(), []);
  });
});
