// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { transportKey } from './review-transport-keys';

const press = (key: string, mods: { shift?: boolean; ctrl?: boolean; alt?: boolean; meta?: boolean } = {}, target: EventTarget | null = null) =>
  transportKey({ key, shiftKey: !!mods.shift, ctrlKey: !!mods.ctrl, altKey: !!mods.alt, metaKey: !!mods.meta, target });

describe('the transport keys', () => {
  it.each([
    [' ', {}, { run: 'playPause' }],
    ['k', {}, { run: 'speed', value: 1 }],
    ['l', {}, { run: 'speedStep', step: 0.25 }],
    ['L', { shift: true }, { run: 'speedStep', step: 1 }],
    ['j', {}, { run: 'speedStep', step: -0.25 }],
    ['J', { shift: true }, { run: 'speedStep', step: -1 }],
    ['ArrowRight', { ctrl: true }, { run: 'stretch', direction: 1 }],
    ['ArrowLeft', { ctrl: true }, { run: 'stretch', direction: -1 }],
    ['ArrowRight', {}, { run: 'frame', direction: 1 }],
    ['ArrowLeft', {}, { run: 'frame', direction: -1 }],
    ['ArrowRight', { shift: true }, { run: 'second', direction: 1 }],
    ['ArrowLeft', { shift: true }, { run: 'second', direction: -1 }],
    ['ArrowDown', {}, { run: 'stretch', direction: 1 }],
    ['ArrowUp', {}, { run: 'stretch', direction: -1 }],
    ['7', {}, { run: 'speed', value: 6 }],
    ['0', {}, { run: 'speed', value: 16 }],
    ['=', { ctrl: true }, { run: 'zoom', step: -1 }],
    ['+', { shift: true }, { run: 'zoom', step: -1 }],
    ['-', {}, { run: 'zoom', step: 1 }],
    ['_', { shift: true, ctrl: true }, { run: 'zoom', step: 1 }],
    ['Z', { shift: true }, { run: 'toggleAll' }],
    ['c', {}, { run: 'toPointer' }],
    ['Home', {}, { run: 'home' }],
    ['End', {}, { run: 'end' }],
  ])('%s %o', (key, mods, wanted) => {
    expect(press(key, mods)).toEqual(wanted);
  });

  it.each([
    ['=', { alt: true }],
    ['k', { ctrl: true }],
    ['c', { shift: true }],
    ['z', {}],
    ['1', { alt: true }],
    // the notes pane's keys
    ['ArrowDown', { shift: true }],
    ['t', {}],
    ['m', {}],
  ])('leaves %s %o alone', (key, mods) => {
    expect(press(key, mods)).toBeNull();
  });

  it('leaves every key alone while typing', () => {
    for (const tag of ['input', 'textarea', 'select']) expect(press(' ', {}, document.createElement(tag))).toBeNull();
  });
});
