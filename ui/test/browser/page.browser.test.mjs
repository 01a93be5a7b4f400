// The built page in headless Chromium, served the way the loopback page host serves it: under a
// secret prefix, with the content-security policy, commands as POSTs and events as a stream.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const DIST = new URL('../../dist/', import.meta.url).pathname;
const PREFIX = '/9f3c2a7e1b/';
const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self'; connect-src 'self'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

const skip = !existsSync(CHROMIUM) ? 'no Chromium at /usr/bin/chromium' : !existsSync(join(DIST, 'index.html')) ? 'the page is not built (npm run build)' : false;

describe('the page in Chromium', { skip }, () => {
  let server;
  let browser;
  let base;
  const calls = [];
  let signedIn = false;

  const answers = {
    account_status: () => ({ signedIn, email: signedIn ? 'jane@example.com' : null }),
    sign_in_start: () => 600,
    sign_in_verify: () => {
      signedIn = true;
      return [];
    },
    list_workspaces: () => [],
    totp_status: () => ({ on: true, backupsLeft: 10 }),
    connection_status: () => ({ signedIn, serverOk: true }),
    people: () => [],
  };

  before(async () => {
    server = createServer((request, response) => {
      const url = new URL(request.url, 'http://127.0.0.1');
      if (!url.pathname.startsWith(PREFIX)) return response.writeHead(404).end();
      const path = url.pathname.slice(PREFIX.length);
      if (request.method === 'POST' && path.startsWith('ipc/')) {
        let body = '';
        request.on('data', (chunk) => (body += chunk));
        request.on('end', () => {
          const name = decodeURIComponent(path.slice(4));
          calls.push({ name, args: JSON.parse(body || '{}'), window: request.headers['montaro-window'] });
          const answer = name.startsWith('shell:') ? null : answers[name]?.();
          response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer ?? null));
        });
        return;
      }
      if (path === 'events') {
        response.writeHead(200, { 'Content-Type': 'text/event-stream' });
        response.write(': open\n\n');
        return;
      }
      const file = normalize(join(DIST, path || 'index.html'));
      if (!file.startsWith(DIST) || !existsSync(file)) return response.writeHead(404).end();
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP });
      response.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${server.address().port}${PREFIX}`;
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
    });
  });

  after(async () => {
    await browser?.close();
    server?.closeAllConnections();
    server?.close();
  });

  async function open(options = {}) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 }, ...options });
    const page = await context.newPage();
    const problems = [];
    page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
    page.on('pageerror', (error) => problems.push(String(error)));
    await page.goto(base);
    return { page, problems };
  }

  it('signs in through the command channel under the page policy', async (t) => {
    t.after(() => (signedIn = false));
    const { page, problems } = await open();
    await page.getByLabel('Your email').fill('jane@example.com');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel(/Enter the 6-digit code/).fill('123 456');
    await page.getByText('Creator or editor').waitFor();
    const verify = calls.find((c) => c.name === 'sign_in_verify');
    assert.deepEqual(verify.args, { email: 'jane@example.com', code: '123456', totp: null });
    assert.equal(verify.window, 'main');
    assert.ok(calls.some((c) => c.name === 'get_appearance'));
    assert.ok(calls.some((c) => c.name === 'shell:event.listen' && c.args.event === 'account-changed'));
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  it('mounts the review root for "#review" only', async () => {
    const { page } = await open();
    await page.goto(`${base}index.html#review`);
    await page.reload();
    await page.locator('.review').waitFor();
    await page.goto(`${base}index.html#REVIEW`);
    await page.reload();
    await page.getByLabel('Your email').waitFor();
    assert.equal(await page.locator('.review').count(), 0);
    await page.context().close();
  });

  it('stops every animation and transition when reduced motion is asked for', async () => {
    const probe = () => {
      const bar = document.createElement('div');
      bar.className = 'bar indet';
      bar.appendChild(document.createElement('div'));
      document.body.appendChild(bar);
      const moving = [...document.querySelectorAll('*')].filter((el) => {
        const style = getComputedStyle(el);
        return style.animationName !== 'none' || style.transitionDuration.split(',').some((d) => parseFloat(d) > 0);
      });
      return { fill: getComputedStyle(bar.firstChild).animationName, moving: moving.length };
    };
    const normal = await open();
    await normal.page.getByLabel('Your email').waitFor();
    assert.equal((await normal.page.evaluate(probe)).fill, 'indet');
    await normal.page.context().close();

    const reduced = await open({ reducedMotion: 'reduce' });
    await reduced.page.getByLabel('Your email').waitFor();
    assert.deepEqual(await reduced.page.evaluate(probe), { fill: 'none', moving: 0 });
    await reduced.page.context().close();
  });
});
