import { spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';

// Letters, digits and the marks inside words (кто-то, don't); Hunspell splits further itself.
const WORD = /[\p{L}\p{M}\p{N}](?:[\p{L}\p{M}\p{N}'’-]*[\p{L}\p{M}\p{N}])?/gu;
const CACHE_LIMIT = 20_000;

// One long-lived `hunspell -a` child in pipe mode. Each input line goes in behind "^" (so no line is
// read as a command) and its findings come back up to the blank line that closes it. Checks run one
// after another; a child that exits is started again at the next check.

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

  /** One list of findings per line of `text`, after the checks queued before it. */
  lines(text) {
    const run = this.queue.then(() => this.run(text, true));
    this.queue = run.catch(() => {});
    return run;
  }

  /** The findings of every line of `text`, together or (byLine) one list per line. */
  async run(text, byLine = false) {
    const state = this.child ?? this.start();
    if (!state.banner) {
      await this.line(state);
      state.banner = true;
    }
    const lines = String(text).split(/\r\n|\r|\n/);
    state.child.stdin.write(lines.map((l) => `^${l}\n`).join(''));
    const perLine = lines.map(() => []);
    let closed = 0;
    while (closed < lines.length) {
      const line = await this.line(state);
      if (line === '') {
        closed++;
      } else if (line.startsWith('& ')) {
        const colon = line.indexOf(': ');
        const head = line.slice(2, colon).split(' ');
        const suggestions = line.slice(colon + 2).split(', ').filter((s) => s !== '');
        perLine[closed].push({ word: head[0], suggestions });
      } else if (line.startsWith('# ')) {
        perLine[closed].push({ word: line.slice(2).split(' ')[0], suggestions: [] });
      }
    }
    return byLine ? perLine : perLine.flat();
  }

  close() {
    const state = this.child;
    this.child = null;
    state?.child.kill();
  }
}

/**
 * A few pipes side by side. Hunspell checks a word without its context, so each distinct word
 * goes to a child once and is remembered: working out suggestions is the slow part (some 50 ms
 * for a misspelt Russian word), and chat text repeats its words.
 */
export class HunspellPool {
  constructor({ size = Math.min(4, availableParallelism()), ...options } = {}) {
    this.pipes = Array.from({ length: Math.max(1, size) }, () => new HunspellPipe(options));
    this.known = new Map();
  }

  /** [{word, suggestions}], one per misspelt occurrence, in text order. */
  async check(text) {
    const words = String(text).match(WORD) ?? [];
    const fresh = [...new Set(words)].filter((w) => !this.known.has(w));
    if (fresh.length > 0) {
      const share = Math.ceil(fresh.length / this.pipes.length);
      const parts = this.pipes.map((_, i) => fresh.slice(i * share, (i + 1) * share)).filter((p) => p.length > 0);
      const answers = await Promise.all(parts.map((part, i) => this.pipes[i].lines(part.join('\n'))));
      if (this.known.size + fresh.length > CACHE_LIMIT) this.known.clear();
      parts.forEach((part, i) => part.forEach((w, j) => this.known.set(w, answers[i][j])));
    }
    return words.flatMap((w) => this.known.get(w) ?? []);
  }

  close() {
    for (const pipe of this.pipes) pipe.close();
  }
}
