// The review window's transcript pane on the built page, against a scripted core: a missing speech
// model and its download, tracks at work, two done tracks in two columns, search, seeking, the
// subtitles saved, and a failed track tried again.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, Refusal, skipReason as skip, pagesClosedAfterEach, runClockUntil, startScriptedCore, stopClock, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/review-views/', import.meta.url).pathname;
const GOLDEN = new URL('../golden/', import.meta.url);
const FIXTURE = JSON.parse(readFileSync(new URL('two-tracks.json', GOLDEN), 'utf8'));
const [BOOM, LAV] = FIXTURE.transcripts;
const SESSION = {
  workspace: 7, doc: 'd1', project: 'p1', file: '/home/jane/Montaro/Studio/Shoot/interview.mov', sha256: 'ab'.repeat(32),
  name: 'interview.mov', path: 'Shoot/interview.mov', blake3: 'cd'.repeat(32),
};
const READY = {
  probe: { format: 'mov', durationMs: 3_730_000, video: { codec: 'h264', pixFmt: 'yuv420p', width: 1920, height: 1080, fps: 25 },
    audio: [{ codec: 'aac', title: 'Boom' }, { codec: 'aac', title: 'Lav' }] },
  picture: 'direct', video: null, tracks: ['/cache/t1.wav', '/cache/t2.wav'], levels: [[0, 0], [0, 0]], thumbs: [], peaks: [],
};
const SETTINGS = { enabled: false, modelSize: 1_552_000_000, download: null, device: null, helperMissing: false };
const transcript = (key, status, more = {}) => ({
  key, status, segments: [], doneMs: 0, durationMs: null, error: null, version: 1, sharedIn: [], fromOtherPc: false, ...more,
});

describe('the review transcript pane', { skip }, () => {
  let core;
  let byTrack;
  let settings;
  const opened = pagesClosedAfterEach();

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      review_session: () => SESSION,
      review_notes: () => ({ mine: { notes: [] }, others: [] }),
      review_others: () => [],
      review_prepare: () => ({ status: 'done', percent: 100, step: '', error: null, ready: READY, needs: null }),
      review_transcript: (args) => byTrack[args.track](),
      transcript_settings: () => settings,
      transcript_download_model: () => null,
      transcript_save_srt: () => true,
      review_save_notes: () => 1,
    });
  });
  after(async () => core?.close());
  beforeEach(() => {
    core.calls.length = 0;
    settings = SETTINGS;
    byTrack = { 1: () => transcript('', 'off'), 2: () => transcript('', 'off') };
  });

  const pane = (page) => page.getByRole('region', { name: 'Transcript', exact: true });
  const statuses = (page) => pane(page).locator('.status').allInnerTexts();
  const words = (page) => pane(page).locator('.line .words').allInnerTexts();
  const asked = (track) => core.callsOf('review_transcript').filter((c) => c.args.track === track);
  const shot = (page, name) => page.screenshot({ path: `${SHOTS}${name}.png` });

  // Opens the window and turns on the second track's dialogue switch, as a user would; the clock
  // is stopped once both tracks have been asked.
  async function openWindow() {
    const { page, problems } = await core.open({ clock: true, hash: '#review' });
    opened.push(page);
    await until(() => asked(1).length > 0, 'the first track asked');
    const dialogue = page.getByTitle('Dialogue: transcribe this track and show it in the transcript');
    await until(async () => (await dialogue.count()) === 2, 'both track heads');
    await dialogue.nth(1).click();
    await until(() => asked(2).length > 0, 'the second track asked');
    await stopClock(page);
    return { page, faults: faultsOf(problems) };
  }

  const runUntil = (page, check, what) => runClockUntil(page, check, what);

  it('downloads the model, follows the tracks at work, and shows them done in two columns', async () => {
    const { page, faults } = await openWindow();
    assert.deepEqual(asked(2)[0].args, { file: '/cache/t2.wav', track: 2, again: null });
    await until(async () => /speech model, downloaded once/.test(await pane(page).innerText()), 'the model lines');
    assert.match(await pane(page).innerText(), /Transcripts need the speech model, downloaded once \(about 1552 MB\)\./);
    assert.deepEqual(await pane(page).locator('.chip').allInnerTexts(), ['Boom', 'Lav']);
    await shot(page, 'transcript-model-missing');

    await pane(page).getByRole('button', { name: 'Download the speech model' }).click();
    const dialog = page.getByRole('dialog');
    assert.match(await dialog.innerText(), /Download the speech model \(1552 MB\)\?/);
    await dialog.getByRole('button', { name: 'Download' }).click();
    await until(() => core.callsOf('transcript_download_model').length === 1, 'the download asked');

    settings = { ...SETTINGS, download: { status: 'downloading', done: 412, total: 1000, error: null } };
    core.emit('transcripts-changed');
    await runUntil(page, async () => /Downloading the speech model… 41%/.test(await pane(page).innerText()), 'the percent');
    assert.equal(await pane(page).getByRole('button', { name: 'Download the speech model' }).count(), 0);
    await shot(page, 'transcript-downloading');

    settings = { ...SETTINGS, enabled: true };
    byTrack = {
      1: () => transcript('k-boom', 'working', { doneMs: 61_000, durationMs: 3_725_000 }),
      2: () => transcript('k-lav', 'waiting'),
    };
    core.emit('transcripts-changed');
    await runUntil(page, async () => (await statuses(page)).length === 2, 'the busy tracks');
    assert.deepEqual(await statuses(page), ['Boom: transcribing: 0:01:01 of 1:02:05', 'Lav: waiting for another track to finish…']);
    assert.equal(await pane(page).locator('footer').innerText(), '0 lines so far');
    await shot(page, 'transcript-working');

    byTrack = { 1: () => BOOM, 2: () => LAV };
    const before = core.callsOf('review_transcript').length;
    core.emit('transcript-changed', 'k-boom');
    await page.clock.runFor(300);
    assert.equal(core.callsOf('review_transcript').length, before, 'asked again only 400 ms after the change');
    await runUntil(page, async () => (await words(page)).length === 3, 'the first track done');
    assert.deepEqual(asked(1).at(-1).args.again, null);
    core.emit('transcript-changed', 'k-lav');
    await runUntil(page, async () => (await words(page)).length === 5, 'both tracks done');
    assert.equal(await pane(page).locator('footer').innerText(), 'Transcript ready · 5 lines');
    assert.deepEqual(await statuses(page), []);

    // Each track's bubbles stand in its own column, left to right in track order.
    const left = async (text) => (await pane(page).locator('.bubble', { hasText: text }).boundingBox()).x;
    const [boomX, lavX] = [await left('Where were you'), await left('At home')];
    assert.ok(lavX > boomX + 20, `Lav's column (${lavX}) right of Boom's (${boomX})`);
    assert.equal(await left('Yes.'), boomX);
    assert.equal(await left('Still rolling.'), lavX);
    await shot(page, 'transcript-done');

    await pane(page).locator('.line', { hasText: 'Still rolling.' }).click();
    assert.equal(await page.getByLabel('Playhead').innerText(), '1:00:00');
    await until(async () => (await pane(page).locator('.line.now-in').allInnerTexts()).some((t) => /Still rolling/.test(t)), 'the line lit');

    await pane(page).getByLabel('Search the transcript').fill('hour');
    assert.deepEqual(await words(page), ['After an hour and two minutes.']);
    await pane(page).getByLabel('Search the transcript').fill('');

    await pane(page).getByRole('button', { name: 'SRT' }).click();
    await until(() => core.callsOf('transcript_save_srt').length === 1, 'the save');
    const saved = core.callsOf('transcript_save_srt')[0].args;
    assert.equal(saved.name, 'interview.mov');
    assert.ok(Buffer.from(saved.text, 'utf8').equals(readFileSync(new URL('two-tracks.srt', GOLDEN))), 'the golden bytes, no BOM');
    await until(async () => (await pane(page).getByRole('status').innerText()) === 'Saved.', '"Saved."');
    assert.deepEqual(faults(), []);
  });

  it('shows a failed track with "Try again", a refused one too, and other PCs\' text as text', async () => {
    let boomFails = true;
    byTrack = {
      1: () => (boomFails
        ? transcript('k-boom', 'failed', { doneMs: 75_000, error: 'exit code: 3' })
        : { ...BOOM, fromOtherPc: true, segments: [{ start: 500, end: 1500, text: ' <b>not bold</b> <img src=x onerror="document.title=1">', words: [] }] }),
      2: () => new Refusal("The track's sound file is gone."),
    };
    const { page, faults } = await openWindow();
    await runUntil(page, async () => (await statuses(page)).length === 2, 'the failed tracks');
    assert.deepEqual(
      (await statuses(page)).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['Boom: stopped at 0:01:15: exit code: 3 Try again', "Lav: stopped at 0:00:00: The track's sound file is gone. Try again"],
    );
    await shot(page, 'transcript-failed');
    boomFails = false;

    await pane(page).locator('.status', { hasText: 'Boom' }).getByRole('button', { name: 'Try again' }).click();
    await runUntil(page, async () => (await words(page)).length === 1, 'the second answer');
    assert.equal(asked(1).at(-1).args.again, null);
    assert.deepEqual(await words(page), ['<b>not bold</b> <img src=x onerror="document.title=1">']);
    assert.equal(await pane(page).locator('.line b, .line img').count(), 0);

    await pane(page).locator('.chip', { hasText: 'Boom' }).click({ button: 'right' });
    const menu = page.getByRole('menu');
    await menu.getByRole('menuitem', { name: 'Transcribe again' }).click();
    await until(() => asked(1).at(-1).args.again === true, 'forced');
    assert.deepEqual(faults(), []);
  });

  it('writes a note at a line from its menu, and lists the note among the lines', async () => {
    byTrack = { 1: () => BOOM, 2: () => LAV };
    const { page, faults } = await openWindow();
    await runUntil(page, async () => (await words(page)).length === 5, 'both tracks done');
    await pane(page).locator('.line', { hasText: 'At home' }).click({ button: 'right' });
    const menu = page.getByRole('menu');
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(),
      ['Go to this moment', 'Write a note here\nT', 'Copy the words', 'Copy with the time']);
    await menu.getByRole('menuitem', { name: 'Write a note here' }).click();
    const notes = page.getByRole('region', { name: 'Notes' });
    assert.equal(await page.getByLabel('Playhead').innerText(), '0:00:01');
    await until(() => notes.getByLabel('Write a note').evaluate((box) => box === document.activeElement), 'the write box focused');
    assert.match(await notes.innerText(), /At 0:00:01/);
    await page.keyboard.type('Good take');
    await page.keyboard.press('Enter');
    const note = pane(page).getByTitle('A note: go to it');
    await until(async () => (await note.count()) === 1, 'the note among the lines');
    assert.match(await note.innerText(), /0:00:01\s*Good take/);
    // Notes stand before the words at the same moment.
    const order = await pane(page).locator('.line .words, .note .note-text').allInnerTexts();
    assert.deepEqual(order.slice(0, 3), ['Where were you on the night of the ninth?', 'Good take', 'At home, with my sister.']);
    await pane(page).getByLabel('Search the transcript').fill('home');
    assert.equal(await note.count(), 0, 'no notes with a search');
    assert.deepEqual(faults(), []);
  });
});
