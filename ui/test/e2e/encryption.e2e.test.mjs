// Encryption through the account view, on real programs and the stand-in service: a member who
// joined without the invite's secret learns whom they wait for and is let in from the owner's
// prompt; the owner saves the recovery key through the save dialog; a new PC of the owner opens
// the account with the saved file, and another new PC is allowed from the first.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { confirmRecoveryKey, createWorkspace, openPage, sendEmailCode, signUp, skip, startApp, startService, suite } from './harness.mjs';

// Key rounds run every 30 s; under load the first ones take longer.
const ROUND = { timeout: 150_000 };
const KEY_FORM = /[A-Z2-7]{4}(?:-[A-Z2-7]{4}){7}/;

describe('encryption from the account view', { skip }, () => {
  const setup = suite('encryption');
  const snap = (...args) => setup.snap(...args);

  // Another PC of the same account signs in with one of its backup codes.
  async function signInAgain(page, service, email, backup) {
    await sendEmailCode(page, email);
    await page.getByLabel(/Enter the 6-digit code/).fill(service.lastCode(email));
    await page.getByLabel('Enter the 6-digit code from your authenticator app').fill(backup);
    await page.getByRole('button', { name: 'Sign in' }).click();
  }

  const go = async (page, where) => page.getByRole('navigation').getByRole('button', { name: where, exact: true }).click();

  it('lets a member in, saves the recovery key, opens a new PC with it and allows another', async () => {
    const { work, browser } = setup;
    const service = await startService(join(work, 'service'));
    const a = await startApp(join(work, 'owner'), service, { profile: 'Studio', saveAnswers: true });
    const e = await startApp(join(work, 'member'), service, { profile: 'Edit' });
    const owner = (await openPage(browser, a)).page;
    const member = (await openPage(browser, e)).page;

    const backups = await signUp(owner, service, 'cleo@example.com');
    await createWorkspace(owner, 'Cleo Cooks', 'Pasta night', ROUND);
    const [workspace] = await a.ipc('list_workspaces');
    const invite = await a.ipc('create_invite', { workspace: workspace.id, scopes: ['ws'] });

    // The member joins with the code's first part only, so the owner's PC must confirm them. The
    // page refuses a code without its dot, so the join goes through the command channel, as an
    // older Montaro would send it.
    await signUp(member, service, 'eli@example.com');
    await e.ipc('join_workspace', { code: invite.code.split('.')[0] });
    await member.reload();
    await confirmRecoveryKey(member);
    await go(member, 'Account');
    const waits = member.locator('.panel.encryption').getByText(/you're in it, and only Cleo \(cleo@example\.com\) can let you in/);
    await waits.waitFor(ROUND);
    await snap(member, 'member-waits');

    await owner.getByRole('heading', { name: 'Let Eli open what you shared?' }).waitFor(ROUND);
    await snap(owner, 'owner-member-prompt');
    await owner.getByRole('button', { name: 'Let them in' }).click();
    await owner.getByRole('heading', { name: 'Let Eli open what you shared?' }).waitFor({ state: 'detached', ...ROUND });
    await waits.waitFor({ state: 'detached', ...ROUND });
    await member.getByRole('navigation').getByText('Cleo Cooks').waitFor(ROUND);
    await snap(member, 'member-let-in');

    // The owner asks to sign out; the waiting key comes first and goes to a file.
    await go(owner, 'Account');
    await owner.getByRole('button', { name: 'Sign out' }).click();
    await owner.getByRole('heading', { name: 'Save your recovery key' }).waitFor();
    const shown = (await owner.getByLabel('Recovery key', { exact: true }).innerText()).trim();
    assert.match(shown, KEY_FORM);
    await snap(owner, 'owner-recovery');
    const keyFile = join(work, 'owner', 'Montaro recovery key.txt');
    a.answerSave(keyFile);
    await owner.getByRole('button', { name: 'Save as file…' }).click();
    await owner.getByText('Saved.', { exact: true }).waitFor();
    await owner.getByRole('button', { name: 'Done' }).click();
    await owner.getByRole('heading', { name: 'Save your recovery key' }).waitFor({ state: 'detached' });
    const saved = readFileSync(keyFile, 'utf8');
    assert.equal(saved.match(KEY_FORM)?.[0], shown);
    // The next "Sign out" asks as usual; staying signed in.
    await owner.getByRole('button', { name: 'Sign out' }).click();
    await owner.getByRole('heading', { name: 'Sign out of Montaro?' }).waitFor();
    await owner.getByRole('button', { name: 'Cancel' }).click();

    // A new PC of the owner opens the account with the key from the saved file.
    const c = await startApp(join(work, 'laptop'), service, { profile: 'Laptop' });
    const laptop = (await openPage(browser, c)).page;
    await signInAgain(laptop, service, 'cleo@example.com', backups[0]);
    await laptop.getByRole('heading', { name: 'Unlock Montaro on this PC' }).waitFor(ROUND);
    await laptop.getByRole('dialog').getByLabel('Recovery key').fill(saved.match(KEY_FORM)[0]);
    await laptop.getByRole('dialog').getByRole('button', { name: 'Unlock' }).click();
    await laptop.getByRole('heading', { name: 'Unlock Montaro on this PC' }).waitFor({ state: 'detached', ...ROUND });
    assert.equal((await c.ipc('e2e_status')).state, 'ready');
    await laptop.getByRole('navigation').getByText('Cleo Cooks').waitFor(ROUND);
    await snap(laptop, 'laptop-unlocked');

    // Another new PC is allowed from the owner's first PC.
    const d = await startApp(join(work, 'tower'), service, { profile: 'Tower' });
    const tower = (await openPage(browser, d)).page;
    await signInAgain(tower, service, 'cleo@example.com', backups[1]);
    // The laptop may still be listed as waiting: it is put off until the tower's turn comes.
    for (;;) {
      await owner.getByRole('heading', { name: 'Is this you?' }).waitFor(ROUND);
      const asked = await owner.getByRole('dialog').locator('p b').first().innerText();
      if (asked.includes('Tower')) break;
      await owner.getByRole('dialog').getByRole('button', { name: 'Later' }).click();
    }
    await snap(owner, 'owner-approval');
    await owner.getByRole('dialog').getByRole('button', { name: 'Allow', exact: true }).click();
    await owner.getByRole('heading', { name: 'Is this you?' }).waitFor({ state: 'detached', ...ROUND });
    await tower.getByRole('navigation').getByText('Cleo Cooks').waitFor(ROUND);
    assert.equal((await d.ipc('e2e_status')).state, 'ready');
    await snap(tower, 'tower-allowed');
  });
});
