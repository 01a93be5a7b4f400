// Sign-in end to end: the real program in its headless page host, the stand-in service, and the
// built page in Chromium. E-mailed codes are read from the service's outbox; authenticator codes
// are computed here from the secret the page shows. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const APP = process.env.MONTARO_APP ?? '';
const SERVICE = process.env.MONTARO_SERVICE ?? '';
const ARTIFACTS = process.env.MONTARO_ARTIFACTS ?? join(tmpdir(), 'montaro-signin-artifacts');

const skip = !existsSync(CHROMIUM)
  ? 'no Chromium at /usr/bin/chromium'
  : !existsSync(APP) || !existsSync(SERVICE)
    ? 'MONTARO_APP and MONTARO_SERVICE must name the built programs'
    : false;

// --- authenticator codes (RFC 6238: HMAC-SHA1, 6 digits, 30-second steps) ---

function base32Bytes(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0;
  let value = 0;
  const out = [];
  for (const c of text.replace(/[\s=]/g, '').toUpperCase()) {
    const index = alphabet.indexOf(c);
    if (index < 0) throw new Error(`not base32: ${c}`);
    value = (value << 5) | index;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((value >> bits) & 0xff);
    }
  }
  return Buffer.from(out);
}

function totp(secret, stepsFromNow = 0) {
  const step = Math.floor(Date.now() / 1000 / 30) + stepsFromNow;
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac('sha1', base32Bytes(secret)).update(counter).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  const number = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(number).padStart(6, '0');
}

// --- the two programs ---

const children = [];

// Resolves with the first line of the child's standard output that matches.
function lineOf(child, pattern, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const onData = (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) {
        child.stdout.off('data', onData);
        resolve(match);
      }
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${what} ended (${code}) before it was ready: ${seen}`)));
  });
}

async function startService(data, extra = []) {
  const child = spawn(SERVICE, ['--data', data, '--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  const [, port] = await lineOf(child, /listening on 127\.0\.0\.1:(\d+)/, 'the stand-in service');
  return {
    url: `http://127.0.0.1:${port}`,
    // The newest code e-mailed to the address.
    lastCode(email) {
      const lines = readFileSync(join(data, 'outbox.log'), 'utf8').split('\n');
      const codes = lines.filter((l) => l.startsWith(`code for ${email}: `)).map((l) => l.slice(-6));
      assert.ok(codes.length > 0, `no code was e-mailed to ${email}`);
      return codes.at(-1);
    },
  };
}

// One run of the program with its own HOME, pointed at the service through its own command.
async function startApp(home, service) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    MONTARO_PROFILE: 'dev',
    MONTARO_PAGE_PORT: '0',
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(APP, ['--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  const [, url] = await lineOf(child, /Montaro page: (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]+\/)/, 'montaro_app');
  const ipc = async (name, args = {}) => {
    const reply = await fetch(`${url}ipc/${name}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
    const body = await reply.json();
    if (!reply.ok) throw new Error(`${name}: ${body}`);
    return body;
  };
  // Pointing a profile at a service signs it out, so a later run keeps the address it has.
  if ((await ipc('account_status')).serverUrl !== service.url) await ipc('set_server_url', { url: service.url });
  return {
    url,
    ipc,
    async stop() {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

describe('sign-in against the real program and the stand-in service', { skip }, () => {
  let browser;
  let work;
  let shot = 0;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'montaro-signin-'));
    rmSync(ARTIFACTS, { recursive: true, force: true });
    mkdirSync(ARTIFACTS, { recursive: true });
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
    });
  });

  after(async () => {
    await browser?.close();
    for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function open(app) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(String(error)));
    await page.goto(app.url);
    return { page, problems };
  }

  async function snap(page, name) {
    shot += 1;
    await page.screenshot({ path: join(ARTIFACTS, `${String(shot).padStart(2, '0')}-${name}.png`) });
  }

  async function sendEmailCode(page, email) {
    await page.getByLabel('Your email').fill(email);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel(/Enter the 6-digit code we sent to/).waitFor();
  }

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
    const service = await startService(join(work, 'service'));
    const home = join(work, 'home');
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
    const service = await startService(join(work, 'service-expiring'), ['--code-lifetime', '0']);
    const app = await startApp(join(work, 'home-expiring'), service);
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
    const service = await startService(join(work, 'service-demanding'), ['--require-totp']);
    const app = await startApp(join(work, 'home-demanding'), service);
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
