// A list that follows the playhead keeps its now-line in the middle, moved only when the line has
// strayed more than a third of the list's height from there, so reading isn't jolted each frame.
export function keepNowLineInMiddle(list: HTMLElement | undefined, nowLine: HTMLElement | undefined, always = false) {
  if (!list || !nowLine) return;
  const line = nowLine.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
  const middle = list.scrollTop + list.clientHeight / 2;
  if (always || Math.abs(line - middle) > list.clientHeight / 3) list.scrollTop = line - list.clientHeight / 2;
}
