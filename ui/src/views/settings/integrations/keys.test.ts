import { describe, expect, it } from 'vitest';
import { keyName, readKey, type KeyPress, type KeyReading } from './keys';

const press = (code: string, mods: Partial<KeyPress> = {}): KeyPress =>
  ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe('reading a key press', () => {
  it.each([
    ['KeyA', 'A'], ['KeyZ', 'Z'], ['Digit1', '1'], ['Digit0', '0'], ['Numpad5', 'Num5'], ['Numpad0', 'Num0'],
    ['ArrowLeft', 'Left'], ['ArrowRight', 'Right'], ['ArrowUp', 'Up'], ['ArrowDown', 'Down'],
    ['NumpadMultiply', 'Num*'], ['NumpadAdd', 'Num+'], ['NumpadSubtract', 'Num-'], ['NumpadDecimal', 'Num.'],
    ['NumpadDivide', 'Num/'], ['F13', 'F13'], ['Space', 'Space'], ['NumpadEnter', 'NumpadEnter'], ['KeyAB', 'KeyAB'],
  ])('names %s as %s', (code, name) => {
    expect(keyName(code)).toBe(name);
  });

  it.each<[string, KeyPress, KeyReading]>([
    ['F13 with Ctrl and Alt', press('F13', { ctrlKey: true, altKey: true }), { kind: 'key', combination: 'Ctrl+Alt+F13' }],
    ['every modifier, in order', press('Digit1', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }),
      { kind: 'key', combination: 'Ctrl+Alt+Shift+Win+1' }],
    ['a plain key', press('KeyF'), { kind: 'key', combination: 'F' }],
    ['Escape', press('Escape'), { kind: 'stop' }],
    ['Escape with Shift', press('Escape', { shiftKey: true }), { kind: 'stop' }],
    ['Escape with Ctrl', press('Escape', { ctrlKey: true }), { kind: 'key', combination: 'Ctrl+Escape' }],
    ['Escape with Alt', press('Escape', { altKey: true }), { kind: 'key', combination: 'Alt+Escape' }],
    ...['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight', 'OSLeft', 'OSRight']
      .map((code): [string, KeyPress, KeyReading] => [`${code} alone`, press(code, { shiftKey: true }), { kind: 'ignore' }]),
  ])('reads %s', (_, given, reading) => {
    expect(readKey(given)).toEqual(reading);
  });
});
