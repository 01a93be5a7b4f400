// What the end-to-end page tests share: the stand-in service and the real program in its
// headless page host as child processes, Chromium, and numbered screenshots.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
const APP = process.env.MONTARO_APP ?? '';
const SERVICE = process.env.MONTARO_SERVICE ?? '';

// Why the tests can't run here, or false.
export const skip = !existsSync(CHROMIUM)
  ? 'no Chromium at /usr/bin/chromium'
  : !existsSync(APP) || !existsSync(SERVICE)
    ? 'MONTARO_APP and MONTARO_SERVICE must name the built programs'
    : false;

// Authenticator codes (RFC 6238: HMAC-SHA1, 6 digits, 30-second steps).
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

export function totp(secret, stepsFromNow = 0) {
  const step = Math.floor(Date.now() / 1000 / 30) + stepsFromNow;
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(step));
  const mac = createHmac('sha1', base32Bytes(secret)).update(counter).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  const number = (mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000;
  return String(number).padStart(6, '0');
}

const children = [];

// Ends every child still running; for `after`.
export function killChildren() {
  for (const child of children) if (child.exitCode === null) child.kill('SIGKILL');
  children.length = 0;
}

// Resolves with the first line of the child's standard output that matches.
function lineOf(child, pattern, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const onData = (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) {
        child.stdout.off('data', onData);
        // Keep draining, so a chatty child never blocks on a full pipe.
        child.stdout.resume();
        resolve(match);
      }
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`${what} ended (${code}) before it was ready: ${seen}`)));
  });
}

export async function startService(data, extra = []) {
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
// `profile` names the development profile (and so this PC's device name); `folderAnswers` gives
// the run a scripted folder chooser, answered through `answerFolder`, and `saveAnswers` a scripted
// save dialog, answered through `answerSave`.
export async function startApp(home, service, { profile = 'dev', folderAnswers = false, saveAnswers = false } = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    MONTARO_PROFILE: profile,
    MONTARO_PAGE_PORT: '0',
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const args = ['--headless'];
  // A file of answers, one line per question, that the test appends to as it goes.
  const scripted = (on, option, name) => {
    const file = join(home, name);
    if (!on) return null;
    mkdirSync(home, { recursive: true });
    if (!existsSync(file)) writeFileSync(file, '');
    args.push(option, file);
    return (answer) => appendFileSync(file, `${answer}\n`);
  };
  const folderAnswer = scripted(folderAnswers, '--test-folder-answers', 'folder-answers.txt');
  const saveAnswer = scripted(saveAnswers, '--test-save-answers', 'save-answers.txt');
  const child = spawn(APP, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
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
    // The folder the next question of the folder chooser answers ('' cancels it).
    answerFolder(path) {
      assert.ok(folderAnswer, 'this run has no scripted folder chooser');
      folderAnswer(path);
    },
    // The file the next question of the save dialog answers ('' cancels it).
    answerSave(path) {
      assert.ok(saveAnswer, 'this run has no scripted save dialog');
      saveAnswer(path);
    },
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// Asks `probe` every half second until it answers something truthy, and answers that; fails
// naming `what` after `ms`.
export async function until(probe, what, ms = 120_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
}

// The program's page in a window of the main window's size, with its script errors collected.
export async function openPage(browser, app) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(app.url);
  return { page, problems };
}

// Numbered screenshots in a fresh folder: snap(page, 'name') writes 01-name.png, 02-….
export function screenshots(folder) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  let shot = 0;
  return async (page, name) => {
    shot += 1;
    const path = join(folder, `${String(shot).padStart(2, '0')}-${name}.png`);
    // Dialogs fade in: wait for finite animations to end, so the picture shows what stays.
    await page
      .waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity), null, { timeout: 2_000 })
      .catch(() => {});
    await page.screenshot({ path });
    return path;
  };
}

// Sends the e-mailed code for `email` from the sign-in view and waits for its code field.
export async function sendEmailCode(page, email) {
  await page.getByLabel('Your email').fill(email);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByLabel(/Enter the 6-digit code we sent to/).waitFor();
}

// An editor's new recovery key shows over the page at once; typing its last four characters
// confirms it, as a user who keeps it in a password manager would.
export async function confirmRecoveryKey(page, options = { timeout: 150_000 }) {
  const heading = page.getByRole('heading', { name: 'Save your recovery key' });
  await heading.waitFor(options);
  const key = (await page.getByLabel('Recovery key', { exact: true }).innerText()).trim();
  await page.getByLabel('Saved it somewhere else? Type its last 4 characters to confirm.').fill(key.slice(-4));
  await page.getByRole('button', { name: 'Done' }).click();
  await heading.waitFor({ state: 'detached' });
  return key;
}
