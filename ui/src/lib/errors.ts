// Turning the core's error texts into what the user reads, keeping the full text for "Copy details".

export interface FriendlyError {
  text: string;
  raw: string;
}

interface ErrorRule {
  phrases: readonly (string | RegExp)[];
  text: string;
}

export const errorRules: readonly ErrorRule[] = [
  {
    phrases: ['error sending request', 'connection refused', 'dns error', 'timed out', 'tcp connect', /server answered 5\d\d/i],
    text: "Montaro's server can't be reached. Check the internet connection and try again.",
  },
  {
    phrases: ['signed out', 'please sign in again', 'not signed in'],
    text: "You're signed out. Sign in again to continue.",
  },
  {
    phrases: ['invite is not valid'],
    text: "That invite code didn't work. It may be mistyped, already used or expired: ask for a new one.",
  },
  { phrases: ['close davinci resolve'], text: 'DaVinci Resolve is open. Close it first, then try again.' },
  { phrases: ['already installed'], text: "It's already installed in Resolve." },
];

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

function matches(rule: ErrorRule, lower: string): boolean {
  return rule.phrases.some((phrase) =>
    typeof phrase === 'string' ? lower.includes(phrase) : phrase.test(lower),
  );
}

export function humaniseError(error: unknown): FriendlyError {
  const raw = stripErrorPrefix(errorText(error));
  const lower = raw.toLowerCase();
  for (const rule of errorRules) {
    if (matches(rule, lower)) return { text: rule.text, raw };
  }
  const lineBreak = raw.search(/\r?\n/);
  return { text: lineBreak < 0 ? raw : raw.slice(0, lineBreak), raw };
}
