// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { treeProject, workspaceRow } from '../../test/records';
import { confirm, acceptDialog, dialogBody, dialogState, settleDialog } from './dialog.svelte';
import { nextEntry, tidyMenu, type MenuItem } from './menu.svelte';
import { matchCandidates, paletteCandidates } from './palette';
import { avatarHue, loadPeople, namesForEmails, peopleCache, personName } from './people.svelte';
import { setShell } from './shell';
import { onShortcutKey, palette, shortcutTargets } from './shortcuts.svelte';
import { appStore } from './store.svelte';

const entry = (label: string, extra: Partial<Extract<MenuItem, { label: string }>> = {}): MenuItem => ({ label, action: () => {}, ...extra });

describe('context menu items', () => {
  it('drops hidden items and stray separators', () => {
    const items = tidyMenu([{ sep: true }, entry('A'), { sep: true }, { sep: true }, null, entry('B'), entry('C', { hidden: true }), { sep: true }]);
    expect(items.map((i) => ('label' in i ? i.label : 'sep'))).toEqual(['A', 'sep', 'B']);
  });

  it('moves over entries only, wrapping, and stops after one turn', () => {
    const items = [entry('A'), { sep: true } as MenuItem, { head: 'H' } as MenuItem, entry('B', { disabled: true }), entry('C')];
    expect(nextEntry(items, -1, 1)).toBe(0);
    expect(nextEntry(items, 0, 1)).toBe(4);
    expect(nextEntry(items, 4, 1)).toBe(0);
    expect(nextEntry(items, 0, -1)).toBe(4);
    expect(nextEntry([entry('X', { disabled: true }), { sep: true }], -1, 1)).toBe(-1);
  });
});

describe('confirm', () => {
  it('resolves true on OK, the choice with choices, and false when superseded', async () => {
    const first = confirm({ title: 'One' });
    const second = confirm({
      title: 'Two',
      body: (v) => `chose ${v}`,
      choices: [{ value: 'a', label: 'A' }, { value: 'b', label: 'B' }],
    });
    await expect(first).resolves.toBe(false);
    expect(dialogState.value).toBe('a');
    expect(dialogBody()).toBe('chose a');
    dialogState.value = 'b';
    expect(dialogBody()).toBe('chose b');
    acceptDialog();
    await expect(second).resolves.toBe('b');
    const third = confirm({ title: 'Three', cancel: null });
    expect(dialogState.cancel).toBeNull();
    settleDialog(false);
    await expect(third).resolves.toBe(false);
  });
});

describe('people', () => {
  beforeEach(() => {
    peopleCache.byEmail = {};
  });

  it.each([
    [null, 'Someone'],
    ['jane.doe@example.com', 'Jane'],
    ['JANE_x@example.com', 'Jane'],
    ['jd2@example.com', 'jd2@example.com'],
    ['plain text', 'plain text'],
    ['@example.com', '@example.com'],
  ])('personName(%j) is %j', (text, name) => expect(personName(text)).toBe(name));

  it('uses cached names, with a device suffix ignored', async () => {
    setShell(fakeShell({ people: [{ email: 'Jane.Doe@Example.com', name: 'Jane Doe', picture: null }] }).shell);
    await loadPeople();
    expect(personName('jane.doe@example.com (Edit PC)')).toBe('Jane Doe');
    expect(namesForEmails('Shared by jane.doe@example.com (Edit PC (2)) and bob@example.com.')).toBe('Shared by Jane Doe and Bob.');
    expect(avatarHue('JANE.doe@example.com (x)')).toBe(avatarHue('jane.doe@example.com'));
  });

  it('runs one people call at a time', async () => {
    const fake = fakeShell({ people: [] });
    setShell(fake.shell);
    await Promise.all([loadPeople(), loadPeople()]);
    expect(fake.calls.filter((c) => c.name === 'people')).toHaveLength(1);
  });
});

describe('palette and shortcuts', () => {
  beforeEach(() => {
    palette.open = false;
    Object.assign(shortcutTargets, { newProject: null, rename: null, tab: null, search: null, addFolder: null, invite: null });
    appStore.list = [workspaceRow(1, 'Studio')];
    appStore.trees = {
      1: { series: [], projects: [treeProject('p1', 'Trailer cut'), treeProject('p2', 'Old', { completed: true })] },
    };
    appStore.showCompleted = false;
  });

  it('matches every word against label and hint', () => {
    const all = paletteCandidates();
    expect(all.map((c) => c.label)).toEqual(['Trailer cut', 'Studio', 'Home', 'Transfers', 'Settings', 'Account']);
    expect(matchCandidates(all, 'trail studio').map((c) => c.label)).toEqual(['Trailer cut']);
    expect(matchCandidates(all, 'ctrl+,').map((c) => c.label)).toEqual(['Settings']);
    expect(matchCandidates(all, 'nothing here')).toEqual([]);
  });

  it('leaves an unregistered shortcut to the web-view and takes a registered one', () => {
    const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { cancelable: true, ...init });
    const free = key({ key: 'n', ctrlKey: true });
    onShortcutKey(free);
    expect(free.defaultPrevented).toBe(false);
    const action = vi.fn();
    shortcutTargets.newProject = action;
    const taken = key({ key: 'n', ctrlKey: true });
    onShortcutKey(taken);
    expect(taken.defaultPrevented).toBe(true);
    expect(action).toHaveBeenCalledOnce();
    onShortcutKey(key({ key: 'k', metaKey: true }));
    expect(palette.open).toBe(true);
    onShortcutKey(key({ key: 'n', ctrlKey: true }));
    expect(action).toHaveBeenCalledOnce();
  });
});
