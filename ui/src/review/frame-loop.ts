// The review window's one frame loop: the playhead and the player's rectangle follow playback
// once per screen frame. This is the player's time, not decoration, so reduced motion keeps it.

export function everyFrame(run: () => void): () => void {
  let id = requestAnimationFrame(function loop() {
    run();
    id = requestAnimationFrame(loop);
  });
  return () => cancelAnimationFrame(id);
}

// Resolves once the page has laid out and drawn the next frame.
export const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
