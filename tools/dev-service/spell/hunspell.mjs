// One long-lived `hunspell -a` child in pipe mode. Each input line goes in behind "^" (so no line is
// read as a command) and its findings come back up to the blank line that closes it. Checks run one
// after another; a child that exits is started again at the next check.
import { spawn } from 'node:child_process';

export class HunspellPipe {
  constructor({ dictionaries = 'ru_RU,en_US', command = 'hunspell' } = {}) {
    this.args = ['-a', '-i', 'utf-8', '-d', dictionaries];
    this.command = command;
    this.child = null;
    this.queue = Promise.resolve();
  }

  start() {
    const child = spawn(this.command, this.args, { stdio: ['pipe', 'pipe', 'pipe'] });
    child.stdout.setEncoding('utf8');
    child.stderr.resume();
    const state = { child, buffer: '', banner: false, waiter: null, dead: null };
    child.stdout.on('data', (chunk) => {
      state.buffer += chunk;
      state.waiter?.();
    });
    const died = (error) => {
      state.dead = error ?? new Error('hunspell exited');
      if (this.child === state) this.child = null;
      state.waiter?.();
    };
    child.on('error', died);
    child.on('exit', () => died());
    child.stdin.on('error', () => {});
    this.child = state;
    return state;
  }

  /** The next complete output line. */
  async line(state) {
    for (;;) {
      const at = state.buffer.indexOf('\n');
      if (at >= 0) {
        const line = state.buffer.slice(0, at);
        state.buffer = state.buffer.slice(at + 1);
        return line;
      }
      if (state.dead) throw state.dead;
      await new Promise((resolve) => (state.waiter = resolve));
      state.waiter = null;
    }
  }

  /** [{word, suggestions}], one per misspelt occurrence, in text order. */
  check(text) {
    const run = this.queue.then(() => this.run(text));
    this.queue = run.catch(() => {});
    return run;
  }

  async run(text) {
    const state = this.child ?? this.start();
    if (!state.banner) {
      await this.line(state);
      state.banner = true;
    }
    const lines = String(text).split(/\r\n|\r|\n/);
    state.child.stdin.write(lines.map((l) => `^${l}\n`).join(''));
    const findings = [];
    let closed = 0;
    while (closed < lines.length) {
      const line = await this.line(state);
      if (line === '') {
        closed++;
      } else if (line.startsWith('& ')) {
        const colon = line.indexOf(': ');
        const head = line.slice(2, colon).split(' ');
        const suggestions = line.slice(colon + 2).split(', ').filter((s) => s !== '');
        findings.push({ word: head[0], suggestions });
      } else if (line.startsWith('# ')) {
        findings.push({ word: line.slice(2).split(' ')[0], suggestions: [] });
      }
    }
    return findings;
  }

  close() {
    const state = this.child;
    this.child = null;
    state?.child.kill();
  }
}
