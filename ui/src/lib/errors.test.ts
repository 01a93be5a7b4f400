import { describe, expect, it } from 'vitest';
import { errorCode, hasErrorCode, humaniseError, isNotBuilt } from './errors';
import { CommandError } from './shell';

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

  // A named failure is read by its code alone: the phrases are for failures that carry none, so a
  // peer's refused connection is not the server's, and a signed-out session needs no exact words.
  it.each([
    ['service.unreachable', "Montaro can't reach its server. Check this PC's internet connection; Montaro keeps trying.", SERVER],
    ['service.server_error', 'The server answered 502 Bad Gateway.', SERVER],
    ['service.signed_out', 'You were signed out. Please sign in again.', SIGNED_OUT],
    ['service.signed_out', 'Your session ended', SIGNED_OUT],
    ['service.not_found', 'There is no such workspace.', 'There is no such workspace.'],
    ['service.not_found', 'operation timed out', 'operation timed out'],
    ['transfer.unreachable', 'connect failed: connection refused', 'connect failed: connection refused'],
    ['service.bad_reply', 'Error: error decoding response body\nmissing field `id`', 'error decoding response body'],
  ])('a failure named %j with %j reads %j', (code, message, text) => {
    expect(humaniseError(new CommandError(message, code))).toEqual({ text, raw: message.replace(/^Error: /, '') });
  });

  it('finds the code only on a CommandError', () => {
    const named = new CommandError('totp_required', 'service.totp_required');
    expect([named, 'totp_required', new Error('totp_required'), { code: 'service.totp_required' }, null].map(errorCode)).toEqual([
      'service.totp_required', '', '', '', '',
    ]);
    expect(hasErrorCode(named, 'service.totp_required')).toBe(true);
    expect(hasErrorCode(named, 'service.totp_setup')).toBe(false);
    expect(hasErrorCode('totp_required', 'service.totp_required')).toBe(false);
  });

  it('reads the message of an Error and treats nothing as empty', () => {
    expect(humaniseError(new Error('Error:   connection refused'))).toEqual({ text: SERVER, raw: 'connection refused' });
    expect(humaniseError(null)).toEqual({ text: '', raw: '' });
    expect(humaniseError(undefined)).toEqual({ text: '', raw: '' });
  });
});

describe('isNotBuilt', () => {
  it.each([
    ["This part of Montaro isn't built yet (storage and offload).", true],
    [new CommandError("This part of Montaro isn't built yet (end-to-end keys).", ''), true],
    ['That download is already running', false],
    [null, false],
  ])('%j → %s', (error, answer) => {
    expect(isNotBuilt(error)).toBe(answer);
  });
});
