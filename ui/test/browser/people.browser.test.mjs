// People, access, invitations and roles on the workspace page, against a scripted core.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, project, Refusal, skipReason as skip, startScriptedCore, stopClock, studioTree, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/people-views/', import.meta.url).pathname;
const WS = 7;
const DAY = 86_400;

const person = (userId, email, has, more = {}) => ({
  userId, email, role: 'editor', devices: ['Laptop'], creator: false, roleId: null, scopes: has, has, ...more,
});

// Every key of the scripted tree: what someone granted the whole workspace sees.
const EVERYTHING = ['ws', 'library', 'artifacts', 'series:s1', 'project:p1', 'project:p2'];

describe('people and roles', { skip }, () => {
  let core;
  let state;

  const fresh = () => ({
    role: 'owner',
    tree: studioTree(),
    people: [
      person(1, 'jane@example.com', EVERYTHING, { role: 'owner', creator: true, devices: ['Studio PC', 'Laptop'] }),
      person(2, 'amy@example.com', ['series:s1', 'project:p1'], { scopes: ['series:s1'], devices: ['Edit bay', 'Amy laptop'] }),
      person(3, 'bob@example.com', EVERYTHING.filter((k) => k !== 'artifacts'), { scopes: ['ws', 'deny:artifacts'] }),
    ],
    setAccess: () => null,
    invites: [{ id: 'i1', email: 'cat@example.com', registered: true, expires_at: Date.UTC(2031, 2, 14, 12) / 1000 }],
    registered: false,
    recovery: null,
    perms: {
      roles: [{ id: 1, name: 'Editor', perms: 3 }, { id: 2, name: 'Cutter', perms: 11 }],
      people: [
        { userId: 1, email: 'jane@example.com', roleId: null, creator: true },
        { userId: 2, email: 'amy@example.com', roleId: 2, creator: false },
      ],
      overrides: [],
      levels: [
        { label: 'ws', name: 'Whole workspace', depth: 0 },
        { label: 'series:s1', name: 'Shows', depth: 1 },
        { label: 'project:p1', name: 'Episode 1', depth: 2 },
      ],
      effective: { 1: { ws: 31, 'series:s1': 31, 'project:p1': 31 }, 2: { ws: 0, 'series:s1': 11, 'project:p1': 11 } },
    },
    overrideAnswer: null,
  });

  const role = (id) => state.perms.roles.find((r) => r.id === id);

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: 'jane@example.com' }),
      connection_status: () => ({ signedIn: true, serverOk: true }),
      list_workspaces: () => [{ id: WS, name: 'Studio', role: state.role, owner_email: 'jane@example.com' }],
      workspace_tree: () => state.tree,
      workspace_access: () => ({ owner: true, people: state.people }),
      list_workspace_shares: () => [],
      activity_feed: () => [],
      my_permissions: () => 31,
      list_shares: () => [],
      project_versions: () => new Refusal("This part of Montaro isn't built yet (project check-out and versions)."),
      people: () => [],
      ui_order: () => ({}),
      transfer_counts: () => ({ download: 0, send: 0, stopped: 0, unsent: 0 }),
      totp_status: () => ({ on: true, backupsLeft: 10 }),
      e2e_status: () => ({ state: 'ready', recovery: state.recovery, approvals: [], waiting: [], notUpdated: [], noKey: [], error: null }),
      set_access: (args) => {
        const refused = state.setAccess(args);
        if (refused) return refused;
        const who = state.people.find((p) => p.userId === args.userId);
        const drop = (list) => list.filter((k) => k !== args.scope);
        who.has = args.allowed ? [...who.has, args.scope] : drop(who.has);
        who.scopes = args.allowed ? [...who.scopes, args.scope] : drop(who.scopes);
        return null;
      },
      remove_member: (args) => {
        state.people = state.people.filter((p) => p.userId !== args.userId);
        return null;
      },
      sent_invites: () => (typeof state.invites === 'function' ? state.invites() : state.invites),
      invite_by_email: (args) => {
        if (Array.isArray(state.invites)) {
          state.invites = [...state.invites, { id: 'i2', email: args.email, registered: state.registered, expires_at: Date.now() / 1000 + 7 * DAY }];
        }
        return { code: 'x', expires_at: 0, scopes: args.scopes, role_id: null, registered: state.registered };
      },
      cancel_invite: (args) => {
        state.invites = state.invites.filter((i) => i.id !== args.id);
        return null;
      },
      permissions: () => state.perms,
      save_role: (args) => {
        if (args.id === null) {
          const made = { id: Math.max(...state.perms.roles.map((r) => r.id)) + 1, name: args.name, perms: args.perms };
          state.perms.roles.push(made);
          return made;
        }
        Object.assign(role(args.id), { name: args.name, perms: args.perms });
        return role(args.id);
      },
      delete_role: (args) => {
        state.perms.roles = state.perms.roles.filter((r) => r.id !== args.id);
        for (const p of state.perms.people) if (p.roleId === args.id) p.roleId = null;
        return null;
      },
      set_member_role: (args) => {
        state.perms.people.find((p) => p.userId === args.userId).roleId = args.roleId;
        return null;
      },
      set_override: (args) => {
        if (state.overrideAnswer) return state.overrideAnswer;
        const same = (o) => o.scope === args.scope && o.role_id === args.roleId && o.user_id === args.userId;
        state.perms.overrides = state.perms.overrides.filter((o) => !same(o));
        if (args.allow || args.deny) {
          state.perms.overrides.push({ scope: args.scope, role_id: args.roleId, user_id: args.userId, allow: args.allow, deny: args.deny });
        }
        return null;
      },
    });
  });

  after(async () => {
    await core?.close();
  });

  beforeEach(() => {
    state = fresh();
    core.calls.length = 0;
  });

  async function openPage(options = {}) {
    const { page, problems } = await core.open({ clock: true, viewport: { width: 1200, height: 900 }, ...options });
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    const faults = faultsOf(problems);
    return { page, faults };
  }

  async function go(page, query, heading) {
    await paletteTo(page, query);
    await page.getByRole('main').getByRole('heading', { name: heading, exact: true }).waitFor();
  }

  const panel = (page) => page.locator('#who-sees');
  const personRow = (page, email) => panel(page).locator('li', { hasText: email }).first();

  it('sums up what each person sees and changes it per person', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace', 'Studio');
    const main = page.getByRole('main');
    await main.getByText('Sees the whole workspace except 1 item').waitFor();
    assert.match(await personRow(page, 'jane@example.com').textContent(), /Creator: sees everything.*PCs: Studio PC, Laptop.*Creator/s);
    assert.match(await personRow(page, 'amy@example.com').textContent(), /Sees the series Shows\s*PCs: Edit bay, Amy laptop\s*Editor/);
    assert.doesNotMatch(await personRow(page, 'bob@example.com').textContent(), /PCs:/, 'one PC is not listed');
    assert.equal(await main.getByRole('img', { name: /^Ticking or unticking an item does the same/ }).getAttribute('title'),
      'Ticking or unticking an item does the same for everything inside it; each item inside can still be changed on its own. Your PC refuses downloads from anyone not ticked.');
    assert.equal(await personRow(page, 'jane@example.com').getByRole('button', { name: 'Change…' }).count(), 0);

    const amy = personRow(page, 'amy@example.com');
    await amy.getByRole('button', { name: 'Change…' }).click();
    const ticks = amy.getByRole('group', { name: 'What Amy sees' });
    const levels = await ticks.locator('.level').allTextContents();
    assert.deepEqual(levels.map((t) => t.replace(/\s+/g, ' ').trim()),
      ['The whole workspace', 'Asset library', 'Artifacts', 'Shows', 'Episode 1 from its series', 'Trailer']);
    assert.equal(await ticks.getByRole('checkbox', { name: 'Shows' }).isChecked(), true);
    assert.equal(await ticks.getByRole('checkbox', { name: 'The whole workspace' }).isChecked(), false);
    const pad = async (name) => ticks.locator('.level', { has: page.getByRole('checkbox', { name, exact: true }) })
      .evaluate((el) => el.style.paddingLeft);
    assert.deepEqual([await pad('The whole workspace'), await pad('Shows'), await pad('Episode 1')], ['8px', '26px', '44px']);
    await page.screenshot({ path: `${SHOTS}people-and-access.png`, animations: 'disabled' });

    // Unticking one project of the series changes that project only.
    const before = core.callsOf('workspace_access').length;
    await ticks.getByRole('checkbox', { name: 'Episode 1' }).uncheck();
    await until(() => core.callsOf('workspace_access').length > before, 'the access again');
    assert.deepEqual(core.callsOf('set_access').map((c) => c.args),
      [{ workspace: WS, userId: 2, scope: 'project:p1', allowed: false, label: 'the project Episode 1' }]);
    // The box unticks at the click; the inherited note goes only once the reloaded access is drawn.
    await until(async () => !(await ticks.getByRole('checkbox', { name: 'Episode 1' }).isChecked()), 'the unticked project');
    await until(async () => (await ticks.getByText('from its series').count()) === 0, 'the note of the series gone');

    // Expanding Bob collapses Amy.
    const bob = personRow(page, 'bob@example.com');
    await bob.getByRole('button', { name: 'Change…' }).click();
    await ticks.waitFor({ state: 'detached' });
    assert.equal(await amy.getByRole('button', { name: 'Change…' }).count(), 1);
    const bobTicks = bob.getByRole('group', { name: 'What Bob sees' });
    assert.match(await bobTicks.locator('.level', { hasText: 'Asset library' }).textContent(), /from the workspace/);
    await bob.getByRole('button', { name: 'Done' }).click();
    await bobTicks.waitFor({ state: 'detached' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('leaves a refused tick as the service has it, with the error on the page', async () => {
    state.setAccess = () => new Refusal('Only the creator changes who sees what');
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace', 'Studio');
    const amy = personRow(page, 'amy@example.com');
    await amy.getByRole('button', { name: 'Change…' }).click();
    const before = core.callsOf('workspace_access').length;
    const trailer = amy.getByRole('checkbox', { name: 'Trailer' });
    await trailer.click();
    await page.getByRole('alert').getByText('Only the creator changes who sees what').waitFor();
    assert.equal(await trailer.isChecked(), false);
    assert.equal(await trailer.isEnabled(), true);
    assert.equal(core.callsOf('workspace_access').length, before, 'no reload after a refusal');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('shows an editor the people read-only, without invitations or roles', async () => {
    state.role = 'editor';
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace', 'Studio');
    // On a stopped clock: no reload or timed prompt of the page runs while the test looks.
    await stopClock(page);
    const main = page.getByRole('main');
    await main.getByText('Sees the whole workspace except 1 item', { exact: true }).waitFor();
    assert.equal(await main.getByRole('button', { name: 'Change…' }).count(), 0);
    assert.equal(await main.getByText('What each editor can see.', { exact: false }).count(), 0);
    assert.equal(await page.locator('#invite-card').count(), 0);
    assert.equal(await main.getByText('Advanced: roles and rules per level').count(), 0);
    assert.equal(core.callsOf('sent_invites').length + core.callsOf('permissions').length, 0);
    await page.getByRole('navigation').getByRole('button', { name: 'Shows', exact: true }).click();
    await main.getByRole('heading', { name: 'Shows', exact: true }).waitFor();
    assert.equal(await page.locator('#who-sees').count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('removes a person after the question, and keeps them on Cancel', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace', 'Studio');
    const bob = personRow(page, 'bob@example.com');
    await bob.getByRole('button', { name: 'Change…' }).click();
    await bob.getByRole('button', { name: 'Remove from workspace…' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Remove Bob from Studio?' }).waitFor();
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(core.callsOf('remove_member').length, 0);
    await bob.getByRole('button', { name: 'Remove from workspace…' }).click();
    await dialog.getByRole('button', { name: 'Remove' }).click();
    await until(() => core.callsOf('remove_member').length === 1, 'the removal');
    assert.deepEqual(core.callsOf('remove_member')[0].args, { workspace: WS, userId: 3 });
    await panel(page).getByText('bob@example.com').waitFor({ state: 'detached' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('ticks editors for a series, and for a project in its People tab', async () => {
    const { page, faults } = await openPage();
    await go(page, 'Episode 1', 'Episode 1');
    await page.getByRole('main').getByRole('button', { name: 'Shows', exact: true }).click();
    await page.getByRole('main').getByRole('heading', { name: 'Shows', exact: true }).waitFor();
    const who = panel(page);
    await who.getByText('Ticked editors see the series Shows and can download its folders; nobody else sees it.').waitFor();
    const amy = who.getByRole('checkbox', { name: 'Amy (amy@example.com)' });
    const bob = who.getByRole('checkbox', { name: 'Bob (bob@example.com)' });
    assert.equal(await amy.isChecked(), true);
    assert.equal(await bob.isChecked(), true);
    assert.match(await who.locator('li', { hasText: 'bob@example.com' }).textContent(), /from the workspace/);
    assert.doesNotMatch(await who.locator('li', { hasText: 'amy@example.com' }).textContent(), /from/);
    assert.equal(await who.getByText('jane@example.com').count(), 0, 'the creator is no editor');
    assert.equal(await page.locator('#invite-card .head').textContent(), 'Invite another editor to Shows');
    await page.screenshot({ path: `${SHOTS}series.png`, animations: 'disabled' });
    await bob.uncheck();
    await until(() => core.callsOf('set_access').length === 1, 'the change');
    assert.deepEqual(core.callsOf('set_access')[0].args,
      { workspace: WS, userId: 3, scope: 'series:s1', allowed: false, label: 'the series Shows' });
    await until(async () => !(await bob.isChecked()), 'Bob unticked');

    await go(page, 'Episode 1', 'Episode 1');
    await page.getByRole('tab', { name: /^People/ }).click();
    const drawer = panel(page);
    await drawer.getByText('Ticked editors see the project Episode 1').waitFor();
    assert.match(await drawer.locator('li', { hasText: 'amy@example.com' }).textContent(), /from its series/);
    await drawer.getByRole('checkbox', { name: 'Amy (amy@example.com)' }).uncheck();
    await until(() => core.callsOf('set_access').length === 2, 'the project change');
    assert.deepEqual(core.callsOf('set_access')[1].args,
      { workspace: WS, userId: 2, scope: 'project:p1', allowed: false, label: 'the project Episode 1' });
    await drawer.getByRole('checkbox', { name: 'Amy (amy@example.com)' }).check();
    await until(() => core.callsOf('set_access').length === 3, 'the tick again');
    assert.deepEqual(core.callsOf('set_access')[2].args,
      { workspace: WS, userId: 2, scope: 'project:p1', allowed: true, label: 'the project Episode 1' });
    await page.screenshot({ path: `${SHOTS}project-people-tab.png`, animations: 'disabled' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('invites by e-mail, lists the invites waiting, and cancels one', async () => {
    state.people = state.people.slice(0, 1);
    state.recovery = 'ABCD EFGH IJKL MNOP QRST UVWX YZ23 4567';
    const { page, faults } = await openPage();
    await go(page, 'Studio Workspace', 'Studio');
    // Stopped: the recovery key's offer, timed from the invitation, must not cover the page while
    // the test still clicks on it.
    await stopClock(page);
    const card = page.locator('#invite-card');
    await card.getByText('Invite your editor to Studio', { exact: true }).waitFor();
    await card.getByText("They'll see the whole of Studio. Montaro sends the invite: they accept it on Montaro's Home page.").waitFor();
    await card.getByText('Waiting for an answer:').waitFor();
    assert.match(await card.locator('li', { hasText: 'cat@example.com' }).textContent(), /cat@example.com\s*· on their Home page · until \S+/);

    const field = page.getByLabel("The editor's email address");
    assert.equal(await field.getAttribute('placeholder'), 'Their email address');
    assert.equal(await field.getAttribute('maxlength'), '254');
    const send = card.getByRole('button', { name: 'Send invite' });
    for (const text of ['dan@example', 'dan@@example.com', 'dan @example.com', 'dan@example.']) {
      await field.fill(text);
      assert.equal(await send.isDisabled(), true, text);
    }
    await field.fill('  dan@example.com ');
    assert.equal(await send.isEnabled(), true);
    await field.press('Enter');
    await card.getByText("Emailed dan@example.com an invite. Once they install Montaro and sign in with that address, it's on their Home page.").waitFor();
    assert.deepEqual(core.callsOf('invite_by_email').map((c) => c.args), [{ workspace: WS, email: 'dan@example.com', scopes: ['ws'], roleId: null }]);
    assert.equal(await field.inputValue(), '');
    await card.locator('li', { hasText: 'dan@example.com' }).getByText(/· emailed · until/).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('invited-7')), '1');
    await page.screenshot({ path: `${SHOTS}invite-card.png`, animations: 'disabled' });

    await card.locator('li', { hasText: 'cat@example.com' }).getByRole('button', { name: 'Cancel' }).click();
    await until(() => core.callsOf('cancel_invite').length === 1, 'the cancel');
    assert.deepEqual(core.callsOf('cancel_invite')[0].args, { workspace: WS, id: 'i1' });
    await card.getByText('cat@example.com').waitFor({ state: 'detached' });

    // The recovery key is offered, to be saved now, a moment after the invitation.
    await page.clock.runFor(1500);
    await page.getByRole('dialog').getByRole('button', { name: 'Later' }).waitFor();
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('puts the invitation of a place on that place, and the focus in the address field', async () => {
    state.registered = true;
    state.invites = () => new Refusal('Sent invitations are not readable right now');
    const { page, faults } = await openPage();
    await go(page, 'Trailer', 'Trailer');
    await page.getByRole('main').getByRole('button', { name: 'Invite editor' }).click();
    const card = page.locator('#invite-card');
    await card.getByText('Invite another editor to Trailer', { exact: true }).waitFor();
    await until(async () => (await page.evaluate(() => document.activeElement?.id)) === 'invite-email', 'the focus');
    assert.equal(await card.getByText('Waiting for an answer:').count(), 0, 'a failed list is an empty one');
    await page.keyboard.type('eve@example.com');
    await page.keyboard.press('Enter');
    await card.getByText("Invited eve@example.com. They'll find it on Montaro's Home page and see the project Trailer once they accept.").waitFor();
    assert.deepEqual(core.callsOf('invite_by_email')[0].args.scopes, ['project:p2']);
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  async function openRoles(page) {
    await go(page, 'Studio Workspace', 'Studio');
    await page.getByText('Advanced: roles and rules per level').click();
    await page.getByRole('heading', { name: 'Roles', exact: true }).waitFor();
  }

  it('edits roles: names, ticks, adding, deleting, and each member\'s role', async () => {
    const { page, faults } = await openPage();
    await openRoles(page);
    const names = page.getByLabel('Role name');
    assert.deepEqual(await names.evaluateAll((els) => els.map((e) => e.value)), ['Editor', 'Cutter']);
    const editorRow = page.locator('tr', { has: page.getByRole('checkbox', { name: 'Editor: View' }) });
    // No role is anyone's default: the first one can go like any other.
    await editorRow.getByRole('button', { name: 'Delete' }).waitFor();
    assert.equal(await page.getByText('default', { exact: true }).count(), 0);
    assert.equal(await page.getByRole('columnheader', { name: 'Download' }).first().getAttribute('title'), 'Pull its files to their PC.');

    // Enter commits; leaving the field commits; an unchanged or blank name saves nothing.
    await names.nth(1).fill('  Colourist ');
    await names.nth(1).press('Enter');
    await until(() => core.callsOf('save_role').length === 1, 'the rename');
    assert.deepEqual(core.callsOf('save_role')[0].args, { workspace: WS, id: 2, name: 'Colourist', perms: 11 });
    await page.getByRole('checkbox', { name: 'Colourist: Notes' }).waitFor();
    await names.nth(0).fill('Assistant');
    await names.nth(0).press('Tab');
    await until(() => core.callsOf('save_role').length === 2, 'the rename on blur');
    assert.deepEqual(core.callsOf('save_role')[1].args, { workspace: WS, id: 1, name: 'Assistant', perms: 3 });
    await page.getByRole('checkbox', { name: 'Assistant: View' }).waitFor();
    await names.nth(0).fill('   ');
    await names.nth(0).press('Enter');
    await names.nth(0).fill('Assistant');
    await names.nth(0).press('Enter');
    assert.equal(core.callsOf('save_role').length, 2);

    // A tick flips its one bit.
    await page.getByRole('checkbox', { name: 'Colourist: Upload' }).check();
    await until(() => core.callsOf('save_role').length === 3, 'the tick');
    assert.deepEqual(core.callsOf('save_role')[2].args, { workspace: WS, id: 2, name: 'Colourist', perms: 15 });
    await page.getByRole('checkbox', { name: 'Assistant: Download' }).uncheck();
    await until(() => core.callsOf('save_role').length === 4, 'the untick');
    assert.deepEqual(core.callsOf('save_role')[3].args, { workspace: WS, id: 1, name: 'Assistant', perms: 1 });

    // A new role starts with View and Download.
    await page.getByRole('button', { name: 'Add a role' }).click();
    await until(() => core.callsOf('save_role').length === 5, 'the new role');
    assert.deepEqual(core.callsOf('save_role')[4].args, { workspace: WS, id: null, name: 'New role', perms: 3 });
    const newDownload = page.getByRole('checkbox', { name: 'New role: Download' });
    assert.equal(await newDownload.isChecked(), true);

    // Each member's role.
    const amyRole = page.getByLabel('Role of amy@example.com');
    assert.equal(await amyRole.locator('option:checked').textContent(), 'Colourist');
    assert.equal(await page.getByLabel('Role of jane@example.com').locator('option:checked').textContent(), 'No role');
    await amyRole.selectOption({ label: 'New role' });
    await until(() => core.callsOf('set_member_role').length === 1, 'the role change');
    assert.deepEqual(core.callsOf('set_member_role')[0].args, { workspace: WS, userId: 2, roleId: 3 });
    await until(async () => (await amyRole.locator('option:checked').textContent()) === 'New role', 'Amy in the new role');
    await page.screenshot({ path: `${SHOTS}roles.png`, animations: 'disabled', fullPage: true });

    // Deleting asks first, and its people are left without a role.
    const newRow = page.locator('tr', { has: newDownload });
    await newRow.getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('heading', { name: 'Delete the role New role?' }).waitFor();
    assert.equal(await dialog.locator('.dlg-body').textContent(),
      'Its people are left without a role: they see and download what they are ticked for. Its rules on every level go too.');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(core.callsOf('delete_role').length, 0);
    await newRow.getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Delete role' }).click();
    await until(() => core.callsOf('delete_role').length === 1, 'the delete');
    assert.deepEqual(core.callsOf('delete_role')[0].args, { workspace: WS, id: 3 });
    await newDownload.waitFor({ state: 'detached' });
    await until(async () => (await amyRole.locator('option:checked').textContent()) === 'No role', 'Amy without a role');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('offers no new role once there are 20', async () => {
    state.perms.roles = Array.from({ length: 19 }, (_, i) => ({ id: i + 1, name: `Role ${i + 1}`, perms: 3 }));
    const { page, faults } = await openPage();
    await openRoles(page);
    await page.getByRole('button', { name: 'Add a role' }).click();
    await page.getByRole('checkbox', { name: 'New role: View' }).waitFor();
    assert.equal(await page.getByLabel('Role name').count(), 20);
    assert.equal(await page.getByRole('button', { name: 'Add a role' }).count(), 0);
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('cycles a rule cell through allowed, not allowed and inherited on one level', async () => {
    state.perms.overrides = [{ scope: 'project:p1', role_id: 1, user_id: null, allow: 0, deny: 16 }];
    const { page, faults } = await openPage();
    await openRoles(page);
    const level = page.getByLabel('Level');
    assert.deepEqual(await level.locator('option').allTextContents(),
      ['Whole workspace', '\u00a0\u00a0Shows', '\u00a0\u00a0\u00a0\u00a0Episode 1']);
    await level.selectOption({ label: '\u00a0\u00a0\u00a0\u00a0Episode 1' });
    await page.getByText('Only the rules for Episode 1 itself.', { exact: false }).waitFor();
    await page.getByRole('columnheader', { name: 'Episode 1' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Editor, Check out: deny' }).getAttribute('title'), 'Not allowed on this level');

    const labels = [];
    for (let i = 0; i < 3; i++) {
      const cell = page.locator('button[aria-label^="Editor, Download: "]');
      labels.push(await cell.getAttribute('aria-label'));
      await cell.click();
      await until(() => core.callsOf('set_override').length === i + 1, `press ${i + 1}`);
      await until(async () => (await cell.getAttribute('aria-label')) !== labels[i], `the cell after press ${i + 1}`);
    }
    assert.deepEqual(labels, ['Editor, Download: inherited', 'Editor, Download: allow', 'Editor, Download: deny']);
    assert.deepEqual(core.callsOf('set_override').map((c) => c.args), [
      { workspace: WS, scope: 'project:p1', roleId: 1, userId: null, allow: 2, deny: 16 },
      { workspace: WS, scope: 'project:p1', roleId: 1, userId: null, allow: 0, deny: 18 },
      { workspace: WS, scope: 'project:p1', roleId: 1, userId: null, allow: 0, deny: 16 },
    ]);
    assert.equal(await page.getByRole('button', { name: 'Editor, Download: inherited' }).getAttribute('title'), 'Inherited from the level above');

    // A person's cell names them by address and shows what they get here.
    const amyUpload = page.getByRole('button', { name: 'amy@example.com, Upload: inherited' });
    const amyCell = page.locator('td', { has: amyUpload });
    assert.equal((await amyCell.textContent()).trim(), 'not here');
    assert.equal((await page.locator('td', { has: page.getByRole('button', { name: 'amy@example.com, Notes: inherited' }) }).textContent()).trim(), 'yes');
    await amyUpload.click();
    await until(() => core.callsOf('set_override').length === 4, 'the person\'s rule');
    assert.deepEqual(core.callsOf('set_override')[3].args, { workspace: WS, scope: 'project:p1', roleId: null, userId: 2, allow: 4, deny: 0 });
    await page.getByRole('button', { name: 'amy@example.com, Upload: allow' }).waitFor();
    await page.screenshot({ path: `${SHOTS}rules.png`, animations: 'disabled', fullPage: true });

    // A refused rule shows in the section's own line and leaves the cell as it was.
    state.overrideAnswer = new Refusal('Rules for this level are not saved right now');
    await page.getByRole('button', { name: 'Editor, Notes: inherited' }).click();
    const rules = page.locator('details');
    await rules.getByRole('alert').getByText('Rules for this level are not saved right now').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Editor, Notes: inherited' }).count(), 1);
    assert.equal(await page.getByRole('main').getByRole('alert').count(), 1, 'the page error stays clear');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });
});
