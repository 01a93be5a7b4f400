// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { keepNowLineInMiddle } from './follow-scroll';

// A list 300 px high scrolled to `scrollTop`, with its now-line `lineTop` px below the list's top
// edge on screen.
function listWith(scrollTop: number, lineTop: number) {
  const list = document.createElement('div');
  const line = document.createElement('div');
  Object.defineProperty(list, 'clientHeight', { value: 300 });
  list.scrollTop = scrollTop;
  list.getBoundingClientRect = () => ({ top: 100 }) as DOMRect;
  line.getBoundingClientRect = () => ({ top: 100 + lineTop }) as DOMRect;
  return { list, line };
}

describe('keeping the now-line in the middle', () => {
  it.each([
    ['in the middle', 150, false, 1000],
    ['a third away, not more', 250, false, 1000],
    ['more than a third below', 251, false, 1101],
    ['more than a third above', 49, false, 899],
    ['anywhere, when asked to', 160, true, 1010],
  ])('a line %s', (_, lineTop, always, scrolled) => {
    const { list, line } = listWith(1000, lineTop);
    keepNowLineInMiddle(list, line, always);
    expect(list.scrollTop).toBe(scrolled);
  });
});
