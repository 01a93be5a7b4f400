// The rules behind the account view and the encryption prompts: which prompt shows, when the
// recovery key may be shown, the checks that enable buttons, and the texts built from counts.

import { plural } from '../../lib/format';
import { personName } from '../../lib/people.svelte';
import type { Workspace } from '../../lib/types/app';
import type { DeviceApproval, E2eStatus, KeyRequest } from '../../lib/types/keys';

// An owner who has invited nobody sees a new recovery key on their own after three days.
export const RECOVERY_GRACE_MS = 259_200_000;
export const RECOVERY_FIRST_SEEN = 'recovery-first-seen';
export const invitedKey = (workspace: number | string) => `invited-${workspace}`;
// What a workspace reads like on a PC that lacks its key.
export const LOCKED_NAME = 'Locked workspace';

export const lettersAndDigits = (text: string) => text.replace(/[^\p{L}\p{N}]/gu, '');

// A recovery key is 32 letters and digits; separators are not counted.
export const canUnlock = (typed: string) => lettersAndDigits(typed).length >= 32;

const lastFour = (text: string) => lettersAndDigits(text).slice(-4).toUpperCase();

// The typed check confirms the key when its last four letters and digits are the key's.
export function recoveryCheckMatches(typed: string, key: string): boolean {
  return typed.length >= 4 && lastFour(typed).length === 4 && lastFour(typed) === lastFour(key);
}

export interface RecoveryContext {
  status: E2eStatus | null;
  list: readonly Workspace[];
  showNow: boolean;
  // the store's time of first sight; read, and so first written, only when the rule gets there
  firstSeen: () => number;
  invited: (workspace: Workspace) => boolean;
  nowMs: number;
}

export const isOwner = (list: readonly Workspace[]) => list.some((w) => w.role === 'owner');

export function showRecovery(c: RecoveryContext): boolean {
  if (!c.status?.recovery || c.list.length === 0) return false;
  if (c.showNow || !isOwner(c.list)) return true;
  if (c.list.some((w) => w.role === 'owner' && c.invited(w))) return true;
  return c.nowMs - c.firstSeen() > RECOVERY_GRACE_MS;
}

export type Prompt =
  | { kind: 'recovery' }
  | { kind: 'approval'; device: DeviceApproval }
  | { kind: 'unlock' }
  | { kind: 'member'; member: KeyRequest };

export const deviceDismissKey = (device: DeviceApproval) => `d${device.deviceId}`;
export const memberDismissKey = (member: KeyRequest) => `m${member.workspace}:${member.userId}`;
export const LOCKED_DISMISS_KEY = 'locked';

// The one prompt that shows, the first that applies: recovery, approval, unlock, member.
export function promptToShow(status: E2eStatus | null, recovery: boolean, dismissed: ReadonlySet<string>): Prompt | null {
  if (!status || status.state === 'signed_out') return null;
  if (recovery) return { kind: 'recovery' };
  const device = (status.approvals ?? []).find((d) => !dismissed.has(deviceDismissKey(d)));
  if (device) return { kind: 'approval', device };
  if (status.state === 'locked' && !dismissed.has(LOCKED_DISMISS_KEY)) return { kind: 'unlock' };
  const member = (status.waiting ?? []).find((m) => !dismissed.has(memberDismissKey(m)));
  if (member) return { kind: 'member', member };
  return null;
}

export interface MemberPromptText {
  title: string;
  // after the member's name in bold
  body: string;
  // a closing paragraph, in bold for a changed key
  closing: string;
  canRemove: boolean;
}

export function memberPromptText(member: KeyRequest): MemberPromptText {
  const name = personName(member.email);
  if (member.reason === 'new_key') {
    return {
      title: `${name} has a new key. Let them in?`,
      body: ` (${member.email}) could read ${member.workspaceName} before, and now uses a different encryption key. That happens when someone clicks Start over, usually after losing their PCs. It also happens when someone else gets into their account.`,
      closing: 'Ask them first, by phone or in person, not by email.',
      canRemove: false,
    };
  }
  const body = member.reason === 'email'
    ? ` (${member.email}) joined ${member.workspaceName} with an invite from your account, but this PC can't confirm that one of your PCs sent it. An invite from an older Montaro, or one sent more than two weeks ago, looks like this too. If you invited them, let them in: they see only what you gave them access to.`
    : ` (${member.email}) joined ${member.workspaceName}, but this PC can't confirm the invite came from you. If you invited them, let them in: they see only what you gave them access to.`;
  return {
    title: `Let ${name} open what you shared?`,
    body,
    closing: "If you didn't, remove them: someone else may be signed in to your account.",
    canRemove: true,
  };
}

export const waitingReasonText = (member: KeyRequest) =>
  member.reason === 'new_key' ? ': their encryption key changed, so ask them first' : ": this PC can't confirm the invite came from you";

// A workspace this PC can't read yet, with the person who can let it in when the list names them.
export interface KeyWait {
  name: string;
  owner: string | null;
}

// Pairs each name of `noKey` with the next workspace of the list that bears it and that the user
// doesn't own, so a member sees whose PC they wait for even when the name is still locked.
export function keyWaits(noKey: readonly string[], list: readonly Workspace[]): KeyWait[] {
  const used = new Set<number>();
  return noKey.map((name) => {
    const found = list.find((w) => w.role !== 'owner' && w.name === name && !used.has(w.id));
    if (found) used.add(found.id);
    return { name, owner: found?.owner_email || null };
  });
}

// The sentence after the workspace's name in bold.
export function keyWaitText(wait: KeyWait): string {
  if (!wait.owner) return " yet: it's waiting for the workspace owner's PC to give it the key (it needs to be on).";
  const owner = personName(wait.owner);
  const who = owner === wait.owner ? owner : `${owner} (${wait.owner})`;
  if (wait.name === LOCKED_NAME) {
    return ` yet: you're in it, and only ${who} can let you in. Their Montaro asks them to confirm that they invited you and then gives this PC the key, so their PC needs to be on.`;
  }
  return ` yet: it's waiting for ${who}'s PC to give it the key (it needs to be on).`;
}

// ---- the account view ----

export const nameSavedText = (sent: string | null) =>
  sent === null ? "Saved. People see your email's first part again." : 'Saved. People in your workspaces see this name.';

export const PICTURE_QUALITIES = [0.88, 0.75, 0.6, 0.45] as const;
export const PICTURE_LIMIT_BYTES = 30_000;
const PICTURE_SIDE = 192;

export interface PictureCrop {
  sx: number;
  sy: number;
  side: number;
  out: number;
}

// The centred square of the picture, scaled down to at most 192 px, never up.
export function pictureCrop(width: number, height: number): PictureCrop {
  const side = Math.min(width, height);
  return { sx: Math.floor((width - side) / 2), sy: Math.floor((height - side) / 2), side, out: Math.min(PICTURE_SIDE, side) };
}

// The first encoding small enough, as base64 without a "data:" prefix.
export async function smallEnough(encode: (quality: number) => Promise<string>): Promise<string> {
  for (const quality of PICTURE_QUALITIES) {
    const base64 = (await encode(quality)).replace(/^data:[^,]*,/, '');
    if (base64.length * 0.75 <= PICTURE_LIMIT_BYTES) return base64;
  }
  throw new Error("That picture couldn't be made small enough.");
}

export function pictureErrorText(text: string): string {
  return text.includes('decode') || text.includes('InvalidStateError')
    ? "That file isn't a picture Montaro can read. Try a JPEG or PNG."
    : text;
}

// ---- deleting the account ----

export function ownedWorkspaceLine(others: number): string {
  return others === 0 ? ', with its series, projects, notes, board and file lists.'
    : `, with its series, projects, notes, board and file lists, for the ${others} other ${others === 1 ? 'person' : 'people'} in it too.`;
}

export function deleteConfirmBody(owned: number): string {
  const workspaces = owned > 0 ? ` ${plural(owned, 'workspace')} you own ${owned === 1 ? 'is' : 'are'} deleted for everyone in them.` : '';
  return `This can't be undone.${workspaces} Files on PCs stay where they are.`;
}

export interface DeleteForm {
  busy: boolean;
  code: string;
  typed: string;
  needsTotp: boolean;
  totp: string;
}

export const canDelete = (f: DeleteForm) =>
  !f.busy && f.code.length === 6 && f.typed === 'DELETE' && (!f.needsTotp || f.totp.trim().length >= 6);
