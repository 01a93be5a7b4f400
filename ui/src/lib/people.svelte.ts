// The people of the user's workspaces, by e-mail address, and the names the page shows for them.

import { callDirect } from './api';
import type { Person } from './types/people';

export const peopleCache = $state<{ byEmail: Record<string, Person> }>({ byEmail: {} });

let running: Promise<void> | null = null;

export function loadPeople(): Promise<void> {
  running ??= callDirect('people')
    .then((answer) => {
      const byEmail: Record<string, Person> = {};
      if (Array.isArray(answer)) {
        for (const person of answer) {
          if (person && typeof person.email === 'string') byEmail[person.email.toLowerCase()] = person;
        }
      }
      peopleCache.byEmail = byEmail;
    })
    .catch(() => {})
    .finally(() => {
      running = null;
    });
  return running;
}

// An address without a trailing "(device)" suffix, trimmed.
function withoutSuffix(text: string): string {
  return text.replace(/\s*\([^()]*(?:\([^()]*\)[^()]*)*\)\s*$/, '').trim();
}

export function emailKey(address: string): string {
  return withoutSuffix(address).toLowerCase();
}

export function personFor(address: string | null | undefined): Person | undefined {
  if (!address) return undefined;
  return peopleCache.byEmail[emailKey(address)];
}

export function pictureFor(address: string | null | undefined): string | null {
  return personFor(address)?.picture ?? null;
}

// The name a person gave themselves, null when none is known: a sentence that would read oddly
// with a name guessed from an address ("Owner can …") says who they are instead.
export function knownName(address: string | null | undefined): string | null {
  return personFor(address)?.name || null;
}

export function personName(text: string | null | undefined): string {
  if (!text) return 'Someone';
  const address = withoutSuffix(text);
  const known = personFor(address);
  if (known?.name) return known.name;
  const at = address.indexOf('@');
  if (at < 1) return address;
  const local = address.slice(0, at).split(/[._+-]/)[0];
  if (/^[A-Za-z]+$/.test(local)) return local[0].toUpperCase() + local.slice(1).toLowerCase();
  return address;
}

const EMAIL_WITH_SUFFIX =
  /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}(?:\s*\((?:[^()]|\([^()]*\))*\))?/g;

export function namesForEmails(text: string): string {
  return text.replace(EMAIL_WITH_SUFFIX, (match) => personName(match));
}

export function avatarHue(address: string): number {
  let hue = 7;
  const key = emailKey(address);
  for (let i = 0; i < key.length; i++) hue = (hue * 31 + key.charCodeAt(i)) % 360;
  return hue;
}
