// The shell's events and windows, as the hand-over and the picture previews use them.
import { emitTo, listen } from '$lib/native/event';
import { getAllWindowLabels } from '$lib/native/window';
import type { ShellEvents } from './handover';

export const shellEvents: ShellEvents = {
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  emitTo: (label, event, payload) => emitTo(label, event, payload),
  windowLabels: () => getAllWindowLabels(),
};
