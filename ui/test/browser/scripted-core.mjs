// A scripted core for browser tests: serves the built page the way the loopback page host does
// (under a secret prefix, with the content-security policy, commands as POSTs, events as a
// stream) and answers commands from a table the test fills.
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { afterEach } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
const DIST = new URL('../../dist/', import.meta.url).pathname;
const PREFIX = '/9f3c2a7e1b/';
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self'; connect-src 'self'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// The shell operations that answer more than null, as the loopback page host answers them: a
// browser tab has no window buttons of its own and no tray.
const SHELL_ANSWERS = { 'shell:window.frame': { buttons: false, tray: false } };

// Why browser tests can't run here, or false.
export const skipReason = !existsSync(CHROMIUM)
  ? 'no Chromium at /usr/bin/chromium'
  : !existsSync(join(DIST, 'index.html'))
    ? 'the page is not built (npm run build)'
    : false;

// An answer that fails the command the way the core does: the text as body, the code in a header.
export class Refusal {
  constructor(text, code = null) {
    this.text = text;
    this.code = code;
  }
}

// `answers` maps a command name to (args, call) => value | Refusal | Promise of either; a missing
// command answers null, and a shell operation without one answers as the page host does. Every
// call is recorded in `calls`.
export async function startScriptedCore(answers = {}) {
  const calls = [];
  const streams = new Set();

  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (!url.pathname.startsWith(PREFIX)) return response.writeHead(404).end();
    const path = url.pathname.slice(PREFIX.length);
    if (request.method === 'POST' && path.startsWith('ipc/')) {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', async () => {
        const name = decodeURIComponent(path.slice(4));
        const call = { name, args: JSON.parse(body || '{}'), window: request.headers['montaro-window'] };
        calls.push(call);
        let answer = null;
        try {
          const scripted = answers[name];
          answer = name.startsWith('shell:') && !scripted ? SHELL_ANSWERS[name] ?? null : await scripted?.(call.args, call);
        } catch (error) {
          answer = new Refusal(String(error?.message ?? error));
        }
        if (answer instanceof Refusal) {
          const headers = { 'Content-Type': 'application/json' };
          if (answer.code) headers['Montaro-Error'] = answer.code;
          return response.writeHead(400, headers).end(JSON.stringify(answer.text));
        }
        // Bytes answer as the core's raw replies do (review_peaks).
        if (answer instanceof Uint8Array) return response.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(answer);
        response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer ?? null));
      });
      return;
    }
    if (path === 'events') {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      response.write(': open\n\n');
      streams.add(response);
      request.on('close', () => streams.delete(response));
      return;
    }
    const file = normalize(join(DIST, path || 'index.html'));
    if (!file.startsWith(DIST) || !existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}${PREFIX}`;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });

  return {
    base,
    calls,
    answers,
    browser,
    // The calls of one command, in order.
    callsOf: (name) => calls.filter((c) => c.name === name),
    // Sends an event to every open page.
    emit(event, payload = null) {
      for (const stream of streams) stream.write(`event: ${event}\ndata: ${JSON.stringify(payload)}\n\n`);
    },
    // A new page on the served page. `clock: true` installs Playwright's fake clock before the
    // page loads: time still passes by itself, and the test can move it on. `clock: 'paused'`
    // also stops it there, so the page's timers run only when the test moves the clock.
    async open({ clock = false, hash = '', ...options } = {}) {
      const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, ...options });
      const page = await context.newPage();
      const problems = [];
      page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
      page.on('pageerror', (error) => problems.push(String(error)));
      if (clock) await page.clock.install();
      if (clock === 'paused') await page.clock.pauseAt(Date.now() + 1000);
      await page.goto(`${base}index.html${hash}`);
      return { page, problems };
    },
    async close() {
      await browser.close();
      for (const stream of streams) stream.end();
      server.closeAllConnections();
      server.close();
    },
  };
}

// Waits until `check` holds, polling the recorded calls or the page. The limit only ends a test
// that has already gone wrong; a loaded machine can take seconds for a page's reload.
export async function until(check, what, ms = 20_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Moves the page's clock on in steps until `check` holds: events and answers arrive in real time.
export async function runClockUntil(page, check, what, step = 50) {
  await until(async () => {
    await page.clock.runFor(step);
    return check();
  }, what);
}

// Pages a test opens, closed after it: a page left open would answer the next test's events and
// calls. Call inside the `describe`.
export function pagesClosedAfterEach() {
  const pages = [];
  afterEach(async () => {
    for (const page of pages.splice(0)) await page.context().close();
  });
  return pages;
}

export const project = (id, name, series = null) => ({ id, name, series, completed: false, createdAt: 0 });

// The workspace most page tests show: the series Shows with Episode 1, and the Trailer outside it.
export const studioTree = () => ({
  series: [{ id: 's1', name: 'Shows', completed: false, createdAt: 0, projects: [project('p1', 'Episode 1', 's1')] }],
  projects: [project('p2', 'Trailer')],
});

// Goes to a page through the command palette, as a keyboard user would.
// Stops a page's fake clock (installed with `clock: true`) where it stands: from here on its timers
// run only when the test moves the clock. Pausing at a fixed time after opening instead would
// freeze a page that took longer than that to start on a loaded machine.
export async function stopClock(page) {
  // The clock runs on between reading it and pausing it; a pause that came too late is asked again.
  for (let attempt = 0; ; attempt += 1) {
    const at = await page.evaluate(() => Date.now() + 200);
    try {
      await page.clock.pauseAt(at);
      return;
    } catch (error) {
      if (attempt >= 20 || !/to the past/.test(String(error))) throw error;
    }
  }
}

export async function paletteTo(page, query) {
  await page.keyboard.press('Control+k');
  await page.getByLabel('Go to a project, or do something').fill(query);
  // Enter takes the first match, which shows only once the workspaces and their trees are in.
  await page.getByRole('option', { selected: true }).waitFor();
  await page.keyboard.press('Enter');
}

// The page's problems that are faults: a refused command shows as a failed request in the
// console, which is the core's answer, not a fault.
export const faultsOf = (problems) => () => problems.filter((text) => !/^Failed to load resource: .* 400/.test(text));
