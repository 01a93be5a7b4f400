// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, failWith } from '../../../test/fake-shell';
import { button, render, settled, type } from '../../../test/mount';
import { CommandError, setShell } from '../../lib/shell';
import { appStore } from '../../lib/store.svelte';
import SignInView from './SignInView.svelte';

const QR = '<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="203" height="203"><path d="M0 0h203v203H0z" fill="#ffffff"/></svg>';

function signedInAfterVerify(fake: ReturnType<typeof fakeShell>) {
  fake.answers.account_status = { signedIn: true, email: 'jane@example.com' };
  fake.answers.list_workspaces = [];
}

async function toCodeStep(seconds = 600) {
  const fake = fakeShell({ sign_in_start: seconds, account_status: { signedIn: false, email: null } });
  setShell(fake.shell);
  const root = render(SignInView);
  type(root.querySelector<HTMLInputElement>('input[type=email]')!, '  jane@example.com ');
  button(root, 'Continue').click();
  await settled();
  return { fake, root };
}

const codeField = (root: HTMLElement) => root.querySelector<HTMLInputElement>('#signin-code')!;
const verifyCalls = (fake: ReturnType<typeof fakeShell>) => fake.calls.filter((c) => c.name === 'sign_in_verify');

describe('SignInView', () => {
  beforeEach(() => {
    appStore.backupCodes = null;
    appStore.view = 'home';
  });

  it('needs only an "@" to continue', () => {
    setShell(fakeShell().shell);
    const root = render(SignInView);
    const field = root.querySelector<HTMLInputElement>('input[type=email]')!;
    type(field, 'jane');
    expect(button(root, 'Continue').disabled).toBe(true);
    type(field, 'jane@');
    expect(button(root, 'Continue').disabled).toBe(false);
  });

  it('sends the trimmed address and says how long the code works', async () => {
    const { fake, root } = await toCodeStep(599);
    expect(fake.calls[0]).toEqual({ name: 'sign_in_start', args: { email: 'jane@example.com' } });
    expect(root.textContent).toContain('The code works for 10 minutes.');
    expect(root.textContent).toContain('Send a new code in 30 s');
  });

  it('keeps only digits and signs in on the sixth', async () => {
    const { fake, root } = await toCodeStep();
    signedInAfterVerify(fake);
    type(codeField(root), '12 3a4');
    expect(codeField(root).value).toBe('1234');
    expect(verifyCalls(fake)).toHaveLength(0);
    type(codeField(root), '12 34 56');
    await settled();
    expect(verifyCalls(fake)).toEqual([
      { name: 'sign_in_verify', args: { email: 'jane@example.com', code: '123456', totp: null } },
    ]);
    expect(appStore.view).toBe('start');
  });

  it('moves to the authenticator step on "totp_required" without showing it', async () => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = failWith('totp_required', 'service.totp_required');
    type(codeField(root), '123456');
    await settled();
    expect(root.querySelector('#signin-totp')).not.toBeNull();
    expect(root.textContent).not.toContain('totp_required');
    expect(root.querySelector('[role=alert]')).toBeNull();
  });

  // The words "totp_required" or "totp_setup" without the core's code are just an error to show.
  it.each([
    ['a bare text', () => { throw 'totp_required'; }, 'totp_required'],
    ['another code', () => { throw new CommandError('totp_setup', 'service.not_found'); }, 'totp_setup'],
  ])('keys the two-factor steps on the code, not on %s', async (_, answer, shown) => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = answer;
    type(codeField(root), '123456');
    await settled();
    expect(root.querySelector('#signin-totp')).toBeNull();
    expect(fake.calls.some((c) => c.name === 'sign_in_setup')).toBe(false);
    expect(codeField(root).value).toBe('');
    expect(root.querySelector('[role=alert]')!.textContent).toContain(shown);
  });

  it('shows any other error and empties the code', async () => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = failWith('You were signed out. Please sign in again.', 'service.signed_out');
    type(codeField(root), '123456');
    await settled();
    expect(codeField(root).value).toBe('');
    expect(root.querySelector('[role=alert]')!.textContent).toContain("You're signed out. Sign in again to continue.");
  });

  it('reads a failure the core named by its code, keeping its text for "Copy details"', async () => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = failWith("Montaro can't reach its server. (no route)", 'service.unreachable');
    type(codeField(root), '123456');
    await settled();
    const alert = root.querySelector('[role=alert]')!;
    expect(alert.textContent).toContain("Montaro's server can't be reached. Check the internet connection and try again.");
    expect(alert.textContent).toContain('Copy details');
    expect(codeField(root).value).toBe('');
  });

  it('submits six typed digits of the authenticator at once, a backup code only on demand', async () => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = failWith('totp_required', 'service.totp_required');
    type(codeField(root), '123456');
    await settled();
    const totp = root.querySelector<HTMLInputElement>('#signin-totp')!;
    type(totp, 'abcd-ef');
    await settled();
    expect(verifyCalls(fake)).toHaveLength(1);
    expect(button(root, 'Sign in').disabled).toBe(false);
    button(root, 'Sign in').click();
    await settled();
    expect(verifyCalls(fake)[1].args).toEqual({ email: 'jane@example.com', code: '123456', totp: 'abcd-ef' });
    expect(root.textContent).toContain('Enter the code from your authenticator app.');
    type(root.querySelector<HTMLInputElement>('#signin-totp')!, '654 321');
    await settled();
    expect(verifyCalls(fake)[2].args.totp).toBe('654 321');
  });

  it('goes back to the code step when the e-mailed code is used up', async () => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = failWith('totp_required', 'service.totp_required');
    type(codeField(root), '123456');
    await settled();
    fake.answers.sign_in_verify = failWith('The code is wrong or has expired.', 'service.code_wrong');
    type(root.querySelector<HTMLInputElement>('#signin-totp')!, '111111');
    await settled();
    expect(codeField(root).value).toBe('');
    expect(root.textContent).toContain('The code is wrong or has expired.');
  });

  // The code the failure carries decides, not its words.
  it.each([
    ['too many wrong codes', failWith('Too many wrong codes. Try again in 10 minutes.', 'service.too_many_tries'), true],
    ['a wrong code', failWith('That code is wrong.', 'service.code_wrong'), true],
    ['words alone', () => { throw 'The code is wrong or has expired.'; }, false],
  ])('after %s at the second step, asks for a new e-mailed code: %s', async (_, failure, back) => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = failWith('totp_required', 'service.totp_required');
    type(codeField(root), '123456');
    await settled();
    fake.answers.sign_in_verify = failure;
    type(root.querySelector<HTMLInputElement>('#signin-totp')!, '111111');
    await settled();
    expect(root.querySelector('#signin-code') !== null).toBe(back);
    expect(root.querySelector('#signin-totp') !== null).toBe(!back);
  });

  it('sets up an authenticator when the account must, showing the QR code as a picture', async () => {
    const { fake, root } = await toCodeStep();
    fake.answers.sign_in_verify = failWith('totp_setup', 'service.totp_setup');
    fake.answers.sign_in_setup = { secret: 'ABCD EFGH', qrSvg: `${QR}<script>window.hacked = 1</script>` };
    type(codeField(root), '123456');
    await settled();
    expect(fake.calls.at(-1)).toEqual({ name: 'sign_in_setup', args: { email: 'jane@example.com', code: '123456' } });
    expect(root.textContent).toContain('Set up two-factor sign-in');
    const qr = root.querySelector('[role=img]')!;
    expect(qr.getAttribute('aria-label')).toBe('QR code for your authenticator app');
    expect(qr.querySelector('svg, script')).toBeNull();
    const img = qr.querySelector('img')!;
    expect(img.getAttribute('src')).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(atob(img.getAttribute('src')!.split(',')[1])).toContain('<svg');
    expect(root.textContent).toContain('ABCD EFGH');

    fake.answers.sign_in_verify = ['code-1', 'code-2'];
    signedInAfterVerify(fake);
    const setupField = root.querySelector<HTMLInputElement>('input[aria-label="Code from your authenticator app"]')!;
    type(setupField, '123 45');
    expect(button(root, 'Sign in').disabled).toBe(true);
    type(setupField, '123 456');
    button(root, 'Sign in').click();
    await settled();
    expect(verifyCalls(fake).at(-1)!.args).toEqual({ email: 'jane@example.com', code: '123456', totp: '123 456' });
    expect(appStore.backupCodes).toEqual(['code-1', 'code-2']);
  });

  it('counts the resend wait down and restarts it', async () => {
    vi.useFakeTimers();
    try {
      const { fake, root } = await (async () => {
        const fake = fakeShell({ sign_in_start: 600 });
        setShell(fake.shell);
        const root = render(SignInView);
        type(root.querySelector<HTMLInputElement>('input[type=email]')!, 'jane@example.com');
        button(root, 'Continue').click();
        await vi.advanceTimersByTimeAsync(0);
        return { fake, root };
      })();
      await vi.advanceTimersByTimeAsync(29_000);
      expect(root.textContent).toContain('Send a new code in 1 s');
      await vi.advanceTimersByTimeAsync(1_000);
      const resend = button(root, 'Send a new code');
      expect(resend.disabled).toBe(false);
      resend.click();
      await vi.advanceTimersByTimeAsync(0);
      expect(fake.calls.filter((c) => c.name === 'sign_in_start')).toHaveLength(2);
      expect(root.textContent).toContain('Send a new code in 30 s');
    } finally {
      vi.useRealTimers();
    }
  });

  // The service's refusal names the minutes left, rounded up; the page counts them down.
  it.each([
    ['asking for a code', 'sign_in_start', 'Continue'],
    ['typing a wrong code', 'sign_in_verify', 'Send a new code'],
  ] as const)('counts the lock after too many wrong codes down live when it answers %s', async (_, command, resend) => {
    vi.useFakeTimers();
    try {
      const refusal = failWith('Too many wrong codes. Wait 15 minutes and try again.', 'service.too_many_tries');
      const fake = fakeShell({ sign_in_start: command === 'sign_in_start' ? refusal : 600 });
      setShell(fake.shell);
      const root = render(SignInView);
      type(root.querySelector<HTMLInputElement>('input[type=email]')!, 'jane@example.com');
      button(root, 'Continue').click();
      await vi.advanceTimersByTimeAsync(0);
      if (command === 'sign_in_verify') {
        fake.answers.sign_in_verify = refusal;
        await vi.advanceTimersByTimeAsync(30_000);
        type(codeField(root), '123456');
        await vi.advanceTimersByTimeAsync(0);
      }
      const said = () => root.querySelector('[role=status]')?.textContent ?? '';
      expect(said()).toBe('Too many wrong codes. You can ask for a new code in 15 minutes.');
      expect(root.querySelector('[role=alert]')).toBeNull();
      expect(button(root, resend).disabled).toBe(true);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(said()).toBe('Too many wrong codes. You can ask for a new code in 14 minutes.');
      await vi.advanceTimersByTimeAsync(13 * 60_000 + 59_000);
      expect(said()).toBe('Too many wrong codes. You can ask for a new code in 1 minute.');
      await vi.advanceTimersByTimeAsync(1_000);
      expect(said()).toBe('');
      expect(button(root, resend).disabled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
