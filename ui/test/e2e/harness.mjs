// What the end-to-end page tests share: the stand-in service and the real program in its
// headless page host as child processes, Chromium, and numbered screenshots.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
const APP = process.env.MONTARO_APP ?? '';
const SERVICE = process.env.MONTARO_SERVICE ?? '';
const OBS = process.env.MONTARO_OBS_STAND_IN ?? '';
const TWITCH = process.env.MONTARO_TWITCH_STAND_IN ?? '';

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
    // Every code e-mailed to the address, oldest first.
    codes(email) {
      const outbox = join(data, 'outbox.log');
      if (!existsSync(outbox)) return [];
      const lines = readFileSync(outbox, 'utf8').split('\n');
      return lines.filter((l) => l.startsWith(`code for ${email}: `)).map((l) => l.slice(-6));
    },
    // The newest code e-mailed to the address.
    lastCode(email) {
      const codes = this.codes(email);
      assert.ok(codes.length > 0, `no code was e-mailed to ${email}`);
      return codes.at(-1);
    },
  };
}

// A stand-in program driven one command a line, answering each with one JSON line: its first
// line (what it listens on) and a `command` that resolves with each answer, throwing on an error.
async function startScripted(program, args, what) {
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  child.stdout.setEncoding('utf8');
  let buffered = '';
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    for (let end = buffered.indexOf('\n'); end >= 0; end = buffered.indexOf('\n')) {
      const line = buffered.slice(0, end);
      buffered = buffered.slice(end + 1);
      waiting.shift()?.(JSON.parse(line));
    }
  });
  const answer = () => new Promise((resolve) => waiting.push(resolve));
  const first = await answer();
  return {
    first,
    async command(line) {
      const reply = answer();
      child.stdin.write(`${line}\n`);
      const body = await reply;
      if (body && body.error) throw new Error(`${what}: ${line}: ${body.error}`);
      return body;
    },
  };
}

// The stand-in OBS WebSocket server on 127.0.0.1, driven one command a line ("start_recording
// /videos/a.mkv"); each command resolves with its JSON answer. An empty password asks for none.
export async function startObs(password = '') {
  assert.ok(existsSync(OBS), 'MONTARO_OBS_STAND_IN must name the built stand-in OBS');
  const { first, command } = await startScripted(OBS, password ? ['--password', password] : [], 'stand-in OBS');
  return { port: first.port, command };
}

// The stand-in Twitch (id service and API, plain HTTP on 127.0.0.1), driven one command a line
// ("pending 1", "clips [...]"). `env` points a program at it.
export async function startTwitch() {
  assert.ok(existsSync(TWITCH), 'MONTARO_TWITCH_STAND_IN must name the built stand-in Twitch');
  const { first, command } = await startScripted(TWITCH, [], 'stand-in Twitch');
  return {
    url: first.url,
    command,
    env: { MONTARO_TWITCH_ID_URL: first.url, MONTARO_TWITCH_API_URL: first.url, MONTARO_TWITCH_CLIENT_ID: first.clientId },
  };
}

// A port nothing listens on now, so that runs side by side never meet on the dock's usual one.
export function unusedPort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One run of the program with its own HOME, pointed at the service through its own command.
// `profile` names the development profile (and so this PC's device name); `folderAnswers` gives
// the run a scripted folder chooser, answered through `answerFolder`, `saveAnswers` a scripted
// save dialog, answered through `answerSave`, and `fileAnswers` a scripted open-file dialog,
// answered through `answerFile`. `wrap` names a command, with its arguments, that runs the
// program in its place (it ends by executing the words that follow it); `env` adds variables;
// `modelHost` names a model host file the run downloads its speech models from; `args` adds
// words to the program's command line.
export async function startApp(home, service, { profile = 'dev', folderAnswers = false, saveAnswers = false, fileAnswers = false, wrap = [], env: extraEnv = {}, modelHost = '', args: extraArgs = [] } = {}) {
  const env = {
    ...process.env,
    // Peers meet on the loopback only.
    MONTARO_ENGINE_LISTEN: '127.0.0.1:0',
    ...extraEnv,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    MONTARO_PROFILE: profile,
    MONTARO_PAGE_PORT: '0',
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const args = ['--headless'];
  // A file of answers, one line per question, that the test appends to as it goes. Each run
  // counts its questions from the first line, so a run starts with an empty file.
  const scripted = (on, option, name) => {
    const file = join(home, name);
    if (!on) return null;
    mkdirSync(home, { recursive: true });
    writeFileSync(file, '');
    args.push(option, file);
    return (answer) => appendFileSync(file, `${answer}\n`);
  };
  const folderAnswer = scripted(folderAnswers, '--test-folder-answers', 'folder-answers.txt');
  const saveAnswer = scripted(saveAnswers, '--test-save-answers', 'save-answers.txt');
  const fileAnswer = scripted(fileAnswers, '--test-file-answers', 'file-answers.txt');
  if (modelHost) args.push('--test-model-host', modelHost);
  args.push(...extraArgs);
  const [command, ...words] = [...wrap, APP, ...args];
  const child = spawn(command, words, { env, stdio: ['ignore', 'pipe', 'inherit'] });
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
    pid: child.pid,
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
    // The file the next question of the open-file dialog answers ('' cancels it).
    answerFile(path) {
      assert.ok(fileAnswer, 'this run has no scripted open-file dialog');
      fileAnswer(path);
    },
    // Ends the program: asked to quit, or with 'SIGKILL' cut off as a crash or power cut would.
    async stop(signal = 'SIGTERM') {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill(signal);
      await ended;
    },
  };
}

// How long a download can take to go on once the PC it comes from is back: its tries back off
// while that PC is away or not yet reachable at its new address (30 s, 1 min, 2 min, then every
// 5 min), so one try can lie 5 minutes ahead, and the fetch and its checks follow.
export const AFTER_RETRY = { timeout: (300 + 120) * 1000 };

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

// The program's page in a window of the main window's size, with its script errors collected;
// `hash` "#review" opens the review window's page instead.
export async function openPage(browser, app, hash = '') {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  await page.goto(app.url + hash);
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

// The whole page in a viewport tall enough for its longest pane, then the usual size again.
export async function snapWhole(snap, page, name) {
  const size = page.viewportSize();
  const tallest = await page.evaluate(() => Math.max(...[...document.querySelectorAll('*')]
    .filter((el) => el.scrollHeight > el.clientHeight + 1 && ['auto', 'scroll'].includes(getComputedStyle(el).overflowY))
    .map((el) => el.scrollHeight - el.clientHeight), 0));
  await page.setViewportSize({ width: size.width, height: size.height + Math.ceil(tallest) + 40 });
  try {
    return await snap(page, name);
  } finally {
    await page.setViewportSize(size);
  }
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

// What every suite of these tests sets up: a work folder, the screenshots of `name` (under
// MONTARO_ARTIFACTS, else a temporary folder) and Chromium, all cleaned up after the suite along
// with every child still running. Call inside `describe`; the fields fill in before the tests.
export function suite(name) {
  const setup = { work: '', snap: null, browser: null };
  before(async () => {
    setup.work = mkdtempSync(join(tmpdir(), `montaro-${name}-`));
    setup.snap = screenshots(process.env.MONTARO_ARTIFACTS ?? join(tmpdir(), `montaro-${name}-artifacts`));
    setup.browser = await launchBrowser();
  });
  after(async () => {
    await setup.browser?.close();
    killChildren();
    if (setup.work) rmSync(setup.work, { recursive: true, force: true });
  });
  return setup;
}

// A new account: the e-mailed code, then two-factor sign-in turned on, as the page asks every new
// account to. Answers its backup codes once the welcome shows.
export async function signUp(page, service, email) {
  await sendEmailCode(page, email);
  await page.getByLabel(/Enter the 6-digit code/).fill(service.lastCode(email));
  await page.getByRole('heading', { name: 'Set up two-factor sign-in' }).waitFor();
  await page.getByRole('button', { name: 'Set it up' }).click();
  const secret = (await page.locator('.setup code').innerText()).replace(/ /g, '');
  await page.getByLabel('Code from your authenticator app').fill(totp(secret));
  await page.getByRole('button', { name: 'Turn on' }).click();
  // The codes come with the service's answer; reading them at once can find none yet.
  await page.locator('.codes code').first().waitFor();
  const codes = await page.locator('.codes code').allInnerTexts();
  await page.getByRole('button', { name: "I've saved them" }).click();
  await page.getByRole('heading', { name: 'Two-factor sign-in is on' }).waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Welcome to Montaro' }).waitFor();
  return codes;
}

// A creator's first workspace with its first video, from the welcome choices; waits for the
// project page.
export async function createWorkspace(page, channel, video, options = { timeout: 120_000 }) {
  await page.getByRole('button', { name: /I'm a creator/ }).click();
  await page.getByLabel("Your channel's name").fill(channel);
  await page.getByLabel("Your first video's name").fill(video);
  await page.getByRole('button', { name: 'Create workspace' }).click();
  await page.getByRole('heading', { name: video }).waitFor(options);
}

// A footage folder: files of the given sizes (random bytes) by relative path, or by default a
// clip, a sound file and a note in a sub-folder. Footage comes off the card long before it is
// shared; files changed in the last half minute wait until they settle, which a fast run would
// otherwise race, so they are made an hour old.
export function makeFixture(root, files = { 'A001_C002.mp4': 3 * 1024 * 1024 + 17, 'Voice over.wav': 700 * 1024, 'Notes/Shot list.txt': 'Intro\nKitchen wide\nClose on the pan\n' }) {
  for (const [name, content] of Object.entries(files)) {
    const path = join(root, ...name.split('/'));
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, typeof content === 'number' ? randomBytes(content) : content);
    settled(path);
  }
  return root;
}

// Makes a fixture file an hour old, so it counts as settled.
export function settled(path) {
  const hourAgo = new Date(Date.now() - 3600_000);
  utimesSync(path, hourAgo, hourAgo);
}

// The two PCs of a run, each with its page open: the creator's ("Studio") and the editor's
// ("Edit"), whose program may start through `editorWrap`; both take `env` and `fileAnswers`.
export async function startPair(work, browser, service, { creatorHome = join(work, 'creator'), editorWrap = [], env = {}, fileAnswers = false } = {}) {
  const a = await startApp(creatorHome, service, { profile: 'Studio', folderAnswers: true, fileAnswers, env });
  const b = await startApp(join(work, 'editor'), service, { profile: 'Edit', folderAnswers: true, fileAnswers, wrap: editorWrap, env });
  const creator = await openPage(browser, a);
  const editor = await openPage(browser, b);
  return { a, b, creator, editor, pa: creator.page, pb: editor.page };
}

// The opening of a suite's run of two PCs: the stand-in service in the suite's work folder, then
// both programs with their pages open as `startPair` starts them (its options pass on). Answers
// the pair with the service.
export async function startTwoPCs(setup, options = {}) {
  const service = await startService(join(setup.work, 'service'));
  return { service, ...(await startPair(setup.work, setup.browser, service, options)) };
}

// Cleo makes the workspace "Cleo Cooks" with the project "Pasta night", and Eli joins it by code.
// Answers the workspace as the creator's program lists it.
export async function cleoInvitesEli({ a, b, pa, pb }, service, work) {
  await signUp(pa, service, 'cleo@example.com');
  await createWorkspace(pa, 'Cleo Cooks', 'Pasta night');
  const [workspace] = await a.ipc('list_workspaces');
  const invite = await a.ipc('create_invite', { workspace: workspace.id, scopes: ['ws'] });
  await signUp(pb, service, 'eli@example.com');
  await joinWithCode(pb, b, invite.code, join(work, 'editor', 'Montaro downloads'));
  return workspace;
}

// Every file under `root` as its "/"-separated relative path and SHA-256.
// The digests of a finished download's files, once its hidden staging folder has gone: the row
// reads "Verified" a moment before that folder is removed.
export async function downloaded(dest) {
  await until(() => !existsSync(join(dest, '.montaro-partial')), 'the staging folder to go');
  return digests(dest);
}

export function digests(root) {
  const out = {};
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else out[relative(root, path).split('\\').join('/')] = createHash('sha256').update(readFileSync(path)).digest('hex');
    }
  };
  walk(root);
  return out;
}

// A signed-up editor joins with an invite code, confirms their new recovery key and chooses
// `downloads` (made here) as where downloads go; waits for Home.
export async function joinWithCode(page, app, code, downloads, options = { timeout: 120_000 }) {
  await page.getByRole('button', { name: /I'm an editor/ }).click();
  await page.getByText('I have an invite code').click();
  await page.getByLabel('Paste your invite code').fill(code);
  await page.getByRole('button', { name: 'Join', exact: true }).click();
  await page.getByRole('heading', { name: 'Where should downloads go?' }).waitFor(options);
  await confirmRecoveryKey(page);
  mkdirSync(downloads, { recursive: true });
  app.answerFolder(downloads);
  await page.getByRole('button', { name: 'Choose a folder…' }).click();
  await page.getByText(downloads, { exact: true }).waitFor();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Home' }).waitFor();
}
