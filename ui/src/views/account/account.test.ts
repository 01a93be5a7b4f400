import { describe, expect, it, vi } from 'vitest';
import type { Workspace } from '../../lib/types/app';
import type { E2eStatus, KeyRequest } from '../../lib/types/keys';
import {
  canDelete, canUnlock, deleteConfirmBody, keyWaits, keyWaitText, memberPromptText, ownedWorkspaceLine, pictureCrop,
  pictureErrorText, promptToShow, recoveryCheckMatches, RECOVERY_GRACE_MS, showRecovery, smallEnough,
} from './account';

const KEY = 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ-2345-6789';

const status = (over: Partial<E2eStatus> = {}): E2eStatus => ({
  state: 'ready', recovery: null, approvals: [], waiting: [], notUpdated: [], noKey: [], error: null, ...over,
});

const ws = (id: number, role: Workspace['role'], name = `W${id}`, owner = 'owner@example.com'): Workspace => ({
  id, name, role, owner_email: owner,
});

const member = (over: Partial<KeyRequest> = {}): KeyRequest => ({
  workspace: 7, workspaceName: 'Show', userId: 42, email: 'sam.lee@example.com', reason: 'code', publicKey: 'pk', ...over,
});

describe('the recovery key prompt', () => {
  const base = { status: status({ recovery: KEY }), showNow: false, invited: () => false, nowMs: 10 * RECOVERY_GRACE_MS };

  it.each([
    ['an editor at once', { list: [ws(1, 'editor')] }, true],
    ['nobody without a workspace', { list: [] }, false],
    ['no one without a waiting key', { list: [ws(1, 'editor')], status: status() }, false],
    ['an owner who asked', { list: [ws(1, 'owner')], showNow: true }, true],
    ['an owner who invited someone', { list: [ws(1, 'owner')], invited: (w: Workspace) => w.id === 1 }, true],
    ['an owner after three days', { list: [ws(1, 'owner')], firstSeen: () => 10 * RECOVERY_GRACE_MS - RECOVERY_GRACE_MS - 1 }, true],
    ['an owner at three days', { list: [ws(1, 'owner')], firstSeen: () => 9 * RECOVERY_GRACE_MS }, false],
  ])('shows to %s: %s', (_, over, shown) => {
    expect(showRecovery({ firstSeen: () => base.nowMs, ...base, ...over })).toBe(shown);
  });

  it('reads the time of first sight only for an owner who has invited nobody', () => {
    const firstSeen = vi.fn(() => 0);
    showRecovery({ ...base, list: [ws(1, 'editor')], firstSeen });
    showRecovery({ ...base, list: [ws(1, 'owner')], showNow: true, firstSeen });
    expect(firstSeen).not.toHaveBeenCalled();
    showRecovery({ ...base, list: [ws(1, 'owner')], firstSeen });
    expect(firstSeen).toHaveBeenCalledOnce();
  });

  it.each([
    ['the last four in lower case', '6789'.toLowerCase(), true],
    ['an earlier group', 'wxyz-2345', false],
    ['the last four with a dash', '45-6789', true],
    ['three characters', '789', false],
    ['the wrong four', '6788', false],
  ])('confirms with %s', (_, typed, ok) => {
    expect(recoveryCheckMatches(typed, KEY)).toBe(ok);
    expect(recoveryCheckMatches('abcd', 'XXXX-ABCD')).toBe(true);
  });

  it('unlocks at 32 letters and digits, separators not counted', () => {
    const digits = 'A'.repeat(31);
    expect(canUnlock(`${digits.slice(0, 4)}-${digits.slice(4)}  `)).toBe(false);
    expect(canUnlock(`${digits}B`)).toBe(true);
    expect(canUnlock(KEY)).toBe(true);
  });
});

describe('which prompt shows', () => {
  const devices = [{ deviceId: 1, name: 'LAPTOP' }, { deviceId: 2, name: 'STUDIO' }];

  it.each([
    ['nothing before a status', null, false, [], null],
    ['nothing while signed out', status({ state: 'signed_out', approvals: devices }), false, [], null],
    ['the recovery prompt first', status({ state: 'locked', approvals: devices }), true, [], 'recovery'],
    ['the approval before unlocking', status({ state: 'locked', approvals: devices, waiting: [member()] }), false, [], 'approval:1'],
    ['the second PC after "Later" on the first', status({ approvals: devices }), false, ['d1'], 'approval:2'],
    ['unlocking before a member', status({ state: 'locked', waiting: [member()] }), false, [], 'unlock'],
    ['a member once unlocking was put off', status({ state: 'locked', waiting: [member()] }), false, ['locked'], 'member:42'],
    ['nothing once all are put off', status({ waiting: [member()] }), false, ['m7:42'], null],
  ] as const)('%s', (_, s, recovery, dismissed, shown) => {
    const prompt = promptToShow(s as E2eStatus | null, recovery, new Set(dismissed));
    const named = prompt === null ? null
      : prompt.kind === 'approval' ? `approval:${prompt.device.deviceId}`
        : prompt.kind === 'member' ? `member:${prompt.member.userId}` : prompt.kind;
    expect(named).toBe(shown);
  });

  it.each([
    ['new_key', 'Sam has a new key. Let them in?', false, /could read Show before/],
    ['email', 'Let Sam open what you shared?', true, /joined Show with an invite from your account/],
    ['code', 'Let Sam open what you shared?', true, /can't confirm the invite came from you/],
  ] as const)('asks about a member of reason %s', (reason, title, canRemove, body) => {
    const text = memberPromptText(member({ reason }));
    expect(text.title).toBe(title);
    expect(text.canRemove).toBe(canRemove);
    expect(text.body).toMatch(body);
    expect(text.body.startsWith(' (sam.lee@example.com) ')).toBe(true);
  });
});

describe('workspaces this PC waits for', () => {
  it('names who can let a member in, pairing locked names in order', () => {
    const list = [ws(1, 'owner', 'Locked workspace', 'me@example.com'), ws(2, 'editor', 'Locked workspace', 'ann@example.com'),
      ws(3, 'editor', 'Locked workspace', 'bob@example.com'), ws(4, 'editor', 'Vlog', 'cy@example.com')];
    expect(keyWaits(['Locked workspace', 'Locked workspace', 'Vlog', 'Gone'], list)).toEqual([
      { name: 'Locked workspace', owner: 'ann@example.com' },
      { name: 'Locked workspace', owner: 'bob@example.com' },
      { name: 'Vlog', owner: 'cy@example.com' },
      { name: 'Gone', owner: null },
    ]);
  });

  it.each([
    [{ name: 'Gone', owner: null }, " yet: it's waiting for the workspace owner's PC to give it the key (it needs to be on)."],
    [{ name: 'Vlog', owner: 'cy@example.com' }, " yet: it's waiting for Cy (cy@example.com)'s PC to give it the key (it needs to be on)."],
    [{ name: 'Locked workspace', owner: 'ann@example.com' }, /only Ann \(ann@example\.com\) can let you in\. Their Montaro asks them to confirm/],
  ])('explains %j', (wait, text) => {
    if (typeof text === 'string') expect(keyWaitText(wait)).toBe(text);
    else expect(keyWaitText(wait)).toMatch(text);
  });
});

describe('the picture', () => {
  it.each([
    [4000, 3000, { sx: 500, sy: 0, side: 3000, out: 192 }],
    [100, 80, { sx: 10, sy: 0, side: 80, out: 80 }],
    [300, 900, { sx: 0, sy: 300, side: 300, out: 192 }],
  ])('crops %i × %i', (w, h, crop) => {
    expect(pictureCrop(w, h)).toEqual(crop);
  });

  it('takes the first quality whose bytes fit, and fails when none does', async () => {
    const sizes: Record<number, number> = { 0.88: 50_000, 0.75: 40_001, 0.6: 40_000, 0.45: 10 };
    const tried: number[] = [];
    const encode = async (q: number) => {
      tried.push(q);
      return `data:image/jpeg;base64,${'A'.repeat(sizes[q])}`;
    };
    expect(await smallEnough(encode)).toBe('A'.repeat(40_000));
    expect(tried).toEqual([0.88, 0.75, 0.6]);
    await expect(smallEnough(async () => 'A'.repeat(40_001))).rejects.toThrow("That picture couldn't be made small enough.");
  });

  it.each([
    ['The source image could not be decoded.', "That file isn't a picture Montaro can read. Try a JPEG or PNG."],
    ['InvalidStateError: broken', "That file isn't a picture Montaro can read. Try a JPEG or PNG."],
    ['That picture is too large.', 'That picture is too large.'],
  ])('reads the failure %s', (text, shown) => {
    expect(pictureErrorText(text)).toBe(shown);
  });
});

describe('deleting the account', () => {
  it.each([
    [0, "This can't be undone. Files on PCs stay where they are."],
    [1, "This can't be undone. 1 workspace you own is deleted for everyone in them. Files on PCs stay where they are."],
    [3, "This can't be undone. 3 workspaces you own are deleted for everyone in them. Files on PCs stay where they are."],
  ])('asks with %i owned workspaces', (n, body) => {
    expect(deleteConfirmBody(n)).toBe(body);
  });

  it.each([
    [0, ', with its series, projects, notes, board and file lists.'],
    [1, ', with its series, projects, notes, board and file lists, for the 1 other person in it too.'],
    [2, ', with its series, projects, notes, board and file lists, for the 2 other people in it too.'],
  ])('lists a workspace with %i others', (n, line) => {
    expect(ownedWorkspaceLine(n)).toBe(line);
  });

  const form = { busy: false, code: '123456', typed: 'DELETE', needsTotp: false, totp: '' };
  it.each([
    ['a full form', {}, true],
    ['"delete" in lower case', { typed: 'delete' }, false],
    ['a short code', { code: '12345' }, false],
    ['while busy', { busy: true }, false],
    ['a missing authenticator code', { needsTotp: true, totp: ' 12345 ' }, false],
    ['an authenticator code', { needsTotp: true, totp: '123456' }, true],
  ])('enables the button with %s: %s', (_, over, ok) => {
    expect(canDelete({ ...form, ...over })).toBe(ok);
  });
});
