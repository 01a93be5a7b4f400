// The join form's invite code: cleaned as it is typed, and checked before anything is sent.

export const INCOMPLETE_CODE =
  'This code is incomplete. Paste the whole code from the message: it has a dot in the middle.';

// The shortest text the form submits at all.
export const MIN_CODE_LENGTH = 6;

// Upper case, with blanks and hyphens gone; a pasted join link keeps its prefix (the core reads both).
export function cleanInviteCode(typed: string): string {
  return typed.toUpperCase().replace(/[\s-]+/g, '');
}

// Both halves present: at least 6 characters before the first dot and 8 after it, once anything up
// to and including "/join/" is dropped.
export function isCompleteCode(code: string): boolean {
  const join = code.toLowerCase().indexOf('/join/');
  const bare = join < 0 ? code : code.slice(join + '/join/'.length);
  const dot = bare.indexOf('.');
  if (dot < 0) return false;
  return dot >= 6 && bare.length - dot - 1 >= 8;
}
