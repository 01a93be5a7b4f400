// The integrations section against the real program and the stand-in OBS: the link switched on
// with OBS's password until it connects, a flag made on a stream from the page and the stream's
// video chosen so the flag lands on it, the flag buttons edited with a key captured while the
// program's own keys are paused, and the dock's secret address shown and renewed. Screenshots of
// each panel are kept.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { createWorkspace, makeFixture, openPage, signUp, skip, startApp, startObs, startService, suite, unusedPort, until } from './harness.mjs';

const SLOW = { timeout: 120_000 };
const OBS_PASSWORD = 'stand-in-obs-secret';

describe('the integrations section, with OBS on this PC', { skip }, () => {
  const setup = suite('integrations');
  const snap = (...args) => setup.snap(...args);

  it('links OBS, flags a stream and gives it its video, edits the buttons and renews the dock link', async () => {
    const { work, browser } = setup;
    // The stream's video, downloaded into a folder the project shares.
    const footage = makeFixture(join(work, 'footage', 'Friday stream'), { 'Stream 2026-12-18.mp4': 2 * 1024 * 1024 });
    const video = join(footage, 'Stream 2026-12-18.mp4');
    const service = await startService(join(work, 'service'));
    const obs = await startObs(OBS_PASSWORD);
    const app = await startApp(join(work, 'streamer'), service, { profile: 'Studio', folderAnswers: true, fileAnswers: true });
    const { page, problems } = await openPage(browser, app);
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(app.url).origin });
    await signUp(page, service, 'sam@example.com');
    await createWorkspace(page, 'Sam Streams', 'Friday stream');
    app.answerFolder(footage);
    await page.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    await page.getByRole('tab', { name: /^Folders\b/ }).click();
    await page.locator('.share:not(.muted)', { hasText: 'Friday stream' }).getByText('1 file', { exact: false }).first().waitFor(SLOW);

    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Integrations', exact: true }).click();
    const content = page.locator('.settings .content');
    const panel = (title) => content.getByRole('region', { name: title, exact: true });
    const obsPanel = panel('OBS flags');
    const buttonsPanel = panel('Flag buttons');
    const dockPanel = panel('Montaro dock in OBS');
    // Each screenshot shows the panel it is about.
    const shot = async (shown, name) => {
      await shown.scrollIntoViewIfNeeded();
      await snap(page, name);
    };
    await obsPanel.getByText('Flag recordings and streams from OBS').waitFor();
    await panel('Twitch clips').waitFor();
    await shot(panel('Twitch clips'), 'integrations-off');

    // The link on, with OBS's port and password: the switch saves what the fields hold.
    await obsPanel.getByLabel('Port').fill(String(obs.port));
    await obsPanel.getByLabel('Password').fill(OBS_PASSWORD);
    await obsPanel.getByText('Flag recordings and streams from OBS').click();
    await obsPanel.getByText('Saved. Connecting to OBS…').waitFor();
    await obsPanel.getByText(/^Connected to OBS/).waitFor(SLOW);
    await obsPanel.getByText('Not recording or streaming. Flags work while OBS records or streams.', { exact: false }).waitFor();
    assert.equal(await obsPanel.getByRole('button', { name: 'Flag now' }).count(), 0, 'nothing to flag while OBS is idle');
    assert.equal(await obsPanel.getByLabel('Password').inputValue(), '', 'the typed password is emptied once saved');
    assert.equal(await obsPanel.getByLabel('Password').getAttribute('placeholder'), 'Saved (type to change)');
    const linked = await app.ipc('obs_status');
    assert.equal(linked.connected, true);
    assert.equal(linked.hasPassword, true);
    assert.equal(JSON.stringify(linked).includes(OBS_PASSWORD), false, 'the status never shows the password');
    await shot(obsPanel, 'obs-connected');

    // A flag on a stream without a recording waits for the stream's video.
    await obs.command('start_streaming');
    await obsPanel.getByText(/Streaming without recording: 0 flags on the stream so far\./).waitFor(SLOW);
    await obsPanel.getByRole('button', { name: 'Flag now' }).click();
    await obsPanel.getByText(/Streaming without recording: 1 flag on the stream so far\./).waitFor(SLOW);
    await obs.command('stop_streaming');
    const stream = obsPanel.locator('.streams li', { hasText: 'Stream of' });
    await stream.getByText('1 flag, 1 waiting', { exact: false }).waitFor(SLOW);
    await obsPanel.getByText('Streams without a recording').waitFor();
    await shot(obsPanel, 'stream-waiting');
    app.answerFile(video);
    await stream.getByRole('button', { name: 'Choose its video…' }).click();
    await obsPanel.getByText('1 flag going on Stream 2026-12-18.mp4, and any Twitch clips from that stream.').waitFor(SLOW);
    await stream.getByText('Video: Stream 2026-12-18.mp4').waitFor(SLOW);
    await stream.getByText('1 flag, all added', { exact: false }).waitFor(SLOW);
    assert.equal(await stream.getByRole('button', { name: 'Change video…' }).count(), 1);
    await shot(obsPanel, 'stream-video-set');

    // The first button renamed and recoloured, with a key captured while Montaro's keys rest.
    const first = buttonsPanel.locator('.binding').first();
    await first.getByLabel('Name').fill('Funny moment');
    await first.getByLabel('Marker colour').selectOption('Green');
    await buttonsPanel.getByRole('button', { name: 'Save buttons' }).waitFor();
    const keyBox = first.getByRole('button', { name: /^(Add a key|Press the key…|.+\+.+)$/ }).first();
    await keyBox.click();
    await first.getByRole('button', { name: 'Press the key…' }).waitFor();
    await until(async () => (await app.ipc('obs_status')).keysPaused, "the program's keys to pause");
    await buttonsPanel.getByText("Montaro's keys are off while it listens for a new one.").waitFor(SLOW);
    await shot(buttonsPanel, 'listening-for-a-key');
    // A modifier alone keeps it listening; the whole combination is taken.
    await page.keyboard.press('Shift');
    await first.getByRole('button', { name: 'Press the key…' }).waitFor();
    await page.keyboard.press('Control+Alt+Shift+Digit1');
    await first.getByRole('button', { name: 'Ctrl+Alt+Shift+1' }).waitFor();
    await until(async () => !(await app.ipc('obs_status')).keysPaused, "the program's keys to come back");
    await buttonsPanel.getByRole('button', { name: 'Save buttons' }).click();
    await buttonsPanel.getByText('Saved.', { exact: true }).waitFor();
    const stored = (await app.ipc('obs_status')).keys;
    assert.deepEqual(stored[0], { key: 'Ctrl+Alt+Shift+1', action: 'flag', label: 'Funny moment', color: 'Green' });
    await shot(buttonsPanel, 'flag-buttons-saved');

    // The dock on a port of this run's own, so runs side by side never meet on the usual one;
    // then its address, and a new one that ends the old.
    const address = dockPanel.getByRole('textbox', { name: 'Dock address' });
    const port = await unusedPort();
    await dockPanel.getByLabel('Port').fill(String(port));
    await dockPanel.getByRole('button', { name: 'Save port' }).click();
    await dockPanel.getByText('Saved.', { exact: true }).waitFor();
    await until(async () => (await address.inputValue()).startsWith(`http://127.0.0.1:${port}/t/`), 'the dock address');
    await until(async () => (await app.ipc('obs_status')).dock.running, 'the dock to run on its new port');
    const oldUrl = await address.inputValue();
    assert.equal((await fetch(oldUrl)).status, 200, 'the dock answers its address');
    await dockPanel.getByRole('button', { name: 'Copy' }).click();
    await dockPanel.getByText('Copied. Paste it into OBS as below.').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), oldUrl);
    await shot(dockPanel, 'dock-link');
    await dockPanel.getByRole('button', { name: 'Make a new link' }).click();
    await dockPanel.getByText('New link made. Paste it into OBS and your macro pads again: the old one no longer works.').waitFor();
    await until(async () => (await address.inputValue()) !== oldUrl, 'the new dock address');
    const newUrl = await address.inputValue();
    assert.equal((await fetch(oldUrl)).status, 404, 'the old address stops working at once');
    assert.equal((await fetch(newUrl)).status, 200);
    await shot(dockPanel, 'dock-new-link');

    assert.equal(await content.getByRole('alert').count(), 0, 'no error shows at the end');
    assert.deepEqual(problems, []);
  });
});
