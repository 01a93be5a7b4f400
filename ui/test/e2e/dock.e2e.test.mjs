// The dock page in Chromium, as OBS shows it, against the real program, the stand-in OBS and the
// stand-in Twitch: while OBS records, the clock runs, the flag count follows a button press, a
// typed note lands at the moment typing began however long the typing takes, and the recent items
// show a Twitch clip whose title holds markup as plain text. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { skip, startApp, startObs, startService, startTwitch, suite, unusedPort, until } from './harness.mjs';

const PASSWORD = 'pw-in-the-stand-in';
const MARKUP_TITLE = '<b>Big</b> <img src=x onerror=alert(1)> play';

// "1:05" or "1:02:07" in milliseconds.
function clockMs(text) {
  return text.split(':').reduce((total, part) => total * 60 + Number(part), 0) * 1000;
}

describe('the dock page while OBS records', { skip }, () => {
  const setup = suite('dock');
  const snap = (...args) => setup.snap(...args);

  it('runs its clock, counts flags, places a typed note where typing began and shows clip titles as text', async () => {
    const { work, browser } = setup;
    const service = await startService(join(work, 'service'));
    const twitch = await startTwitch();
    const obs = await startObs(PASSWORD);
    const app = await startApp(join(work, 'studio'), service, { profile: 'Studio', env: twitch.env });
    const status = () => app.ipc('obs_status');

    // The link to OBS, and the dock on a port of the run's own.
    await app.ipc('set_obs', { enabled: true, port: obs.port, password: PASSWORD });
    await obs.command('wait_identified 1');
    const port = await unusedPort();
    await app.ipc('set_dock', { port, newLink: false });
    const { dock } = await until(async () => {
      const s = await status();
      return s.connected && s.dock.running && s.dock.port === port && s;
    }, 'the link and the dock');
    assert.match(dock.url, new RegExp(`^http://127\\.0\\.0\\.1:${port}/t/[0-9a-f]{32}/$`));
    // What the page reads, read by the test too.
    const dockState = async () => (await fetch(`${dock.url}api/state`, { cache: 'no-store' })).json();

    // Twitch linked; the stand-in grants the device code after one "pending".
    await twitch.command('pending 1');
    const code = await app.ipc('twitch_connect');
    assert.equal(typeof code.userCode, 'string');
    await until(async () => {
      const s = await app.ipc('twitch_status');
      return s.login === 'TeamStream' && s.device === null && s;
    }, 'Twitch to be linked');

    // A stream two minutes old when OBS reports it, then ended: its run asks Twitch for clips, and
    // one made a minute into it holds markup in its title.
    await obs.command('set_duration 120000');
    await obs.command('start_streaming');
    await until(async () => (await status()).streaming, 'the stream');
    await obs.command('stop_streaming');
    await until(async () => !(await status()).streaming, 'the stream to end');
    const clipped = new Date(Date.now() - 60_000).toISOString();
    await twitch.command(`clips ${JSON.stringify([{ id: 'c-markup', created_at: clipped, title: MARKUP_TITLE, duration: 20 }])}`);
    await app.ipc('twitch_check_now');
    await until(async () => (await dockState()).recent.some((item) => item.kind === 'clip'), 'the clip to be stored');

    // OBS records, 40 s in when the program first hears of it.
    const folder = join(work, 'recordings');
    mkdirSync(folder, { recursive: true });
    const recording = join(folder, 'take 1.mkv');
    await obs.command('set_duration 40000');
    await obs.command(`start_recording ${recording}`);
    await until(async () => (await status()).recording, 'the recording');

    const context = await browser.newContext({ viewport: { width: 380, height: 640 } });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(String(error)));
    // Chromium asks for the site's icon by itself; the dock answers nothing outside its link.
    const icon = new URL('/favicon.ico', dock.url).href;
    page.on('console', (message) => {
      if (message.type() === 'error' && message.location().url !== icon) problems.push(`console: ${message.text()} (${message.location().url})`);
    });
    page.on('response', (response) => {
      if (response.status() >= 400 && response.url() !== icon) problems.push(`${response.status()}: ${response.url()}`);
    });
    page.on('dialog', (dialog) => {
      problems.push(`dialog: ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    await page.goto(dock.url);

    // The clock runs from where OBS said the recording stood.
    const clock = page.locator('#clock');
    await clock.waitFor();
    const first = clockMs(await clock.innerText());
    assert.ok(first >= 40_000 && first < 40_000 + 120_000, `the clock starts near 0:40: ${first}`);
    await until(async () => clockMs(await clock.innerText()) > first, 'the clock to move on', 30_000);
    const sub = page.locator('#sub');
    await sub.getByText('take 1.mkv · 0 flags', { exact: true }).waitFor();
    await snap(page, 'recording');

    // The buttons: the stored flag buttons and undo, each with its key or "no key".
    const buttons = page.locator('#buttons button');
    const { buttons: stored } = await dockState();
    assert.ok(stored.length >= 2, `flag buttons and undo: ${JSON.stringify(stored)}`);
    assert.equal(await buttons.count(), stored.length);
    for (const [i, b] of stored.entries()) {
      const button = buttons.nth(i);
      assert.equal(await button.locator('.label').innerText(), b.label);
      assert.equal(await button.locator('.key').innerText(), b.key === '' ? 'no key' : b.key);
    }
    const flag = stored.find((b) => b.action !== 'undo');
    assert.ok(flag, 'a flag button');
    assert.ok(stored.some((b) => b.action === 'undo'), 'an undo button');

    // A press: the count moves and the flag heads the recent items.
    await obs.command('set_duration 41000');
    await buttons.nth(stored.indexOf(flag)).click();
    await sub.getByText('take 1.mkv · 1 flag', { exact: true }).waitFor();
    const recent = page.locator('#recent .row');
    await recent.first().locator('.body > div').first().getByText(flag.label, { exact: true }).waitFor();
    await recent.first().getByText(/^0:41 in take 1\.mkv · /).waitFor();
    await snap(page, 'button-pressed');

    // A note: typing begins at 0:42 of the recording; OBS has moved on to 1:15 when it is sent.
    await obs.command('set_duration 42000');
    const note = page.locator('#note');
    const asked = page.waitForResponse((r) => r.url().endsWith('/api/moment'));
    await note.pressSequentially('Kitchen');
    const moment = await (await asked).json();
    assert.equal(moment.file, recording);
    assert.ok(moment.atMs >= 42_000 && moment.atMs < 43_000, `the moment typing began: ${moment.atMs}`);
    await page.locator('#chip').getByText('at 0:42', { exact: true }).waitFor();
    await snap(page, 'typing');
    await obs.command('set_duration 75000');
    // The program now places a new moment at 1:15: what a moment asked at submit would get.
    const later = await (await fetch(`${dock.url}api/moment`, { method: 'POST' })).json();
    assert.ok(later.atMs >= 75_000, `OBS moved on: ${later.atMs}`);
    await note.pressSequentially(' wide shot');
    await note.press('Enter');
    await sub.getByText('take 1.mkv · 2 flags', { exact: true }).waitFor();
    assert.equal(await note.inputValue(), '', 'the note field empties');
    assert.equal(await page.locator('#chip').innerText(), '');
    const placed = (await dockState()).recent.find((item) => item.kind === 'flag' && item.text === 'Kitchen wide shot');
    assert.ok(placed, 'the note is a flag');
    assert.equal(placed.at, moment.atMs, 'at the moment typing began, not at submit');
    assert.equal(placed.file, 'take 1.mkv');
    await recent.first().getByText('Kitchen wide shot', { exact: true }).waitFor();
    await recent.first().getByText(/^0:42 in take 1\.mkv · /).waitFor();
    await snap(page, 'note-saved');

    // The clip's title is text: no element of its markup, the markup itself in the row's text.
    const clip = recent.filter({ hasText: 'Clip: ' });
    await clip.first().waitFor();
    const clipText = await clip.first().locator('.body > div').first().evaluate((e) => e.textContent);
    assert.equal(clipText, `Clip: ${MARKUP_TITLE} (clipped by Viewer)`);
    assert.equal(await page.locator('#recent b, #recent img, body img').count(), 0, 'no element from the title');
    await page.locator('#twitch').getByText('Twitch: TeamStream', { exact: true }).waitFor();
    await clip.first().scrollIntoViewIfNeeded();
    await snap(page, 'clip-title-as-text');

    assert.deepEqual(problems, [], 'no script error, console error or dialog');
    await context.close();
  });
});
