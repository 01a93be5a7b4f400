// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeShell, settle } from '../../../test/fake-shell';
import { render, settled } from '../../../test/mount';
import { setShell } from '../../lib/shell';
import { appStore, clearCachedValues } from '../../lib/store.svelte';
import HomeView from './HomeView.svelte';

const status = (reachableFromOutside: boolean) => ({
  signedIn: true, email: 'me@example.com', serverOk: true, engineStarted: true, reachableFromOutside, problems: [],
  lastRoute: null, routeHint: null, relay: 'relay', relayRestart: false,
});

describe('HomeView loads', () => {
  beforeEach(() => {
    clearCachedValues();
    appStore.list = [];
    localStorage.clear();
  });

  it("drops an older load's answer that arrives after a newer one", async () => {
    const slow: ((value: unknown) => void)[] = [];
    let calls = 0;
    const fake = fakeShell({
      connection_status: () => (++calls === 1 ? new Promise((resolve) => slow.push(resolve)) : status(true)),
      list_shares: [],
      list_pulls: [],
    });
    setShell(fake.shell);
    const root = render(HomeView);
    await settled();
    fake.emit('pulls-changed');
    await settled();
    expect(root.querySelector('.chip')?.textContent).toBe('Connected');
    slow[0](status(false));
    await settled();
    await settle();
    expect(root.querySelector('.chip')?.textContent).toBe('Connected');
  });

  it('shows the failure of its own steps, and nothing for the parts that are not built', async () => {
    const notBuilt = (part: string) => () => {
      throw `This part of Montaro isn't built yet (${part}).`;
    };
    const fake = fakeShell({
      connection_status: status(true),
      list_shares: () => {
        throw 'the share table is locked';
      },
      storage: notBuilt('storage and offload'),
      leftovers: notBuilt('storage and offload'),
    });
    setShell(fake.shell);
    const root = render(HomeView);
    await settled();
    expect(root.querySelector('[role=alert]')?.textContent).toContain('the share table is locked');

    fake.answers.list_shares = [];
    fake.answers.list_pulls = [];
    appStore.list = [{ id: 1, name: 'Mine', role: 'owner', owner_email: '' }];
    fake.answers.list_workspace_shares = [];
    fake.answers.workspace_access = { owner: true, people: [] };
    fake.answers.activity_feed = [];
    fake.answers.list_notes = notBuilt('review and notes');
    fake.answers.list_tasks = notBuilt('review and notes');
    await settled();
    await settled();
    expect(root.querySelector('[role=alert]')).toBeNull();
    expect(root.textContent).not.toContain("isn't built yet");
    expect(root.textContent).toContain('Get started');
  });
});
