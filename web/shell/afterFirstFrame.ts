/**
 * Runs `fn` once the page's next frame has been drawn, or after `limitMs` when no frame comes (a
 * window started hidden draws none): for start-up work the first frame does not wait for.
 */
export function afterFirstFrame(fn: () => void, limitMs = 1000): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, limitMs);
}
