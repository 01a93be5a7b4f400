import { describe, expect, it } from 'vitest';
import { humaniseError } from './errors';

const SERVER = "Montaro's server can't be reached. Check the internet connection and try again.";
const SIGNED_OUT = "You're signed out. Sign in again to continue.";

describe('humaniseError', () => {
  it.each([
    ['Error: error sending request for url (https://[address]/v1/me)', SERVER, 'error sending request for url (https://[address]/v1/me)'],
    ['Connection refused', SERVER, 'Connection refused'],
    ['dns error: failed to lookup', SERVER, 'dns error: failed to lookup'],
    ['operation timed out', SERVER, 'operation timed out'],
    ['tcp connect error', SERVER, 'tcp connect error'],
    ['The server answered 503.', SERVER, 'The server answered 503.'],
    ['The server answered 404.', 'The server answered 404.', 'The server answered 404.'],
    ['You were signed out. Please sign in again.', SIGNED_OUT, 'You were signed out. Please sign in again.'],
    ['Not signed in', SIGNED_OUT, 'Not signed in'],
    ['This invite is not valid any more', "That invite code didn't work. It may be mistyped, already used or expired: ask for a new one.", 'This invite is not valid any more'],
    ['Close DaVinci Resolve first: the library is open', 'DaVinci Resolve is open. Close it first, then try again.', 'Close DaVinci Resolve first: the library is open'],
    ['The LUT is already installed', "It's already installed in Resolve.", 'The LUT is already installed'],
    ['timed out while it was already installed', SERVER, 'timed out while it was already installed'],
    ['First line\nsecond line', 'First line', 'First line\nsecond line'],
    ['One line that no rule knows', 'One line that no rule knows', 'One line that no rule knows'],
    ['', '', ''],
  ])('%j reads %j', (input, text, raw) => {
    expect(humaniseError(input)).toEqual({ text, raw });
  });

  it('reads the message of an Error and treats nothing as empty', () => {
    expect(humaniseError(new Error('Error:   connection refused'))).toEqual({ text: SERVER, raw: 'connection refused' });
    expect(humaniseError(null)).toEqual({ text: '', raw: '' });
    expect(humaniseError(undefined)).toEqual({ text: '', raw: '' });
  });
});
