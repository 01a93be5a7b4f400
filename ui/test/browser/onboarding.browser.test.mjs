// The welcome choices and the invitations on the built page, against a scripted core.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { Refusal, skipReason as skip, startScriptedCore } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/i29-home/', import.meta.url).pathname;

// Invitations run out at noon UTC two weeks after the day the test starts, so they are open on
// the page's clock whenever the test runs; the page, in UTC, shows that day.
const today = new Date();
const EXPIRES_MS = Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate() + 14, 12);
const EXPIRES_DAY = new Date(EXPIRES_MS).toLocaleDateString('en-GB', { day: 'numeric', month: 'long', timeZone: 'UTC' });

const invite = (id, email, name) => ({
  id, workspace_id: 5, from: { id: 3, email, ...(name ? { name } : {}) }, expires_at: EXPIRES_MS / 1000,
});
const joined = { id: 5, name: 'Ana Plays', role: 'editor', owner_email: 'ana@example.com' };

// A signed-in user in no workspace yet; `state.list` is what `list_workspaces` answers.
function firstRun(state) {
  return {
    account_status: () => ({ signedIn: true, email: 'me@example.com' }),
    list_workspaces: () => state.list,
    workspace_tree: () => ({ series: [], projects: state.projects ?? [] }),
    workspace_access: () => ({ owner: false, people: [] }),
    connection_status: () => ({ signedIn: true, serverOk: true, engineStarted: true, reachableFromOutside: true, problems: [], relay: 'r', relayRestart: false }),
    list_shares: () => [],
    list_pulls: () => [],
    list_workspace_shares: () => [],
    activity_feed: () => [],
    downloads_folder: () => ({ path: null, free: 0 }),
    list_drives: () => [],
    my_invites: () => state.invites ?? [],
    e2e_status: () => null,
    totp_status: () => ({ on: true, backupsLeft: 10 }),
    people: () => [],
  };
}

describe('welcome choices and invitations', { skip }, () => {
  let core;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({});
  });
  after(async () => core?.close());
  beforeEach(() => {
    core.calls.length = 0;
    for (const name of Object.keys(core.answers)) delete core.answers[name];
  });

  const script = (answers) => Object.assign(core.answers, answers);

  it('cleans the invite code as it is typed and sends no incomplete code', async () => {
    script(firstRun({ list: [] }));
    const { page } = await core.open({ clock: 'paused' });
    await page.getByRole('button', { name: /I'm an editor/ }).click();
    await page.getByText('Ask your creator to invite the email you signed in with.', { exact: false }).waitFor();
    // the code sits in a closed section, whose toggle has the focus
    assert.equal(await page.locator('#welcome-code').isVisible(), false);
    await page.keyboard.press('Enter');
    const field = page.getByLabel('Paste your invite code');
    await field.waitFor();
    assert.equal(await field.evaluate((el) => el === document.activeElement), true);
    await field.pressSequentially('rt4k wd7-mhc.zx8');
    assert.equal(await field.inputValue(), 'RT4KWD7MHC.ZX8');
    await page.getByRole('button', { name: 'Join', exact: true }).click();
    await page.getByText('This code is incomplete. Paste the whole code from the message: it has a dot in the middle.').waitFor();
    assert.equal(core.callsOf('join_workspace').length, 0);
    await field.press('End');
    await field.pressSequentially('2');
    assert.equal(await page.getByText('This code is incomplete.', { exact: false }).count(), 0);
    // typing inside the code keeps the caret where the user types
    await field.press('Home');
    await field.press('ArrowRight');
    await field.pressSequentially('- b');
    assert.equal(await field.inputValue(), 'RBT4KWD7MHC.ZX82');
    assert.equal(await field.evaluate((el) => el.selectionStart), 2);
    await page.screenshot({ path: `${SHOTS}welcome-editor.png` });
    await page.context().close();
  });

  it('joins with a pasted link as typed, and on first run goes on to the downloads step', async () => {
    const state = { list: [] };
    script({ ...firstRun(state), join_workspace: () => ((state.list = [joined]), joined) });
    const { page } = await core.open({ clock: 'paused' });
    await page.getByRole('button', { name: /I'm an editor/ }).click();
    await page.getByText('I have an invite code').click();
    const field = page.getByLabel('Paste your invite code');
    await field.fill('montaro://join/rt4kwd7mhc.zx82plmveb3haj9y');
    assert.equal(await field.inputValue(), 'MONTARO://JOIN/RT4KWD7MHC.ZX82PLMVEB3HAJ9Y');
    await field.press('Enter');
    await page.getByText('Where should downloads go?').waitFor();
    assert.deepEqual(core.callsOf('join_workspace').map((c) => c.args), [{ code: 'MONTARO://JOIN/RT4KWD7MHC.ZX82PLMVEB3HAJ9Y' }]);
    await page.context().close();
  });

  it('creates the workspace and its first video on first run, and opens it', async () => {
    const state = { list: [] };
    script({
      ...firstRun(state),
      create_workspace: ({ name }) => ({ id: 9, name, role: 'owner', owner_email: '' }),
      create_project: ({ workspace, name }) => {
        state.list = [{ id: workspace, name: 'Night Owl', role: 'owner', owner_email: '' }];
        state.projects = [{ id: '7-1', name, series: null, completed: false, createdAt: 0 }];
        return '7-1';
      },
      set_autostart: () => true,
    });
    const { page } = await core.open({ clock: 'paused' });
    const create = page.getByRole('button', { name: 'Create workspace' });
    await page.getByRole('button', { name: /I'm a creator/ }).click();
    const channel = page.getByLabel("Your channel's name");
    assert.equal(await channel.evaluate((el) => el === document.activeElement), true);
    assert.equal(await create.isDisabled(), true);
    await channel.fill('  Night Owl  ');
    await page.getByLabel("Your first video's name").fill('  ');
    await page.screenshot({ path: `${SHOTS}welcome-creator.png` });
    await create.click();
    await page.locator('.welcome').waitFor({ state: 'detached' });
    assert.deepEqual(core.callsOf('create_workspace').map((c) => c.args), [{ name: 'Night Owl' }]);
    assert.deepEqual(core.callsOf('set_autostart').map((c) => c.args), [{ enabled: true }]);
    assert.deepEqual(core.callsOf('create_project').map((c) => c.args), [{ workspace: 9, name: 'Episode 1', series: null }]);
    const sel = await page.evaluate(() => document.querySelector('main')?.textContent ?? '');
    assert.doesNotMatch(sel, /Welcome to Montaro/);
    await page.context().close();
  });

  it('leaves Start with Windows alone when "keep running" is unticked, and keeps the form on an error', async () => {
    script({
      ...firstRun({ list: [] }),
      create_workspace: () => new Refusal("This PC can't encrypt yet: unlock Montaro on it first (Account › Encryption)."),
    });
    const { page } = await core.open({ clock: 'paused' });
    await page.getByRole('button', { name: /I'm a creator/ }).click();
    await page.getByLabel("Your channel's name").fill('Night Owl');
    await page.getByLabel(/Keep Montaro running/).uncheck();
    await page.getByRole('button', { name: 'Create workspace' }).click();
    await page.getByText("This PC can't encrypt yet", { exact: false }).waitFor();
    assert.equal(await page.getByLabel("Your channel's name").inputValue(), 'Night Owl');
    assert.equal(core.callsOf('set_autostart').length, 0);
    assert.equal(core.callsOf('create_project').length, 0);
    await page.context().close();
  });

  it('lists two invites, keeps one whose accept failed, and moves an editor on after accepting', async () => {
    const state = { list: [], invites: [invite('a1', 'ana@example.com', 'Ana Lopez'), invite('b2', 'bo.ray@example.com')] };
    let refuse = true;
    script({
      ...firstRun(state),
      accept_email_invite: ({ id }) => {
        if (refuse) return new Refusal('That invite has expired.');
        state.invites = state.invites.filter((i) => i.id !== id);
        state.list = [joined];
        return joined;
      },
    });
    const { page, problems } = await core.open({ clock: 'paused', locale: 'en-GB', timezoneId: 'UTC' });
    await page.getByText('2 invites').waitFor();
    await page.getByText('Ana Lopez').waitFor();
    await page.getByText('Bo', { exact: true }).waitFor();
    await page.getByText(`Open until ${EXPIRES_DAY}.`, { exact: true }).first().waitFor();
    await page.screenshot({ path: `${SHOTS}welcome-invites.png` });

    const first = page.locator('.invite', { hasText: 'Ana Lopez' });
    await first.getByRole('button', { name: 'Accept' }).click();
    await page.getByText('That invite has expired.').waitFor();
    assert.equal(await page.locator('.invite').count(), 2);

    refuse = false;
    await first.getByRole('button', { name: 'Accept' }).click();
    await page.getByText('Where should downloads go?').waitFor();
    assert.deepEqual(core.callsOf('accept_email_invite').map((c) => c.args), [{ id: 'a1' }, { id: 'a1' }]);
    assert.deepEqual(problems.filter((p) => !p.includes('status of 400')), []);
    await page.context().close();
  });

  it('asks for invitations again every 30 seconds and on a change on the service', async () => {
    const state = { list: [], invites: [] };
    script(firstRun(state));
    const { page } = await core.open({ clock: 'paused' });
    await page.getByText("I'm a creator").waitFor();
    const asked = () => core.callsOf('my_invites').length;
    const atStart = asked();
    state.invites = [invite('a1', 'ana@example.com')];
    const next = page.waitForRequest((request) => request.url().endsWith('/ipc/my_invites'));
    await page.clock.runFor(30_000);
    await next;
    await page.getByText("You're invited").waitFor();
    assert.equal(asked(), atStart + 1);

    state.invites = [];
    // The event comes over the page's own stream: the clock moves on only once the page has it,
    // or the page's wait would begin after the clock had already gone past it.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Network.enable');
    const delivered = new Promise((resolve) => cdp.on('Network.eventSourceMessageReceived', (message) => message.eventName === 'server-changed' && resolve()));
    const again = page.waitForRequest((request) => request.url().endsWith('/ipc/my_invites'));
    core.emit('server-changed', { workspaces: [], mine: false });
    await delivered;
    await page.clock.runFor(250);
    await again;
    await page.getByText("You're invited").waitFor({ state: 'detached' });
    await page.context().close();
  });
});
