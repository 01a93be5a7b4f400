// Turning the core's error texts into what the user reads, keeping the full text for "Copy details".

import type { ErrorCode } from './error-codes';
import { CommandError } from './shell';

export interface FriendlyError {
  text: string;
  raw: string;
}

// A rule names the core's codes it reads; a failure without a code keeps its own text.
interface ErrorRule {
  codes: readonly ErrorCode[];
  text: string;
}

export const errorRules: readonly ErrorRule[] = [
  {
    codes: ['service.unreachable', 'service.server_error'],
    text: "Montaro's server can't be reached. Check the internet connection and try again.",
  },
  {
    codes: ['service.signed_out', 'service.not_signed_in'],
    text: "You're signed out. Sign in again to continue.",
  },
  {
    codes: ['command.invite_not_valid'],
    text: "That invite code didn't work. It may be mistyped, already used or expired: ask for a new one.",
  },
  { codes: ['resolve.running'], text: 'DaVinci Resolve is open. Close it first, then try again.' },
  { codes: ['resolve.already_installed'], text: "It's already installed in Resolve." },
];

// The name of what failed, as the core sent it with a failed command; '' when it sent none.
export function errorCode(error: unknown): string {
  return error instanceof CommandError ? error.code : '';
}

export function hasErrorCode(error: unknown, code: ErrorCode): boolean {
  return errorCode(error) === code;
}

// The text of any error value: an Error's message, a text as it is, nothing as the empty text.
export function errorText(error: unknown): string {
  if (error === null || error === undefined) return '';
  if (typeof error === 'object' && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (message !== undefined && message !== null) return String(message);
  }
  return String(error);
}

// The text with a leading "Error:" removed, as the review panes show it.
export function stripErrorPrefix(text: string): string {
  return text.replace(/^Error:\s*/, '');
}

export function humaniseError(error: unknown): FriendlyError {
  const raw = stripErrorPrefix(errorText(error));
  const code = errorCode(error);
  const rule = code === '' ? undefined : errorRules.find((known) => known.codes.some((named) => named === code));
  if (rule) return { text: rule.text, raw };
  const lineBreak = raw.search(/\r?\n/);
  return { text: lineBreak < 0 ? raw : raw.slice(0, lineBreak), raw };
}

// The core answers so for a command whose part of the program this version doesn't have.
export function isNotBuilt(error: unknown): boolean {
  return hasErrorCode(error, 'command.not_built');
}
