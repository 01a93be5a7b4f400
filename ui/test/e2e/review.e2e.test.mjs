// The review window through the page against a real program in its headless page host, which runs
// the real player library with no picture and no sound: a shared two-track clip made with ffmpeg
// is opened for review from the files browser; the window shows no session, then the clip's
// preparation, its timeline with thumbnails and waveforms, zoom, the transport and a track's
// volume; playing moves the playhead from the player's own reports, and seeks and speed reach the
// player. Started with the player library hidden, the window says so and the timeline still loads.
// Screenshots of each step.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { createWorkspace, openPage, settled, signUp, skip, startApp, startService, suite, until } from './harness.mjs';

const SLOW = { timeout: 180_000 };
const CLIP = 'Two tones.mp4';
const CLIP_SECONDS = 8;
const PAGE_HOST = 'The picture shows in the desktop window.';
const NO_PLAYER = "The player (libmpv) isn't installed with this copy of Montaro.";

// An H.264 clip with two sound tracks of different tones; false without ffmpeg.
function makeClip(path) {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', `testsrc=duration=${CLIP_SECONDS}:size=320x180:rate=25`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${CLIP_SECONDS}`,
    '-f', 'lavfi', '-i', `sine=frequency=660:duration=${CLIP_SECONDS}`,
    '-map', '0:v', '-map', '1:a', '-map', '2:a', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-movflags', '+faststart', path], { encoding: 'utf8' });
  if (run.error || run.status !== 0) return false;
  settled(path);
  return true;
}
const haveFfmpeg = spawnSync('ffmpeg', ['-version']).status === 0;

// "0:01.3 / 0:08" → the playhead's milliseconds.
function timeMs(text) {
  const match = text.match(/^(?:(\d+):)?(\d+):(\d+)(?:\.(\d))?/);
  assert.ok(match, `not a time: ${text}`);
  const [, h = '0', m, s, tenth = '0'] = match;
  return ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000 + Number(tenth) * 100;
}

// What the timeline's canvas shows in its bands, read from its pixels: distinct colours in the
// thumbnail strip, and per sound row the pixels that differ from the row's own background.
async function drawn(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('.timeline canvas.base');
    if (!canvas || canvas.width === 0) return null;
    const ratio = canvas.width / canvas.getBoundingClientRect().width;
    const context = canvas.getContext('2d');
    const band = (top, height) => context.getImageData(0, Math.round(top * ratio), canvas.width, Math.round(height * ratio)).data;
    const strip = band(24, 54);
    const colours = new Set();
    for (let i = 0; i < strip.length; i += 4 * 7) colours.add((strip[i] << 16) | (strip[i + 1] << 8) | strip[i + 2]);
    const rows = [78, 126].map((top) => {
      const data = band(top + 6, 40);
      let marked = 0;
      for (let i = 0; i < data.length; i += 4) {
        if (Math.abs(data[i] - data[0]) + Math.abs(data[i + 1] - data[1]) + Math.abs(data[i + 2] - data[2]) > 30) marked += 1;
      }
      return marked;
    });
    return { colours: colours.size, rows };
  });
}
async function timelineLoaded(page, snap) {
  let seen = null;
  try {
    return await until(async () => {
      seen = await drawn(page);
      return seen && seen.colours > 20 && seen.rows.every((n) => n > 200) ? seen : null;
    }, 'the thumbnails and waveforms to be drawn');
  } catch (failure) {
    await snap(page, 'timeline-not-drawn');
    throw new Error(`${failure.message}: ${JSON.stringify(seen)}`);
  }
}

describe('the review window plays a clip', { skip: skip || (!haveFfmpeg && 'ffmpeg is not installed') }, () => {
  const setup = suite('review');
  const snap = (...args) => setup.snap(...args);
  let service;
  let home;

  it('opens a shared clip for review, plays it, seeks and changes speed', async () => {
    const { work } = setup;
    const footage = join(work, 'fixture', 'Kitchen');
    mkdirSync(footage, { recursive: true });
    assert.ok(makeClip(join(footage, CLIP)), 'ffmpeg made the clip');
    service = await startService(join(work, 'service'));
    home = join(work, 'creator');
    // The player library is found where it is installed on this machine, not in a folder named
    // by whoever runs the test.
    const a = await startApp(home, service, { profile: 'Studio', folderAnswers: true, env: { MONTARO_MPV_DIR: '' } });
    const { page: pa, problems } = await openPage(setup.browser, a);
    pa.setDefaultTimeout(120_000);
    await signUp(pa, service, 'cleo@example.com');
    await createWorkspace(pa, 'Cleo Cooks', 'Pasta night');
    assert.equal(await a.ipc('player_available'), true, 'the system player library is found');

    // The review window before any clip.
    // (The page alone: events reach a review page only once its window is open.)
    const early = await openPage(setup.browser, a, '#review');
    await early.page.getByTestId('stage').getByText('Right-click a clip in Montaro and choose').waitFor();
    await snap(early.page, 'review-no-session');
    assert.deepEqual(early.problems, []);
    await early.page.context().close();

    a.answerFolder(footage);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    const item = pa.getByRole('main').getByRole('option', { name: CLIP, exact: true });
    await item.waitFor(SLOW);
    await item.click({ button: 'right' });
    await pa.getByRole('menuitem', { name: /^Review/ }).click();

    const { page: ra, problems: reviewProblems } = await openPage(setup.browser, a, '#review');
    ra.setDefaultTimeout(120_000);
    const stage = ra.getByTestId('stage');
    // The clip's preparation shows while it runs, when it is slow enough to be seen at all.
    await ra.locator('.clip .name').getByText(CLIP, { exact: true }).waitFor();
    const getting = ra.getByRole('status').filter({ hasText: /^Getting the .* ready: / });
    const played = stage.getByText(PAGE_HOST);
    await Promise.race([getting.waitFor(), played.waitFor()]);
    if (await getting.isVisible()) await snap(ra, 'review-preparing');

    // Ready: the timeline with thumbnails and both waveforms, the stage's sentence for a window
    // that has no picture of its own.
    await played.waitFor();
    await ra.locator('.heads [role="group"]').nth(1).waitFor();
    await timelineLoaded(ra, snap);
    await getting.waitFor({ state: 'detached' });
    await ra.locator('.timeline .corner').getByText('2 tracks').waitFor();
    await snap(ra, 'review-ready');

    const zoom = ra.getByRole('combobox', { name: 'Zoom' });
    await zoom.selectOption({ label: '5 s' });
    await snap(ra, 'review-zoomed-in');
    await zoom.selectOption({ label: 'All' });

    // The second track at half its volume.
    const second = ra.locator('.heads [role="group"]').nth(1);
    await second.getByRole('slider', { name: 'Volume' }).fill('0.5');
    await second.getByText('50%').waitFor();
    await snap(ra, 'review-track-volume');
    // Keys go to the slider while it has the focus, as they should; the window's keys need it gone.
    await ra.evaluate(() => document.activeElement?.blur());

    // Space plays; the playhead follows the player's reports past the first second; Space pauses.
    const time = ra.getByLabel('Time', { exact: true });
    const play = ra.getByRole('button', { name: /^(Play|Pause)$/ });
    assert.equal(await play.innerText(), 'Play');
    await ra.keyboard.press('Space');
    await until(async () => timeMs(await time.innerText()) > 1_000, 'the playhead to pass 0:01');
    assert.equal(await play.innerText(), 'Pause');
    await snap(ra, 'review-playing');
    await ra.keyboard.press('Space');
    await play.getByText('Play', { exact: true }).waitFor();
    const movedTo = Number(await a.ipc('player_get', { name: 'time-pos' }));
    assert.ok(movedTo > 0.9, `the player's time moved: ${movedTo}`);

    // End lands just before the clip's end, Home at its start; the player follows both.
    await ra.keyboard.press('End');
    await until(async () => timeMs(await time.innerText()) >= (CLIP_SECONDS - 1) * 1000, 'the playhead at the end');
    await until(async () => Number(await a.ipc('player_get', { name: 'time-pos' })) >= CLIP_SECONDS - 1, "the player's time at the end");
    await snap(ra, 'review-at-the-end');
    await ra.keyboard.press('Home');
    await until(async () => (await time.innerText()).startsWith('0:00 /'), 'the playhead at the start');
    await until(async () => Number(await a.ipc('player_get', { name: 'time-pos' })) < 0.5, "the player's time at the start");

    // Speed 2 from the speed list, as the player has it.
    await ra.getByRole('combobox', { name: 'Speed' }).selectOption('2');
    await until(async () => Number(await a.ipc('player_get', { name: 'speed' })) === 2, 'the player at speed 2');
    assert.match(String(await a.ipc('player_get', { name: 'speed' })), /^2\.0+$/);
    await snap(ra, 'review-speed-2');
    assert.deepEqual([...problems, ...reviewProblems], []);
    await a.stop();
  });

  it('without a player library, says so and still loads the timeline', async (t) => {
    if (!home) return t.skip('the first case did not get as far as sharing the clip');
    // The same PC again, its player library hidden.
    const a = await startApp(home, service, { profile: 'Studio', folderAnswers: true, env: { MONTARO_MPV_DIR: '', MONTARO_TEST_SYSTEM_MPV: '' } });
    assert.equal(await a.ipc('player_available'), false);
    const { page: pa, problems } = await openPage(setup.browser, a);
    pa.setDefaultTimeout(120_000);
    const project = pa.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first();
    await pa.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().waitFor();
    if (!(await project.isVisible())) await pa.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
    await project.click();
    const item = pa.getByRole('main').getByRole('option', { name: CLIP, exact: true });
    await item.waitFor(SLOW);
    await item.click({ button: 'right' });
    await pa.getByRole('menuitem', { name: /^Review/ }).click();
    const { page: ra, problems: reviewProblems } = await openPage(setup.browser, a, '#review');
    ra.setDefaultTimeout(120_000);
    await ra.locator('.clip .name').getByText(CLIP, { exact: true }).waitFor();
    await ra.getByTestId('stage').getByText(NO_PLAYER, { exact: true }).waitFor();
    await timelineLoaded(ra, snap);
    assert.equal(await ra.getByRole('button', { name: 'Play' }).isDisabled(), true);
    await snap(ra, 'review-no-player');
    assert.deepEqual([...problems, ...reviewProblems], []);
    await a.stop();
  });
});
