// Reading a key press into the combination the core registers as a global key.

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// `stop`: give up listening; `ignore`: a modifier alone, keep listening; else the combination.
export type KeyReading = { kind: 'stop' } | { kind: 'ignore' } | { kind: 'key'; combination: string };

const MODIFIER_CODES = new Set([
  'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight',
  'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight',
]);

const NAMED: Record<string, string> = {
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  NumpadMultiply: 'Num*',
  NumpadAdd: 'Num+',
  NumpadSubtract: 'Num-',
  NumpadDecimal: 'Num.',
  NumpadDivide: 'Num/',
};

// The physical key's name, so the layout in use never changes which key is meant.
export function keyName(code: string): string {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  const pad = /^Numpad([0-9])$/.exec(code);
  if (pad) return `Num${pad[1]}`;
  return NAMED[code] ?? code;
}

export function readKey(press: KeyPress): KeyReading {
  if (press.code === 'Escape' && !press.ctrlKey && !press.altKey) return { kind: 'stop' };
  if (MODIFIER_CODES.has(press.code)) return { kind: 'ignore' };
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Ctrl');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Win');
  parts.push(keyName(press.code));
  return { kind: 'key', combination: parts.join('+') };
}
