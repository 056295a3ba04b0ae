// A tab's error line and its success line, which fades after a while unless replaced.
export class TabFeedback {
  error = $state('');
  success = $state('');
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly successMs = 2400) {}

  fail(text: string): void {
    this.error = text;
  }

  ok(text: string, ms = this.successMs): void {
    this.error = '';
    this.success = text;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.success = '';
      this.timer = null;
    }, ms);
  }

  clear(both = false): void {
    this.error = '';
    if (both) this.success = '';
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
