import { afterEach, describe, expect, it, vi } from 'vitest';
import { composerFormatCommands, runFormatHotkey } from './composerFormat';

describe('format keys behind the room-rule gate', () => {
  const saved = { ...composerFormatCommands };
  afterEach(() => Object.assign(composerFormatCommands, saved));

  it.each([
    ['strikethrough', 'strike', true, 1],
    ['quote', 'quote', false, 0],
  ] as const)('%s asks the gate for %s and runs only when let through', async (command, tool, allowed, runs) => {
    const run = vi.fn();
    composerFormatCommands[tool] = run;
    const gate = vi.fn(async () => allowed);
    await runFormatHotkey(command, gate);
    expect(gate).toHaveBeenCalledWith(tool);
    expect(run).toHaveBeenCalledTimes(runs);
  });
});
