// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell } from '../../../../test/fake-shell';
import { button, render, type } from '../../../../test/mount';
import { obsStatus, streamRun, twitchStatus } from '../../../../test/obs-records';
import { setShell } from '../../../lib/shell';
import DockPanel from './DockPanel.svelte';
import { streamStart } from './integrations';
import ObsFlagsPanel from './ObsFlagsPanel.svelte';
import TwitchPanel from './TwitchPanel.svelte';

const MIN = 60_000;

// Lets every answer of the fake shell arrive, after moving the clock on by `ms`.
async function tick(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

const named = (root: HTMLElement, name: string) => {
  const found = [...root.querySelectorAll<HTMLInputElement>('input')].find(
    (input) => input.getAttribute('aria-label') === name || (input.id && root.querySelector(`label[for="${input.id}"]`)?.textContent === name)
    || input.closest('label')?.textContent?.trim() === name);
  if (!found) throw new Error(`no field "${name}"`);
  return found;
};
const texts = (root: HTMLElement, selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent?.trim());
const errorLine = (root: HTMLElement) => root.querySelector('[role=alert]')?.textContent;
const successLine = (root: HTMLElement) => root.querySelector('[role=status]')?.textContent;
const buttons = (root: HTMLElement) => texts(root, 'button');

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('each integrations panel', () => {
  it.each([
    ['TwitchPanel', TwitchPanel, 'twitch-changed', 'twitch_status'],
    ['ObsFlagsPanel', ObsFlagsPanel, 'obs-changed', 'obs_status'],
    ['DockPanel', DockPanel, 'obs-changed', 'obs_status'],
  ] as [string, Component, string, string][])('%s loads on mount, on its event and every 5 s, and stops when it goes', async (_, panel, event, command) => {
    const fake = fakeShell({ twitch_status: twitchStatus(), obs_status: obsStatus(), obs_streams: [] });
    setShell(fake.shell);
    const loads = () => fake.calls.filter((c) => c.name === command).length;
    const target = document.body.appendChild(document.createElement('div'));
    const instance = mount(panel, { target });
    await tick();
    expect(loads()).toBe(1);
    fake.emit(event);
    await tick();
    expect(loads()).toBe(2);
    await tick(4_999);
    expect(loads()).toBe(2);
    await tick(1);
    expect(loads()).toBe(3);
    unmount(instance);
    await tick(10_000);
    expect(loads()).toBe(3);
    expect(fake.listening(event)).toBe(0);
  });
});

describe('TwitchPanel', () => {
  it('links an account by a device code: connect, the code, cancel', async () => {
    const device = { userCode: 'WDJB-MJHT', verificationUri: 'https://www.twitch.tv/activate' };
    let status = twitchStatus();
    const fake = fakeShell({
      twitch_status: () => status,
      twitch_connect: () => {
        status = twitchStatus({ device });
        return device;
      },
      // a browser that won't open leaves the code on the panel
      open_twitch_page: fail('no browser'),
      twitch_cancel: () => void (status = twitchStatus()),
    });
    setShell(fake.shell);
    const root = render(TwitchPanel);
    await tick();
    button(root, 'Connect Twitch…').click();
    await tick();
    expect(fake.calls.filter((c) => c.name !== 'twitch_status').map((c) => [c.name, c.args])).toEqual([['twitch_connect', {}], ['open_twitch_page', { url: 'https://www.twitch.tv/activate' }]]);
    expect(errorLine(root)).toBeUndefined();
    expect(root.querySelector('b.code')?.textContent).toBe('WDJB-MJHT');
    expect(root.textContent).toContain('On Twitch, enter this code: WDJB-MJHT');
    expect(root.textContent).toContain("Montaro only reads your clips and streams; it can't post or change anything on Twitch.");
    expect(buttons(root)).toEqual(['Open Twitch', 'Cancel']);

    // pressed by the user, the browser's failure is the core's text in the error line
    button(root, 'Open Twitch').click();
    await tick();
    expect(errorLine(root)).toBe('no browser');
    button(root, 'Cancel').click();
    await tick();
    expect(errorLine(root)).toBeUndefined();
    expect(buttons(root)).toEqual(['Connect Twitch…']);
  });

  it('shows a connected account, its first 5 waiting clips, and a failed check in the error line', async () => {
    const waiting = Array.from({ length: 7 }, (_, i) => [`Clip <${i + 1}>`, 'no recording covers it'] as [string, string]);
    const fake = fakeShell({
      twitch_status: twitchStatus({ connected: true, login: 'cleo_cooks', clips: 9, placed: 2, waiting, error: 'Twitch answered 503' }),
      twitch_check_now: fail('Twitch could not be reached.'),
    });
    setShell(fake.shell);
    const root = render(TwitchPanel);
    await tick();
    expect(root.querySelector('.okc')?.textContent).toBe('Connected as cleo_cooks.');
    expect(root.textContent).toContain('Connected as cleo_cooks. 9 clips seen, 2 on recordings.');
    expect(texts(root, '.warnc')).toEqual([1, 2, 3, 4, 5].map((n) => `"Clip <${n}>": no recording covers it`));
    expect(texts(root, 'p.error')).toEqual(['Twitch answered 503']);
    button(root, 'Check now').click();
    await tick();
    expect(texts(root, 'p.error')).toEqual(['Twitch answered 503', 'Twitch could not be reached.']);
    expect(errorLine(root)).toBe('Twitch could not be reached.');
    button(root, 'Disconnect Twitch').click();
    await tick();
    expect(fake.calls.filter((c) => c.name === 'twitch_disconnect')).toHaveLength(1);
    expect(errorLine(root)).toBeUndefined();
  });

  it('says when Twitch is not set up, and keeps the last status when a load fails', async () => {
    const fake = fakeShell({ twitch_status: twitchStatus({ configured: false }) });
    setShell(fake.shell);
    const root = render(TwitchPanel);
    await tick();
    expect(texts(root, '.warnc')).toEqual(["Twitch isn't set up in this version of Montaro yet."]);
    expect(buttons(root)).toEqual([]);
    expect(root.textContent).toContain('For exact times, turn on "Store past broadcasts" in your Twitch stream settings.');
    fake.answers.twitch_status = fail('the core is busy');
    await tick(5_000);
    expect(errorLine(root)).toBe('the core is busy');
    expect(texts(root, '.warnc')).toEqual(["Twitch isn't set up in this version of Montaro yet."]);
    fake.answers.twitch_status = twitchStatus();
    await tick(5_000);
    expect(errorLine(root)).toBeUndefined();
  });
});

describe('ObsFlagsPanel', () => {
  it('shows an idle link without "Flag now", labelled for the keyboard and screen readers', async () => {
    setShell(fakeShell({ obs_status: obsStatus({ version: '31.0.2', hotkey: 'F13' }), obs_streams: [] }).shell);
    const root = render(ObsFlagsPanel);
    await tick();
    expect(named(root, 'Flag recordings and streams from OBS').checked).toBe(true);
    expect(named(root, 'Port').value).toBe('4455');
    expect(named(root, 'Password').placeholder).toBe("From OBS's Show Connect Info");
    expect(buttons(root)).toEqual(['Save']);
    expect(root.querySelector('.okc')?.textContent).toBe('Connected to OBS 31.0.2.');
    expect(root.textContent).toContain(
      'Connected to OBS 31.0.2. Not recording or streaming. Flags work while OBS records or streams. Press F13 to flag.');
    expect(root.textContent).not.toContain('Streams without a recording');
  });

  it('flags a recording now and tells what is waiting', async () => {
    const fake = fakeShell({
      obs_status: obsStatus({ recording: true, file: 'C:\\Videos\\take.mkv', flagsThisRecording: 2, lastFlag: 'Funny moment at 0:12:04',
        waiting: [['/home/cleo/Videos/old.mkv', 3], ['', 1]] }),
      obs_streams: [],
      flag_now: 'Flagged at 0:12:31.',
    });
    setShell(fake.shell);
    const root = render(ObsFlagsPanel);
    await tick();
    expect(root.textContent).toContain('Recording take.mkv: 2 flags so far.');
    expect(root.textContent).toContain('Last: Funny moment at 0:12:04');
    expect(texts(root, '.warnc')).toEqual([
      "3 flags waiting: old.mkv isn't in a folder you share yet. Share its folder in a project and they'll be added.",
      "1 flag waiting: pressed before Montaro knew which file OBS was writing; they'll be added when the recording stops.",
    ]);
    const before = fake.calls.filter((c) => c.name === 'obs_status').length;
    button(root, 'Flag now').click();
    await tick();
    expect(successLine(root)).toBe('Flagged at 0:12:31.');
    expect(fake.calls.filter((c) => c.name === 'obs_status')).toHaveLength(before + 1);
  });

  it('says why it is not connected', async () => {
    const fake = fakeShell({ obs_status: obsStatus({ connected: false }), obs_streams: [] });
    setShell(fake.shell);
    const root = render(ObsFlagsPanel);
    await tick();
    expect(texts(root, '.warnc')).toEqual(['Not connected: connecting…']);
    fake.answers.obs_status = obsStatus({ connected: false, error: 'OBS refused the password.', hasPassword: true });
    fake.emit('obs-changed');
    await tick();
    expect(texts(root, '.warnc')).toEqual(['Not connected: OBS refused the password.']);
    expect(named(root, 'Password').placeholder).toBe('Saved (type to change)');
  });

  it('saves: an empty password keeps the stored one, a typed one is sent and emptied, the switch turns flags off', async () => {
    let stored = obsStatus({ hasPassword: true });
    const fake = fakeShell({
      obs_status: () => stored,
      obs_streams: [],
      set_obs: (args: Record<string, unknown>) => void (stored = obsStatus({ enabled: args.enabled as boolean, port: args.port as number })),
    });
    setShell(fake.shell);
    const root = render(ObsFlagsPanel);
    await tick();
    const sent = () => fake.calls.filter((c) => c.name === 'set_obs').map((c) => c.args);

    type(named(root, 'Port'), '4460');
    button(root, 'Save').click();
    await tick();
    expect(sent()).toEqual([{ enabled: true, port: 4460, password: null }]);
    expect(named(root, 'Port').value).toBe('4460');
    expect(successLine(root)).toBe('Saved. Connecting to OBS…');

    type(named(root, 'Password'), 'hunter22');
    type(named(root, 'Port'), '');
    button(root, 'Save').click();
    await tick();
    expect(sent()[1]).toEqual({ enabled: true, port: 4455, password: 'hunter22' });
    expect(named(root, 'Password').value).toBe('');

    named(root, 'Flag recordings and streams from OBS').click();
    await tick();
    expect(sent()[2]).toEqual({ enabled: false, port: 4455, password: null });
    expect(successLine(root)).toBe('Saved. Flags are off: switch them on above.');
    expect(named(root, 'Flag recordings and streams from OBS').checked).toBe(false);
    expect(root.textContent).not.toContain('Connected to OBS');
  });

  it('shows a refused save in the error line and puts the switch back', async () => {
    const fake = fakeShell({ obs_status: obsStatus({ enabled: false }), obs_streams: [], set_obs: fail('The port must be from 1 to 65535.') });
    setShell(fake.shell);
    const root = render(ObsFlagsPanel);
    await tick();
    const box = named(root, 'Flag recordings and streams from OBS');
    box.click();
    await tick();
    expect(errorLine(root)).toBe('The port must be from 1 to 65535.');
    expect(successLine(root)).toBeUndefined();
    expect(box.checked).toBe(false);
  });

  it('puts the stored port back over a typed one at the next 5 s load', async () => {
    setShell(fakeShell({ obs_status: obsStatus({ port: 4456 }), obs_streams: [] }).shell);
    const root = render(ObsFlagsPanel);
    await tick();
    type(named(root, 'Port'), '4999');
    await tick(4_000);
    expect(named(root, 'Port').value).toBe('4999');
    await tick(1_000);
    expect(named(root, 'Port').value).toBe('4456');
  });

  it('leaves the typed port alone while it is being saved, and the fields off', async () => {
    let finish = () => {};
    const fake = fakeShell({ obs_status: obsStatus(), obs_streams: [], set_obs: () => new Promise<void>((done) => (finish = done)) });
    setShell(fake.shell);
    const root = render(ObsFlagsPanel);
    await tick();
    type(named(root, 'Port'), '4470');
    button(root, 'Save').click();
    fake.emit('obs-changed');
    await tick();
    expect(named(root, 'Port').value).toBe('4470');
    expect([named(root, 'Port'), named(root, 'Password'), button(root, 'Save')].map((e) => e.disabled)).toEqual([true, true, true]);
    finish();
    await tick();
    // the core kept 4455 here, and the page shows what the core has
    expect(named(root, 'Port').value).toBe('4455');
    expect(button(root, 'Save').disabled).toBe(false);
  });

  it('lists the streams waiting for a video, and chooses one', async () => {
    const start = new Date(2026, 2, 7, 21, 4).getTime();
    let answer: string | null = 'Video set: vod.mp4. 2 flags become notes once it is in a shared folder.';
    const fake = fakeShell({
      obs_status: obsStatus(),
      obs_streams: [
        streamRun({ startMs: start, endMs: start + 95 * MIN }),
        streamRun({ startMs: start + 1, endMs: start + 1 + 59.6 * MIN, flagsWaiting: 0, video: 'D:\\Past\\vod.mp4', videoShared: true }),
        streamRun({ startMs: start + 2, live: true, flags: 1, flagsWaiting: 1 }),
      ],
      set_stream_video: () => answer,
    });
    setShell(fake.shell);
    const root = render(ObsFlagsPanel);
    await tick();
    const rows = [...root.querySelectorAll('.streams li')];
    const when = streamStart(start);
    expect(rows.map((row) => row.querySelector('div')?.textContent)).toEqual([
      `Stream of ${when} (1 h 35 min) · 2 flags, 2 waiting`,
      `Stream of ${when} (1 h 0 min) · 2 flags, all added`,
      `Stream of ${when} (live now) · 1 flag, 1 waiting`,
    ]);
    expect(rows.map((row) => row.querySelector('button')?.textContent?.trim())).toEqual(['Choose its video…', 'Change video…', undefined]);
    expect(rows[1].querySelector('.muted.small')?.textContent).toBe('Video: vod.mp4');

    rows[0].querySelector('button')!.click();
    await tick();
    expect(fake.calls.filter((c) => c.name === 'set_stream_video').map((c) => c.args)).toEqual([{ start, file: null }]);
    expect(successLine(root)).toBe(answer);

    // a cancelled picker says nothing
    answer = null;
    root.querySelector<HTMLButtonElement>('.streams li button')!.click();
    await tick();
    expect(successLine(root)).toBeUndefined();
    expect(errorLine(root)).toBeUndefined();
  });
});

describe('DockPanel', () => {
  it('shows the address to copy, and opens it only while the dock runs', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const status = obsStatus();
    const fake = fakeShell({ obs_status: status, open_dock: fail('No browser is set up.') });
    setShell(fake.shell);
    const root = render(DockPanel);
    await tick();
    const address = named(root, 'Dock address');
    expect(address.readOnly).toBe(true);
    expect(address.value).toBe(status.dock.url);
    expect(named(root, 'Port').value).toBe('4465');
    expect(buttons(root)).toEqual(['Copy', 'Open in browser', 'Make a new link']);

    button(root, 'Copy').click();
    await tick();
    expect(writeText).toHaveBeenCalledWith(status.dock.url);
    expect(successLine(root)).toBe('Copied. Paste it into OBS as below.');
    writeText.mockRejectedValueOnce(new Error('denied'));
    button(root, 'Copy').click();
    await tick();
    expect(successLine(root)).toBeUndefined();
    expect(errorLine(root)).toBe("Couldn't copy. Select the address and copy it yourself.");

    button(root, 'Open in browser').click();
    await tick();
    expect(errorLine(root)).toBe('No browser is set up.');
    fake.answers.obs_status = obsStatus({ dock: { ...status.dock, running: false, error: 'Port 4465 is taken by another program.' } });
    await tick(5_000);
    expect(button(root, 'Open in browser').disabled).toBe(true);
    expect(texts(root, 'p.error')).toContain('Port 4465 is taken by another program.');
  });

  it('warns while the OBS link is off, and offers no copy without a link', async () => {
    const fake = fakeShell({ obs_status: obsStatus({ enabled: false }) });
    setShell(fake.shell);
    const root = render(DockPanel);
    await tick();
    expect(texts(root, '.warnc')).toEqual(['The dock works once "Flag recordings from OBS" is on.']);
    expect(button(root, 'Copy').disabled).toBe(false);
    fake.answers.obs_status = obsStatus({ dock: { port: 4465, url: '', running: false, error: 'The secrets store is locked.' } });
    fake.emit('obs-changed');
    await tick();
    expect(texts(root, '.warnc')).toEqual([]);
    expect(texts(root, 'p.error')).toEqual(['The secrets store is locked.']);
    expect(button(root, 'Copy').disabled).toBe(true);
  });

  it('keeps a typed port until it is saved, and makes a new link', async () => {
    let port = 4465;
    const fake = fakeShell({
      obs_status: () => obsStatus({ dock: { ...obsStatus().dock, port } }),
      set_dock: (args: Record<string, unknown>) => {
        if ((args.port as number) < 1024) throw 'The dock port must be from 1024 to 65535.';
        port = args.port as number;
      },
    });
    setShell(fake.shell);
    const root = render(DockPanel);
    await tick();
    const sent = () => fake.calls.filter((c) => c.name === 'set_dock').map((c) => c.args);

    type(named(root, 'Port'), '80');
    await tick(5_000);
    expect(named(root, 'Port').value).toBe('80');
    button(root, 'Save port').click();
    await tick();
    expect(errorLine(root)).toBe('The dock port must be from 1024 to 65535.');
    expect(named(root, 'Port').value).toBe('80');

    type(named(root, 'Port'), '5100');
    button(root, 'Save port').click();
    await tick();
    expect(errorLine(root)).toBeUndefined();
    expect(successLine(root)).toBe('Saved.');
    expect(buttons(root)).not.toContain('Save port');

    type(named(root, 'Port'), '');
    button(root, 'Make a new link').click();
    await tick();
    expect(sent()).toEqual([{ port: 80, newLink: false }, { port: 5100, newLink: false }, { port: 4465, newLink: true }]);
    expect(successLine(root)).toBe('New link made. Paste it into OBS and your macro pads again: the old one no longer works.');
    expect(named(root, 'Port').value).toBe('4465');
  });
});
