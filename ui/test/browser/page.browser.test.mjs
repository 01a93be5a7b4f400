// The built page in headless Chromium, served the way the loopback page host serves it: under a
// secret prefix, with the content-security policy, commands as POSTs and events as a stream.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { skipReason as skip, startScriptedCore, until } from './scripted-core.mjs';

describe('the page in Chromium', { skip }, () => {
  let core;
  let calls;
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
    core = await startScriptedCore(answers);
    calls = core.calls;
  });

  after(async () => {
    await core?.close();
  });

  const open = (options = {}) => core.open(options);

  it('signs in through the command channel under the page policy', async (t) => {
    t.after(() => (signedIn = false));
    const { page, problems } = await open();
    await page.getByLabel('Your email').fill('jane@example.com');
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel(/Enter the 6-digit code/).fill('123 456');
    await page.getByText("I'm a creator").waitFor();
    const verify = calls.find((c) => c.name === 'sign_in_verify');
    assert.deepEqual(verify.args, { email: 'jane@example.com', code: '123456', totp: null });
    assert.equal(verify.window, 'main');
    assert.ok(calls.some((c) => c.name === 'get_appearance'));
    assert.ok(calls.some((c) => c.name === 'shell:event.listen' && c.args.event === 'account-changed'));
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  // Without a display the page is a browser tab: no window buttons that would do nothing, and a
  // closing notice that sends nobody to a tray.
  it('offers no window buttons and no tray in a browser tab', async () => {
    const { page, problems } = await open();
    await page.getByLabel('Your email').waitFor();
    const windowButtons = page.locator('.titlebar button');
    await until(async () => (await windowButtons.count()) === 0, 'the window buttons to go');
    await until(() => calls.some((c) => c.name === 'shell:event.listen' && c.args.event === 'first-close'), 'the page to listen');
    const notice = page.getByRole('dialog').getByText(/^It keeps running/);
    await until(async () => {
      core.emit('first-close');
      return (await notice.count()) > 0;
    }, 'the closing notice');
    assert.equal(await notice.innerText(), "It keeps running, so your editor can download from this PC while the window is closed. There's no tray icon here: start Montaro again to bring the window back.");
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  it('mounts the review root for "#review" only', async () => {
    const { page } = await open();
    await page.goto(`${core.base}index.html#review`);
    await page.reload();
    await page.locator('.review').waitFor();
    await page.goto(`${core.base}index.html#REVIEW`);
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
