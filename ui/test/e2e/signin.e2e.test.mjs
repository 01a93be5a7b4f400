// Sign-in end to end: the real program in its headless page host, the stand-in service, and the
// built page in Chromium. E-mailed codes are read from the service's outbox; authenticator codes
// are computed here from the secret the page shows. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { openPage, sendEmailCode, skip, startApp, startService, suite, totp } from './harness.mjs';

describe('sign-in against the real program and the stand-in service', { skip }, () => {
  const setup = suite('signin');
  const snap = (...args) => setup.snap(...args);

  const open = (app) => openPage(setup.browser, app);

  const alert = (page) => page.getByRole('alert');

  // The shown key, after checking that no group of four is split across two lines.
  async function shownSecret(page) {
    const key = page.locator('.setup code');
    const split = await key.evaluate((element) => {
      const text = element.firstChild;
      const broken = [];
      for (const match of text.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, match.index);
        range.setEnd(text, match.index + match[0].length);
        if (range.getClientRects().length !== 1) broken.push(match[0]);
      }
      return broken;
    });
    assert.deepEqual(split, [], 'groups of the key broken across lines');
    const shown = await key.innerText();
    assert.match(shown, /^([A-Z2-7]{4} )*[A-Z2-7]{1,4}$/);
    return shown.replace(/ /g, '');
  }

  it('signs a new user in, sets up two-factor in a second run and signs in with it', async () => {
    const service = await startService(join(setup.work, 'service'));
    const home = join(setup.work, 'home');
    const email = 'nina@example.com';

    // First run: the e-mailed code alone lets a new account in.
    let app = await startApp(home, service);
    let { page, problems } = await open(app);
    await page.getByLabel('Your email').waitFor();
    await snap(page, 'email');
    await sendEmailCode(page, email);
    await snap(page, 'code');
    const code = service.lastCode(email);
    const wrong = code === '000000' ? '111111' : '000000';
    await page.getByLabel(/Enter the 6-digit code/).fill(wrong);
    await alert(page).getByText('That code is wrong or has expired. Check the e-mail and try again.').waitFor();
    await snap(page, 'code-wrong');
    await page.getByLabel(/Enter the 6-digit code/).fill(code);
    await page.getByRole('heading', { name: 'Set up two-factor sign-in' }).waitFor();
    await snap(page, 'signed-in');
    assert.equal((await app.ipc('account_status')).email, email);
    assert.deepEqual(problems, []);
    await page.context().close();
    await app.stop();

    // Second run: still signed in; the prompt sets up two-factor.
    app = await startApp(home, service);
    ({ page, problems } = await open(app));
    await page.getByRole('button', { name: 'Set it up' }).click();
    const secret = await shownSecret(page);
    const qr = await page.locator('.qr img').evaluate((img) => ({ loaded: img.complete && img.naturalWidth, shown: img.getBoundingClientRect().width }));
    assert.ok(qr.loaded >= 180, 'the QR code loads as an image');
    assert.equal(qr.shown, 180);
    await snap(page, 'totp-setup');
    await page.getByLabel('Code from your authenticator app').fill(totp(secret, -10));
    await page.getByRole('button', { name: 'Turn on' }).click();
    await page.getByText('That two-factor code is wrong.').waitFor();
    await snap(page, 'totp-setup-expired-code');
    await page.getByLabel('Code from your authenticator app').fill(totp(secret));
    await page.getByRole('button', { name: 'Turn on' }).click();
    await page.getByRole('heading', { name: 'Two-factor sign-in is on' }).waitFor();
    const backups = await page.locator('.backup code').allInnerTexts();
    assert.equal(backups.length, 10);
    await snap(page, 'backup-codes');
    await page.getByRole('button', { name: "I've saved them" }).click();
    await page.getByRole('heading', { name: 'Two-factor sign-in is on' }).waitFor({ state: 'detached' });
    assert.deepEqual(await app.ipc('totp_status'), { on: true, backupsLeft: 10 });

    // Signed out through the command channel (this build's page has no account page yet), then
    // in again with the authenticator.
    await app.ipc('sign_out');
    await page.getByLabel('Your email').waitFor();
    await sendEmailCode(page, email);
    await page.getByLabel(/Enter the 6-digit code/).fill(service.lastCode(email));
    const second = page.getByLabel('Enter the 6-digit code from your authenticator app');
    await second.waitFor();
    await snap(page, 'totp');
    await second.fill(wrong);
    await alert(page).getByText('That two-factor code is wrong.').waitFor();
    await snap(page, 'totp-wrong');
    await second.fill(totp(secret, -10));
    await alert(page).getByText('That two-factor code is wrong.').waitFor();
    await second.fill(totp(secret, 1));
    await page.getByLabel('Enter the 6-digit code from your authenticator app').waitFor({ state: 'detached' });
    await page.getByLabel('Your email').waitFor({ state: 'detached' });
    await snap(page, 'signed-in-with-totp');
    const status = await app.ipc('account_status');
    assert.equal(status.signedIn, true);
    assert.deepEqual(problems, []);
    await page.context().close();
    await app.stop();
  });

  it('shows an expired e-mailed code as such', async () => {
    const service = await startService(join(setup.work, 'service-expiring'), ['--code-lifetime', '0']);
    const app = await startApp(join(setup.work, 'home-expiring'), service);
    const { page, problems } = await open(app);
    await sendEmailCode(page, 'omar@example.com');
    await page.getByLabel(/Enter the 6-digit code/).fill(service.lastCode('omar@example.com'));
    await alert(page).getByText('That code is wrong or has expired. Ask for a new one.').waitFor();
    await snap(page, 'code-expired');
    assert.equal((await app.ipc('account_status')).signedIn, false);
    assert.deepEqual(problems, []);
    await page.context().close();
    await app.stop();
  });

  it('sets up two-factor during sign-in when the service demands it', async () => {
    const service = await startService(join(setup.work, 'service-demanding'), ['--require-totp']);
    const app = await startApp(join(setup.work, 'home-demanding'), service);
    const { page, problems } = await open(app);
    await sendEmailCode(page, 'pia@example.com');
    await page.getByLabel(/Enter the 6-digit code/).fill(service.lastCode('pia@example.com'));
    await page.getByText('Your email code is right.', { exact: false }).waitFor();
    await snap(page, 'setup-at-sign-in');
    const secret = await shownSecret(page);
    await page.getByLabel('Code from your authenticator app').fill(totp(secret));
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Two-factor sign-in is on' }).waitFor();
    assert.equal(await page.locator('.backup code').count(), 10);
    await snap(page, 'setup-at-sign-in-backup-codes');
    assert.deepEqual(problems, []);
    await page.context().close();
    await app.stop();
  });
});
