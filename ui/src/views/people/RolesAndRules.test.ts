// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fakeShell } from '../../../test/fake-shell';
import { render, settled } from '../../../test/mount';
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
  setShell(fakeShell({ permissions: PERMS }).shell);
  const root = render(RolesAndRules, { workspace: 7 as WorkspaceId });
  await settled();
  return root;
}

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
});
