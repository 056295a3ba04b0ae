// The smart calculator's result marks inside message HTML; the calculator is not built yet, so a
// message holds none and its text passes through unchanged.

/** The message HTML with every calculator result mark replaced by its plain text. */
export function stripCalculationBlocks(html: string): string {
  return html;
}
