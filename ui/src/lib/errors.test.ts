import { describe, expect, it } from 'vitest';
import { errorCode, hasErrorCode, humaniseError, isNotBuilt } from './errors';
import { CommandError } from './shell';

const SERVER = "Montaro's server can't be reached. Check the internet connection and try again.";
const SIGNED_OUT = "You're signed out. Sign in again to continue.";

describe('humaniseError', () => {
  // The core's failures as they arrive, with the code it names them by ('' for none).
  it.each([
    ['Error: error sending request for url (https://[address]/v1/me)', 'service.unreachable', SERVER, 'error sending request for url (https://[address]/v1/me)'],
    ['Connection refused', 'service.unreachable', SERVER, 'Connection refused'],
    ['dns error: failed to lookup', 'service.unreachable', SERVER, 'dns error: failed to lookup'],
    ['operation timed out', 'service.unreachable', SERVER, 'operation timed out'],
    ['tcp connect error', 'service.unreachable', SERVER, 'tcp connect error'],
    ['The server answered 503.', 'service.server_error', SERVER, 'The server answered 503.'],
    ['The server answered 404.', '', 'The server answered 404.', 'The server answered 404.'],
    ['You were signed out. Please sign in again.', 'service.signed_out', SIGNED_OUT, 'You were signed out. Please sign in again.'],
    ['Not signed in', 'service.not_signed_in', SIGNED_OUT, 'Not signed in'],
    ['This invite is not valid any more', 'command.invite_not_valid', "That invite code didn't work. It may be mistyped, already used or expired: ask for a new one.", 'This invite is not valid any more'],
    ['Close DaVinci Resolve first: the library is open', 'resolve.running', 'DaVinci Resolve is open. Close it first, then try again.', 'Close DaVinci Resolve first: the library is open'],
    ['The LUT is already installed', 'resolve.already_installed', "It's already installed in Resolve.", 'The LUT is already installed'],
    ['timed out while it was already installed', 'service.unreachable', SERVER, 'timed out while it was already installed'],
    ['First line\nsecond line', '', 'First line', 'First line\nsecond line'],
    ['One line that no rule knows', '', 'One line that no rule knows', 'One line that no rule knows'],
    ['', '', '', ''],
  ])('%j named %j reads %j', (message, code, text, raw) => {
    expect(humaniseError(code === '' ? message : new CommandError(message, code))).toEqual({ text, raw });
  });

  // Without a code the words decide nothing: each text reads as it is.
  it.each([
    'Connection refused',
    'You were signed out. Please sign in again.',
    'This invite is not valid any more',
    'Close DaVinci Resolve first: the library is open',
    'The LUT is already installed',
  ])('%j without a code reads as it is', (message) => {
    expect(humaniseError(message)).toEqual({ text: message, raw: message });
    expect(humaniseError(new CommandError(message, ''))).toEqual({ text: message, raw: message });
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
    expect(humaniseError(new CommandError('Error:   connection refused', 'service.unreachable'))).toEqual({ text: SERVER, raw: 'connection refused' });
    expect(humaniseError(null)).toEqual({ text: '', raw: '' });
    expect(humaniseError(undefined)).toEqual({ text: '', raw: '' });
  });
});

describe('isNotBuilt', () => {
  it.each([
    [new CommandError("This part of Montaro isn't built yet (storage and offload).", 'command.not_built'), true],
    [new CommandError("This part of Montaro isn't built yet (end-to-end keys).", 'command.not_built'), true],
    ["This part of Montaro isn't built yet (storage and offload).", false],
    [new CommandError("This part of Montaro isn't built yet (end-to-end keys).", ''), false],
    ['That download is already running', false],
    [null, false],
  ])('%j → %s', (error, answer) => {
    expect(isNotBuilt(error)).toBe(answer);
  });
});
