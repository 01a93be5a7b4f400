// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell } from '../../../../test/fake-shell';
import { button, render, type } from '../../../../test/mount';
import { obsStatus as baseStatus } from '../../../../test/obs-records';
import { setShell } from '../../../lib/shell';
import type { ObsBinding, ObsStatus } from '../../../lib/types/obs';
import FlagButtonsPanel from './FlagButtonsPanel.svelte';

const flag = (label: string, key = '', color = 'Red'): ObsBinding => ({ key, action: 'flag', label, color });
const undo = (key = ''): ObsBinding => ({ key, action: 'undo', label: 'Undo last flag', color: '' });
const URL = 'http://127.0.0.1:4465/t/abc/';

const obsStatus = (keys: ObsBinding[], over: Partial<ObsStatus> = {}): ObsStatus =>
  baseStatus({ keys, version: '30.2', dock: { port: 4465, url: URL, running: true, error: null }, ...over });

// The core as the panel sees it: a stored list, key names written back as given.
function core(keys: ObsBinding[], over: Partial<ObsStatus> = {}) {
  const state = { keys, over };
  const fake = fakeShell({
    obs_status: () => obsStatus(state.keys, state.over),
    obs_key_name: (args: Record<string, unknown>) => String(args.key),
    set_obs_keys: (args: Record<string, unknown>) => (state.keys = args.keys as ObsBinding[]),
    obs_action: (args: Record<string, unknown>) => `Flagged with button ${Number(args.n) + 1}.`,
  });
  setShell(fake.shell);
  return { fake, state, pauses: () => fake.calls.filter((c) => c.name === 'obs_pause_keys').map((c) => c.args.on) };
}

const flush = async () => {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
};

async function open() {
  const root = render(FlagButtonsPanel);
  await flush();
  return root;
}

const rows = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('.binding')];
const keyBox = (root: HTMLElement, i: number) => rows(root)[i].querySelector<HTMLButtonElement>('button.key')!;
const names = (root: HTMLElement) => [...root.querySelectorAll<HTMLInputElement>('input[aria-label=Name]')].map((n) => n.value);
const errors = (root: HTMLElement) => [...root.querySelectorAll('p.error')].map((p) => p.textContent);
const shown = (root: HTMLElement, label: string) => [...root.querySelectorAll('button')].some((b) => b.textContent?.trim() === label);

async function press(target: HTMLElement, code: string, mods: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { code, bubbles: true, cancelable: true, ...mods });
  target.dispatchEvent(event);
  await flush();
  return event;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('FlagButtonsPanel', () => {
  it('shows each row with its colour, name, key and tools, and the help below', async () => {
    core([flag('Funny', 'F13', 'Green'), flag('Clip'), undo('Ctrl+Alt+Z')], { keyErrors: [[1, 'F14 is taken by another program.']] });
    const root = await open();
    expect(rows(root)).toHaveLength(3);
    expect([...root.querySelectorAll<HTMLSelectElement>('select[aria-label="Marker colour"]')].map((s) => s.value)).toEqual(['Green', 'Red']);
    expect(root.querySelector('select')!.options).toHaveLength(16);
    expect(names(root)).toEqual(['Funny', 'Clip']);
    expect(rows(root).map((r) => r.querySelector('button.key')!.textContent?.trim())).toEqual(['F13', 'Add a key', 'Ctrl+Alt+Z']);
    expect(rows(root)[2].textContent).toContain('Undo last flag');
    expect(errors(root)).toEqual(['F14 is taken by another program.']);
    for (const label of ['Try', 'Link', 'Move up', 'Remove this button']) expect(button(rows(root)[0], label).disabled).toBe(label === 'Move up');
    expect(button(rows(root)[1], 'Remove the key').disabled).toBe(true);
    expect(root.querySelector('summary')?.textContent).toBe('Using a macro pad or Stream Deck');
    expect(shown(root, 'Save buttons')).toBe(false);
  });

  it.each([
    ['Ctrl and Alt with F13', 'F13', { ctrlKey: true, altKey: true }, 'Ctrl+Alt+F13'],
    ["the keypad's 5", 'Numpad5', {}, 'Num5'],
    ['the left arrow', 'ArrowLeft', {}, 'Left'],
  ])('takes %s as %s, Shift alone first keeping it listening', async (_, code, mods, key) => {
    const { fake, pauses } = core([flag('Funny'), flag('Clip')]);
    const root = await open();
    keyBox(root, 0).click();
    await flush();
    expect(keyBox(root, 0).textContent?.trim()).toBe('Press the key…');
    expect(keyBox(root, 0).classList.contains('listening')).toBe(true);

    const shift = await press(keyBox(root, 0), 'ShiftLeft', { shiftKey: true });
    expect(shift.defaultPrevented).toBe(true);
    expect(keyBox(root, 0).textContent?.trim()).toBe('Press the key…');
    expect(pauses()).toEqual([true]);

    expect((await press(keyBox(root, 0), code, mods)).defaultPrevented).toBe(true);
    expect(fake.calls.filter((c) => c.name === 'obs_key_name').map((c) => c.args)).toEqual([{ key }]);
    expect(keyBox(root, 0).textContent?.trim()).toBe(key);
    expect(pauses()).toEqual([true, false]);
    expect(shown(root, 'Save buttons')).toBe(true);
    expect(button(rows(root)[0], 'Remove the key').disabled).toBe(false);
  });

  it('refuses a key another button has, and shows a failing key name on the row', async () => {
    const { fake } = core([flag('Funny', 'F13'), flag('Clip', 'F14')]);
    const root = await open();
    keyBox(root, 1).click();
    await flush();
    await press(keyBox(root, 1), 'F13');
    expect(errors(root)).toEqual(['F13 is already on "Funny".']);
    expect(keyBox(root, 1).textContent?.trim()).toBe('F14');
    expect(shown(root, 'Save buttons')).toBe(false);

    fake.answers.obs_key_name = fail('That key can\'t be used.');
    keyBox(root, 1).click();
    await flush();
    // listening again clears the row's message
    expect(errors(root)).toEqual([]);
    await press(keyBox(root, 1), 'Pause');
    expect(errors(root)).toEqual(["That key can't be used."]);
    expect(keyBox(root, 1).textContent?.trim()).toBe('F14');
  });

  it.each([
    ['a second press', async (root: HTMLElement) => keyBox(root, 0).click(), [true, false]],
    ['losing the focus', async (root: HTMLElement) => keyBox(root, 0).dispatchEvent(new FocusEvent('blur')), [true, false]],
    ['Escape', async (root: HTMLElement) => void (await press(keyBox(root, 0), 'Escape')), [true, false]],
    ['a key taken', async (root: HTMLElement) => void (await press(keyBox(root, 0), 'KeyA')), [true, false]],
    ['another row listening', async (root: HTMLElement) => keyBox(root, 1).click(), [true, false, true]],
  ])('pauses the keys on and off in pairs when listening stops by %s', async (_, stop, expected) => {
    const { pauses } = core([flag('Funny'), flag('Clip')]);
    const root = await open();
    keyBox(root, 0).click();
    await flush();
    await stop(root);
    await flush();
    expect(pauses()).toEqual(expected);
    expect(keyBox(root, 0).textContent?.trim()).not.toBe('Press the key…');
  });

  it('turns the keys back on when the panel goes while a row listens, and only then', async () => {
    const { pauses } = core([flag('Funny'), flag('Clip')]);
    const target = document.body.appendChild(document.createElement('div'));
    let panel = mount(FlagButtonsPanel, { target });
    await flush();
    target.querySelector<HTMLButtonElement>('button.key')!.click();
    await flush();
    target.querySelector<HTMLButtonElement>('button.key')!.click();
    await flush();
    unmount(panel);
    await flush();
    expect(pauses()).toEqual([true, false]);

    panel = mount(FlagButtonsPanel, { target });
    await flush();
    target.querySelectorAll<HTMLButtonElement>('button.key')[1].click();
    await flush();
    unmount(panel);
    await flush();
    expect(pauses()).toEqual([true, false, true, false]);
  });

  it.each([
    ['16 buttons', Array.from({ length: 16 }, (_, i) => flag(`B${i}`)), { flag: true, undo: true }],
    ['15 and an undo', [...Array.from({ length: 15 }, (_, i) => flag(`B${i}`)), undo()], { flag: true, undo: null }],
    ['an undo', [flag('Funny'), undo()], { flag: false, undo: null }],
    ['one button', [flag('Funny')], { flag: false, undo: false }],
  ])('with %s the add buttons are %j', async (_, keys, disabled) => {
    core(keys);
    const root = await open();
    expect(button(root, 'Add a flag button').disabled).toBe(disabled.flag);
    expect(shown(root, 'Add Undo') ? button(root, 'Add Undo').disabled : null).toBe(disabled.undo);
    expect(button(rows(root).at(-1)!, 'Remove this button').disabled).toBe(keys.length === 1);
  });

  it('adds, moves and removes buttons, hiding Try and Link until saved', async () => {
    const { fake, state } = core([flag('Funny', 'F13')]);
    const root = await open();
    button(root, 'Add Undo').click();
    flushSync();
    button(root, 'Add a flag button').click();
    flushSync();
    expect(shown(root, 'Add Undo')).toBe(false);
    expect(shown(root, 'Try') || shown(root, 'Link')).toBe(false);
    type(root.querySelectorAll<HTMLInputElement>('input[aria-label=Name]')[1], 'Kill');
    const colour = root.querySelectorAll<HTMLSelectElement>('select')[1];
    colour.value = 'Yellow';
    colour.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    button(rows(root)[2], 'Move up').click();
    flushSync();
    button(rows(root)[0], 'Remove this button').click();
    flushSync();
    button(root, 'Save buttons').click();
    await flush();
    expect(fake.calls.filter((c) => c.name === 'set_obs_keys').map((c) => c.args)).toEqual([
      { keys: [flag('Kill', '', 'Yellow'), undo()] },
    ]);
    expect(state.keys).toEqual([flag('Kill', '', 'Yellow'), undo()]);
    expect(root.querySelector('[role=status]')?.textContent).toBe('Saved.');
    expect(shown(root, 'Save buttons')).toBe(false);
    expect(shown(root, 'Try')).toBe(true);
  });

  it('puts the stored list back on Cancel and keeps a refused save edited with its reason', async () => {
    const { fake } = core([flag('Funny'), undo()]);
    const root = await open();
    button(rows(root)[0], 'Remove this button').click();
    flushSync();
    fake.answers.set_obs_keys = fail('Keep at least one flag button.');
    button(root, 'Save buttons').click();
    await flush();
    expect(errors(root)).toEqual(['Keep at least one flag button.']);
    expect(root.querySelector('[role=status]')).toBeNull();
    expect(rows(root)).toHaveLength(1);
    expect(shown(root, 'Save buttons')).toBe(true);

    button(root, 'Cancel').click();
    await flush();
    expect(errors(root)).toEqual([]);
    expect(rows(root)).toHaveLength(2);
    expect(shown(root, 'Save buttons')).toBe(false);
  });

  it.each([
    ['edited', async (root: HTMLElement) => type(root.querySelector<HTMLInputElement>('input[aria-label=Name]')!, 'Typed')],
    ['listening', async (root: HTMLElement) => {
      keyBox(root, 0).click();
      await flush();
    }],
  ])('keeps the list while %s, through the 5 s load and obs-changed', async (_, begin) => {
    const { fake, state } = core([flag('Funny')]);
    const root = await open();
    await begin(root);
    const before = names(root);
    state.keys = [flag('Other'), flag('Second')];
    await vi.advanceTimersByTimeAsync(5000);
    fake.emit('obs-changed');
    await flush();
    expect(fake.calls.filter((c) => c.name === 'obs_status').length).toBe(3);
    expect(names(root)).toEqual(before);
  });

  it('never puts back a list from a load asked before the save', async () => {
    const { fake, state } = core([flag('Funny')]);
    const root = await open();
    let answerLate: (status: ObsStatus) => void = () => {};
    fake.answers.obs_status = () => new Promise<ObsStatus>((resolve) => (answerLate = resolve));
    await vi.advanceTimersByTimeAsync(5000);
    fake.answers.obs_status = () => obsStatus(state.keys);
    type(root.querySelector<HTMLInputElement>('input[aria-label=Name]')!, 'Saved name');
    button(root, 'Save buttons').click();
    await flush();
    answerLate(obsStatus([flag('Funny')]));
    await flush();
    expect(names(root)).toEqual(['Saved name']);
  });

  it('follows the stored list while nothing is edited', async () => {
    const { state } = core([flag('Funny')], { keysPaused: true, enabled: false });
    const root = await open();
    expect(root.textContent).toContain("Montaro's keys are off while it listens for a new one.");
    expect(root.querySelector('.warnc')?.textContent).toBe('Keys work once "Flag recordings from OBS" is on.');
    state.keys = [flag('Other'), flag('Second')];
    await vi.advanceTimersByTimeAsync(5000);
    flushSync();
    expect(names(root)).toEqual(['Other', 'Second']);
  });

  it('tries a button and copies its link, and says when copying fails', async () => {
    const writeText = vi.fn(async (_: string) => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { fake } = core([flag('Funny'), flag('Clip'), undo()]);
    const root = await open();
    button(rows(root)[1], 'Try').click();
    await flush();
    expect(fake.calls.filter((c) => c.name === 'obs_action').map((c) => c.args)).toEqual([{ n: 1 }]);
    expect(root.querySelector('[role=status]')?.textContent).toBe('Flagged with button 2.');

    button(rows(root)[2], 'Link').click();
    await flush();
    expect(writeText).toHaveBeenCalledWith(`${URL}do/3`);
    expect(root.querySelector('[role=status]')?.textContent).toBe("Copied the button's link.");

    writeText.mockRejectedValueOnce(new Error('denied'));
    button(rows(root)[0], 'Link').click();
    await flush();
    expect(errors(root)).toEqual(["Couldn't copy. Select the text and copy it yourself."]);
    expect(root.querySelector('[role=status]')).toBeNull();
  });

  it('offers no link while the dock has no address', async () => {
    core([flag('Funny')], { dock: { port: 4465, url: '', running: false, error: 'Port 4465 is in use.' } });
    const root = await open();
    expect(shown(root, 'Try')).toBe(true);
    expect(shown(root, 'Link')).toBe(false);
  });
});
