// The account view and the encryption prompts on the built page, against a scripted core.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, Refusal, skipReason as skip, startScriptedCore, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/account/', import.meta.url).pathname;
const KEY = 'QWER-TYUI-OPAS-DFGH-JKLZ-XCVB-NM23-4567';
const DAY_MS = 86_400_000;

const status = (more = {}) => ({
  state: 'ready', recovery: null, approvals: [], waiting: [], notUpdated: [], noKey: [], error: null, ...more,
});

const member = (more = {}) => ({
  workspace: 7, workspaceName: 'Studio', userId: 42, email: 'sam.lee@example.com', reason: 'code', publicKey: 'pk-42', ...more,
});

// The width and height of a JPEG, from its first frame header.
function jpegSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'a JPEG');
  for (let at = 2; at < bytes.length;) {
    const marker = bytes.readUInt16BE(at);
    if (marker >= 0xffc0 && marker <= 0xffc3) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

describe('the account view and the encryption prompts', { skip }, () => {
  let core;
  let state;

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: 'jane@example.com', deviceName: 'STUDIO-PC (dev)', serverUrl: '' }),
      connection_status: () => ({ signedIn: true, serverOk: true }),
      list_workspaces: () => state.workspaces,
      workspace_tree: () => ({ series: [], projects: [] }),
      workspace_access: () => ({ owner: false, people: [] }),
      totp_status: () => ({ on: state.totp, backupsLeft: 9 }),
      people: () => state.people,
      e2e_status: () => state.status,
      e2e_save_recovery: () => state.saveAnswer,
      e2e_recovery_saved: () => {
        state.status = { ...state.status, recovery: null };
        return null;
      },
      e2e_allow_device: (args) => {
        state.status = { ...state.status, approvals: state.status.approvals.filter((d) => d.deviceId !== args.device) };
        return null;
      },
      e2e_unlock: () => new Refusal("That recovery key doesn't fit this account. Check it, letter by letter."),
      remove_member: () => null,
      e2e_allow_member: () => null,
      set_profile: (args) => {
        if (args.name !== undefined) state.people = [{ id: 1, email: 'jane@example.com', name: args.name, picture: args.picture ? `data:image/jpeg;base64,${args.picture}` : null }];
        return { id: 1, email: 'jane@example.com' };
      },
      sign_out: () => null,
      account_delete_preview: () => ({ workspaces: [['Studio', 2]], workspace_ids: [7] }),
      delete_send_code: () => 600,
      delete_account: () => new Refusal('That code is wrong or has expired.'),
      transfer_counts: () => ({ download: 0, send: 0, stopped: 0, unsent: 0 }),
      ui_order: () => ({}),
      list_pulls: () => [],
    });
  });

  after(async () => {
    await core?.close();
  });

  beforeEach(() => {
    state = {
      workspaces: [{ id: 7, name: 'Studio', role: 'owner', owner_email: 'jane@example.com' }],
      status: status(),
      people: [{ id: 1, email: 'jane@example.com', name: 'Jane Park', picture: null }],
      totp: true,
      saveAnswer: true,
    };
    core.calls.length = 0;
  });

  async function open(t, { account = true, init } = {}) {
    const { page, problems } = await core.open({ clock: 'paused' });
    t.after(() => page.context().close());
    if (init) await page.evaluate(init);
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    if (account) {
      await paletteTo(page, 'Account');
      await page.getByRole('heading', { name: 'Account', exact: true }).waitFor();
    }
    const faults = faultsOf(problems);
    return { page, faults };
  }

  const dialog = (page) => page.getByRole('dialog');
  // Screenshots wait for the dialogs' fade-in to end.
  const shoot = async (page, name) => {
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    await page.screenshot({ path: `${SHOTS}${name}.png`, fullPage: true });
  };

  it('saves the name, and an empty one as none', async (t) => {
    const { page, faults } = await open(t);
    const field = page.getByLabel('Your name');
    await until(async () => (await field.inputValue()) === 'Jane Park', 'the name to fill in');
    const save = page.getByRole('button', { name: 'Save', exact: true });
    assert.equal(await save.isDisabled(), true);
    await page.getByText('STUDIO-PC (dev)').waitFor();
    await shoot(page, 'account');
    await field.fill('');
    await save.click();
    await page.getByText("Saved. People see your email's first part again.").waitFor();
    assert.deepEqual(core.callsOf('set_profile').at(-1).args, { name: null, picture: null, clear: false });
    await field.fill('  Jane P  ');
    await save.click();
    await page.getByText('Saved. People in your workspaces see this name.').waitFor();
    assert.equal(core.callsOf('set_profile').at(-1).args.name, 'Jane P');
    assert.deepEqual(faults(), []);
  });

  it('sends a picture as the centred square, at most 192 px, and names a file it cannot read', async (t) => {
    const { page } = await open(t);
    const choose = (width, height, type = 'image/png') => page.evaluate(async ([w, h, mime]) => {
      const canvas = document.createElement('canvas');
      canvas.width = w;
      canvas.height = h;
      canvas.getContext('2d').fillRect(0, 0, w, h);
      const blob = mime === 'image/png' ? await new Promise((resolve) => canvas.toBlob(resolve, mime)) : new Blob(['not a picture'], { type: mime });
      const input = document.querySelector('input[type=file]');
      const files = new DataTransfer();
      files.items.add(new File([blob], 'me.png', { type: mime }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }, [width, height, type]);
    await page.getByRole('button', { name: 'Add a picture…' }).waitFor();
    for (const [w, h, side] of [[4000, 3000, 192], [100, 80, 80]]) {
      const before = core.callsOf('set_profile').length;
      await choose(w, h);
      await until(() => core.callsOf('set_profile').length > before, 'the picture to go');
      const sent = core.callsOf('set_profile').at(-1).args;
      assert.equal(sent.name, 'Jane Park');
      assert.deepEqual(jpegSize(sent.picture), [side, side]);
      await page.getByText('Picture saved.').waitFor();
    }
    await page.getByRole('button', { name: 'Change picture…' }).waitFor();
    await choose(10, 10, 'image/png-broken');
    await page.getByText("That file isn't a picture Montaro can read. Try a JPEG or PNG.").waitFor();
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.getByText('Picture removed.').waitFor();
    assert.deepEqual(core.callsOf('set_profile').at(-1).args, { name: 'Jane Park', picture: null, clear: true });
  });

  it("opens the browser's own file chooser for a picture, with no window of Montaro's around the page", async (t) => {
    const { page, faults } = await open(t);
    const png = Buffer.from(await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      canvas.width = 40;
      canvas.height = 30;
      canvas.getContext('2d').fillRect(0, 0, 40, 30);
      return canvas.toDataURL('image/png').split(',')[1];
    }), 'base64');
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Add a picture…' }).click();
    await (await chooser).setFiles({ name: 'me.png', mimeType: 'image/png', buffer: png });
    await page.getByText('Picture saved.').waitFor();
    assert.deepEqual(jpegSize(core.callsOf('set_profile').at(-1).args.picture), [30, 30]);
    assert.deepEqual(faults(), []);
  });

  it('signs out only after the waiting recovery key is saved', async (t) => {
    state.status = status({ recovery: KEY });
    const { page, faults } = await open(t);
    // An owner who invited nobody is not shown the key at once.
    assert.equal(await dialog(page).count(), 0);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await dialog(page).getByRole('heading', { name: 'Save your recovery key' }).waitFor();
    await dialog(page).getByText(KEY).waitFor();
    await dialog(page).getByText(/^Your workspace is end-to-end encrypted/).waitFor();
    await shoot(page, 'recovery');
    await dialog(page).getByRole('button', { name: 'Later' }).click();
    assert.equal(await dialog(page).count(), 0);
    assert.equal(core.callsOf('sign_out').length, 0);

    await page.getByRole('button', { name: 'Sign out' }).click();
    const done = dialog(page).getByRole('button', { name: 'Done' });
    const check = dialog(page).getByLabel('Saved it somewhere else? Type its last 4 characters to confirm.');
    await check.fill('567');
    assert.equal(await done.isDisabled(), true);
    await check.fill('4567'.toLowerCase());
    assert.equal(await done.isDisabled(), false);
    await check.fill('');
    state.saveAnswer = false;
    await dialog(page).getByRole('button', { name: 'Save as file…' }).click();
    await until(() => core.callsOf('e2e_save_recovery').length === 1, 'the cancelled save');
    assert.equal(await done.isDisabled(), true);
    state.saveAnswer = true;
    await dialog(page).getByRole('button', { name: 'Save as file…' }).click();
    await dialog(page).getByText('Saved.').waitFor();
    assert.equal(await check.count(), 0);
    await done.click();
    await until(async () => (await dialog(page).count()) === 0, 'the prompt to go');
    assert.equal(core.callsOf('e2e_recovery_saved').length, 1);

    await page.getByRole('button', { name: 'Sign out' }).click();
    await dialog(page).getByRole('heading', { name: 'Sign out of Montaro?' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Sign out' }).click();
    await until(() => core.callsOf('sign_out').length === 1, 'the sign-out');
    assert.deepEqual(faults(), []);
  });

  it('shows an editor the key at once, and an owner after three days or once they invited', async (t) => {
    state.status = status({ recovery: KEY });
    state.workspaces = [{ id: 7, name: 'Studio', role: 'editor', owner_email: 'ann@example.com' }];
    const editor = await open(t, { account: false });
    await dialog(editor.page).getByText(/^The workspaces you're in are end-to-end encrypted/).waitFor();
    assert.equal(await dialog(editor.page).getByRole('button', { name: 'Later' }).count(), 0);
    // The key reads and copies as one text, and wraps only between its groups.
    const key = dialog(editor.page).getByLabel('Recovery key');
    assert.equal(await key.innerText(), KEY);
    assert.ok((await key.evaluate((element) => element.getClientRects().length === 1 && element.getBoundingClientRect().height)) > 40, 'the key wraps');
    assert.equal(await key.locator('.group').count(), KEY.split('-').length);
    const split = await key.locator('.group').evaluateAll((groups) => groups.filter((g) => g.getClientRects().length !== 1).map((g) => g.textContent));
    assert.deepEqual(split, []);

    state.workspaces = [{ id: 7, name: 'Studio', role: 'owner', owner_email: 'jane@example.com' }];
    const owner = await open(t, { account: false });
    await until(() => core.callsOf('e2e_status').length > 2, 'the owner\'s status');
    // The three days count from the page's first sight of the rule, written once its answers are in.
    await until(async () => (await owner.page.evaluate(() => localStorage.getItem('recovery-first-seen'))) !== null,
      'the owner\'s first sight of the rule');
    assert.equal(await dialog(owner.page).count(), 0);
    await owner.page.clock.fastForward(3 * DAY_MS - 20_000);
    await owner.page.clock.runFor(10_000);
    assert.equal(await dialog(owner.page).count(), 0);
    await owner.page.clock.runFor(30_000);
    await dialog(owner.page).getByRole('heading', { name: 'Save your recovery key' }).waitFor();

    const invited = await open(t, { account: false, init: () => localStorage.setItem('invited-7', '1') });
    await invited.page.reload();
    await dialog(invited.page).getByRole('heading', { name: 'Save your recovery key' }).waitFor();
  });

  // An owner who invited nobody would otherwise wait three days for a key made on request.
  it('shows a key made on request at once, from the panel and after starting over', async (t) => {
    const NEW = 'ZXCV-BNMA-SDFG-HJKL-QWER-TYUI-OP23-4567';
    core.answers.e2e_new_recovery = () => {
      state.status = { ...state.status, recovery: NEW };
      return NEW;
    };
    core.answers.e2e_start_over = () => {
      state.status = status({ recovery: NEW });
      return null;
    };
    t.after(() => {
      delete core.answers.e2e_new_recovery;
      delete core.answers.e2e_start_over;
    });
    for (const [before, button, ok] of [
      ['ready', 'Make a new recovery key…', 'Make a new one'],
      ['locked', 'Start over…', 'Start over'],
    ]) {
      state.status = status({ state: before });
      const { page, faults } = await open(t, { account: false });
      if (before === 'locked') await dialog(page).getByRole('button', { name: 'Later' }).click();
      await paletteTo(page, 'Account');
      const panel = page.locator('.panel.encryption');
      if (before === 'locked') await panel.getByText('Lost every PC and the recovery key?').click();
      await panel.getByRole('button', { name: button }).click();
      await dialog(page).getByRole('button', { name: ok }).click();
      await dialog(page).getByRole('heading', { name: 'Save your recovery key' }).waitFor();
      assert.equal(await dialog(page).getByLabel('Recovery key').innerText(), NEW);
      assert.deepEqual(faults(), []);
    }
  });

  it('asks about each waiting PC in turn, then unlocking, then members', async (t) => {
    state.status = status({
      state: 'locked',
      approvals: [{ deviceId: 11, name: 'LAPTOP' }, { deviceId: 12, name: 'OLD-PC' }],
      waiting: [member({ reason: 'new_key' }), member({ userId: 43, email: 'kim@example.com', reason: 'email' })],
    });
    const { page, faults } = await open(t, { account: false });
    await dialog(page).getByText('LAPTOP', { exact: true }).waitFor();
    await shoot(page, 'approval');
    await dialog(page).getByRole('button', { name: 'Later' }).click();
    await dialog(page).getByText('OLD-PC', { exact: true }).waitFor();
    await dialog(page).getByRole('button', { name: 'Allow' }).click();
    await until(() => core.callsOf('e2e_allow_device').length === 1, 'the approval');
    assert.deepEqual(core.callsOf('e2e_allow_device')[0].args, { device: 12 });

    await dialog(page).getByRole('heading', { name: 'Unlock Montaro on this PC' }).waitFor();
    const unlock = dialog(page).getByRole('button', { name: 'Unlock' });
    await dialog(page).getByLabel('Recovery key').fill('ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-456');
    assert.equal(await unlock.isDisabled(), true);
    await dialog(page).getByLabel('Recovery key').fill('ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567');
    await unlock.click();
    await dialog(page).getByText("That recovery key doesn't fit this account. Check it, letter by letter.").waitFor();
    await dialog(page).getByRole('button', { name: 'Later' }).click();

    await dialog(page).getByRole('heading', { name: 'Sam has a new key. Let them in?' }).waitFor();
    await dialog(page).getByText('Ask them first, by phone or in person, not by email.').waitFor();
    assert.equal(await dialog(page).getByRole('button', { name: "I didn't: remove them" }).count(), 0);
    await shoot(page, 'member-new-key');
    await dialog(page).getByRole('button', { name: 'Later' }).click();

    await dialog(page).getByRole('heading', { name: 'Let Kim open what you shared?' }).waitFor();
    await dialog(page).getByText(/with an invite from your account, but this PC can't confirm/).waitFor();
    await dialog(page).getByRole('button', { name: "I didn't: remove them" }).click();
    await until(() => core.callsOf('remove_member').length === 1, 'the removal');
    assert.deepEqual(core.callsOf('remove_member')[0].args, { workspace: 7, userId: 43 });
    // An answered request stays away until the next key round reports; this one still lists Kim.
    await until(async () => (await dialog(page).count()) === 0, 'the answered prompt to go');
    core.emit('keys-changed');
    await dialog(page).getByRole('button', { name: 'Let them in' }).click();
    await until(() => core.callsOf('e2e_allow_member').length === 1, 'letting in');
    assert.deepEqual(core.callsOf('e2e_allow_member')[0].args, { workspace: 7, user: 43, publicKey: 'pk-42' });
    assert.deepEqual(faults(), []);
  });

  it('lets approvals and members through from the encryption panel, and says whom a member waits for', async (t) => {
    state.workspaces = [
      { id: 7, name: 'Studio', role: 'owner', owner_email: 'jane@example.com' },
      { id: 9, name: 'Locked workspace', role: 'editor', owner_email: 'ann.lee@example.com' },
    ];
    state.status = status({
      approvals: [{ deviceId: 11, name: 'LAPTOP' }], waiting: [member()],
      notUpdated: [member({ email: 'old@example.com' })], noKey: ['Locked workspace'],
    });
    const { page } = await open(t, { account: false });
    // The prompts are put off so the panel can be seen.
    await dialog(page).getByRole('button', { name: 'Later' }).click();
    await dialog(page).getByRole('button', { name: 'Later' }).click();
    await paletteTo(page, 'Account');
    const panel = page.locator('.panel.encryption');
    await panel.getByText('Waiting to be allowed:').waitFor();
    await panel.getByText("sam.lee@example.com waits to read Studio: this PC can't confirm the invite came from you").waitFor();
    await panel.getByText('old@example.com needs to update Montaro to read Studio.').waitFor();
    await panel.getByText(/^This PC can't read Locked workspace yet: you're in it, and only Ann \(ann\.lee@example\.com\) can let you in\./).waitFor();
    await shoot(page, 'encryption-panel');
    await panel.getByRole('button', { name: 'Let them read it' }).click();
    await until(() => core.callsOf('e2e_allow_member').length === 1, 'letting in');
    await panel.getByRole('button', { name: 'Allow' }).click();
    await until(() => core.callsOf('e2e_allow_device').length === 1, 'the approval');
  });

  it('unlocks from the panel at 32 letters and digits and deletes only with every field right', async (t) => {
    state.status = status({ state: 'locked' });
    const { page } = await open(t, { account: false });
    await dialog(page).getByRole('button', { name: 'Later' }).click();
    await paletteTo(page, 'Account');
    const panel = page.locator('.panel.encryption');
    const unlock = panel.getByRole('button', { name: 'Unlock' });
    await panel.getByLabel('Recovery key').fill(`${'A'.repeat(31)}--  `);
    assert.equal(await unlock.isDisabled(), true);
    await panel.getByLabel('Recovery key').fill('A'.repeat(32));
    assert.equal(await unlock.isDisabled(), false);
    await panel.getByText('Lost every PC and the recovery key?').click();
    await panel.getByRole('button', { name: 'Start over…' }).waitFor();

    const remove = page.locator('.panel.delete');
    // Two-factor off from here on; the two-factor prompt asked before and stops asking once it is on.
    state.totp = false;
    await remove.getByRole('button', { name: 'Delete account…' }).click();
    await remove.getByText(/^The workspace Studio, with its series, projects, notes, board and file lists, for the 2 other people in it too\.$/).waitFor();
    await remove.getByRole('button', { name: 'Email me a code to confirm' }).click();
    await remove.getByLabel('Code from the email').fill('123456');
    assert.equal(await remove.getByLabel('Authenticator code').count(), 0);
    const submit = remove.getByRole('button', { name: 'Delete my account' });
    await remove.getByLabel('Type DELETE').fill('delete');
    assert.equal(await submit.isDisabled(), true);
    await remove.getByLabel('Type DELETE').fill('DELETE');
    await submit.click();
    await dialog(page).getByText("This can't be undone. 1 workspace you own is deleted for everyone in them. Files on PCs stay where they are.").waitFor();
    await shoot(page, 'delete');
    await dialog(page).getByRole('button', { name: 'Delete my account' }).click();
    await remove.getByText('That code is wrong or has expired.').waitFor();
    assert.deepEqual(core.callsOf('delete_account')[0].args, { code: '123456', totp: null });
  });
});
