// The names of the core's failure codes the page keys on, as the core sends them beside a failed
// command's text (see CommandError in shell.ts). error-codes.test.ts checks each against the
// core's own list, so a name the core renames or drops fails there, not in front of a user.

export const errorCodes = [
  'service.unreachable',
  'service.server_error',
  'service.signed_out',
  'service.not_signed_in',
  'service.totp_required',
  'service.totp_setup',
  'service.code_wrong',
  'service.too_many_tries',
  'command.not_built',
  'command.invite_not_valid',
  'resolve.running',
  'resolve.already_installed',
  'resolve.project_held',
  'review.clip_not_open',
] as const;

export type ErrorCode = (typeof errorCodes)[number];
