// The chat's sizes that follow the member's display scales: one function per size, so every
// place that draws one of them asks the same function.
import { scaledDisplayPixels, type DisplaySettings } from '$shell/displaySettings';

export type DisplayScales = Pick<DisplaySettings, 'emoji_scale' | 'input_scale' | 'chat_scale' | 'system_level1_scale' | 'system_level2_scale'>;
export type SystemLevel = 1 | 2;
export type SystemPart = 'body' | 'author' | 'time';

const SYSTEM_BASES: Record<SystemLevel, Record<SystemPart, number>> = {
  1: { body: 8, author: 10, time: 10 },
  2: { body: 32, author: 14, time: 12 },
};

/** The text of an ordinary message. */
export function messageTextPixels(scales: DisplayScales): number {
  return scaledDisplayPixels(14, scales.chat_scale);
}

/** Body, author line and time of a system message of level 1 or 2. */
export function systemMessagePixels(level: SystemLevel, part: SystemPart, scales: DisplayScales): number {
  return scaledDisplayPixels(SYSTEM_BASES[level][part], level === 1 ? scales.system_level1_scale : scales.system_level2_scale);
}

/** The rich input of the composer. */
export function inputTextPixels(scales: DisplayScales): number {
  return scaledDisplayPixels(16, scales.input_scale);
}
