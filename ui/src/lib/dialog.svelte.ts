// The confirm dialog: one at a time; opening another resolves the open one with false.

export interface Choice {
  value: unknown;
  label: string;
}

export interface ConfirmOptions {
  title: string;
  body?: string | ((value: unknown) => string);
  ok?: string;
  cancel?: string | null;
  danger?: boolean;
  choices?: Choice[] | null;
  value?: unknown;
}

export const dialogState = $state({
  open: false,
  title: '',
  body: '' as string | ((value: unknown) => string),
  ok: 'OK',
  cancel: 'Cancel' as string | null,
  danger: false,
  choices: null as Choice[] | null,
  value: null as unknown,
});

let settle: ((answer: unknown) => void) | null = null;

export function confirm(options: ConfirmOptions): Promise<unknown> {
  settleDialog(false);
  const choices = options.choices ?? null;
  Object.assign(dialogState, {
    open: true,
    title: options.title,
    body: options.body ?? '',
    ok: options.ok ?? 'OK',
    cancel: options.cancel === undefined ? 'Cancel' : options.cancel,
    danger: options.danger ?? false,
    choices,
    value: options.value !== undefined ? options.value : (choices?.[0]?.value ?? null),
  });
  return new Promise((resolve) => {
    settle = resolve;
  });
}

// Closes the dialog with this answer: false for cancel, true or the chosen value for OK.
export function settleDialog(answer: unknown) {
  const resolve = settle;
  settle = null;
  dialogState.open = false;
  resolve?.(answer);
}

export function acceptDialog() {
  settleDialog(dialogState.choices ? dialogState.value : true);
}

export function dialogBody(): string {
  const body = dialogState.body;
  return typeof body === 'function' ? body(dialogState.value) : body;
}
