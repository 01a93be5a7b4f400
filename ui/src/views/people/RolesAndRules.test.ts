// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell } from '../../../test/fake-shell';
import { render, settled, type } from '../../../test/mount';
import { SERVER_CHANGE_DELAY_MS } from '../../lib/events';
import { setShell } from '../../lib/shell';
import type { Permissions } from '../../lib/types/access';
import type { WorkspaceId } from '../../lib/types/common';
import RolesAndRules from './RolesAndRules.svelte';

// Amy was never given a role; Bob holds the first one, which lets him only view.
const PERMS: Permissions = {
  roles: [{ id: 1, name: 'Viewer', perms: 1 }, { id: 2, name: 'Grader', perms: 31 }],
  people: [
    { userId: 2, email: 'amy@example.com', roleId: null, creator: false },
    { userId: 3, email: 'bob@example.com', roleId: 1, creator: false },
  ],
  overrides: [],
  levels: [{ label: 'ws', name: 'The whole workspace', depth: 0 }],
  effective: { 2: { ws: 3 }, 3: { ws: 1 } },
} as Permissions;

async function open() {
  const fake = fakeShell({ permissions: PERMS });
  setShell(fake.shell);
  const root = render(RolesAndRules, { workspace: 7 as WorkspaceId });
  await settled();
  return Object.assign(root, { fake });
}

afterEach(() => vi.useRealTimers());

describe('roles and rules', () => {
  it('shows a person without a role as having none, and no role as everyone\'s default', async () => {
    const root = await open();
    const chosen = (email: string) =>
      root.querySelector<HTMLSelectElement>(`select[aria-label="Role of ${email}"]`)!.selectedOptions[0]?.textContent;
    expect([chosen('amy@example.com'), chosen('bob@example.com')]).toEqual(['No role', 'Viewer']);
    expect(root.textContent).not.toContain('default');
    const deletes = [...root.querySelectorAll('button')].filter((b) => b.textContent?.trim() === 'Delete');
    expect(deletes).toHaveLength(PERMS.roles.length);
  });

  // Another PC's change reloads the section; a name half typed must survive it and be saved.
  it('keeps a role name being typed when the data comes again, and saves it on Enter', async () => {
    const root = await open();
    vi.useFakeTimers();
    const name = root.querySelector<HTMLInputElement>('input[aria-label="Role name"]')!;
    type(name, 'Colourist');
    root.fake.emit('server-changed', { mine: true });
    await vi.advanceTimersByTimeAsync(SERVER_CHANGE_DELAY_MS + 1);
    vi.useRealTimers();
    await settled();
    expect(root.fake.calls.filter((c) => c.name === 'permissions')).toHaveLength(2);
    expect(name.value).toBe('Colourist');
    name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settled();
    expect(root.fake.calls.filter((c) => c.name === 'save_role').map((c) => c.args.name)).toEqual(['Colourist']);
  });
});
