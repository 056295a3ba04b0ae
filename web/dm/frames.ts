// The direct-message hub's side of the chat socket. The hub is not built yet: it takes its own
// frame types (so they never reach the chat message rule) and does nothing with them.
import { DM_FRAME_TYPES, type Frame } from '$chat/frameDispatch';

const OWN = new Set(DM_FRAME_TYPES);

/** Answers whether the frame is the hub's. */
export function dmHubFrameHandler(frame: Frame): boolean {
  return typeof frame.type === 'string' && OWN.has(frame.type);
}

/** Runs the hub's bootstrap (every socket open and every 60 s); nothing to do yet. */
export function dmBootstrap(): void {}
