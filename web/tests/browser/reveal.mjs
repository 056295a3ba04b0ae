// Lists drawn only near their scrolled box: a row is reached as a member reaches it, by scrolling
// the box. Shared by the browser cases, the end-to-end cases and the benchmarks.

/**
 * Scrolls the box from its top, a step at a time, until the row is drawn, then centres it.
 * Answers whether the row is drawn.
 */
export function revealIn(page, box, row) {
  return page.evaluate(
    async (box, row) => {
      const scroller = document.querySelector(box);
      const find = () => document.querySelector(row);
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      if (!scroller) return !!find();
      for (let top = 0; !find() && top <= scroller.scrollHeight; top += 300) {
        scroller.scrollTop = top;
        await frame();
        await frame();
      }
      find()?.scrollIntoView({ block: 'center' });
      await frame();
      return !!find();
    },
    box,
    row,
  );
}
