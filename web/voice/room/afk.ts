// The AFK room silences the member's microphone and output while he sits in it; the levels from
// before the first entry are kept in one stored snapshot and come back when he leaves.
import { getAudioRoutingView, updateAudioRoutingView } from '$voice/audio/audioSettings';
import { prepareNativeAudioOutput, setNativeMixerVolume } from '$voice/audio/output';
import { readAfkSnapshot, removeAfkSnapshot, writeAfkSnapshot, type ElementLike } from './memberState';

export interface AfkLevels {
  /** Re-reads the stored levels into the running voice pipelines. */
  reread(): void;
}

/** Brings the application's mixer volume to the master volume; adopts the mixer's answer. */
export async function syncMixerVolume(log: Pick<Console, 'error'> = console): Promise<void> {
  try {
    const percent = getAudioRoutingView().masterVolume;
    await prepareNativeAudioOutput();
    const answer = await setNativeMixerVolume(percent);
    if (answer?.sessionActive && typeof answer.volumePercent === 'number') {
      const mixer = Math.min(100, Math.max(0, Math.round(answer.volumePercent)));
      if (mixer !== percent) updateAudioRoutingView({ masterVolume: mixer });
    }
  } catch (error) {
    log.error('Не удалось синхронизировать быстрый ползунок громкости с Windows mixer:', error);
  }
}

async function rereadSyncReread(levels: AfkLevels): Promise<void> {
  levels.reread();
  await syncMixerVolume();
  levels.reread();
}

export async function enterAfkRoom(room: ElementLike, previous: ElementLike | null, levels: AfkLevels): Promise<void> {
  if (!readAfkSnapshot()) {
    const view = getAudioRoutingView();
    writeAfkSnapshot({
      schema: 1,
      active: true,
      afkRoomElementId: room.id,
      enteredFromElementId: previous?.id ?? null,
      previousMasterVolume: view.masterVolume,
      previousInputGainPercent: view.inputGainPercent,
      createdAt: new Date().toISOString(),
    });
  }
  updateAudioRoutingView({ masterVolume: 0, inputGainPercent: 0 });
  await rereadSyncReread(levels);
}

export async function leaveAfkRoom(levels: AfkLevels): Promise<void> {
  const snapshot = readAfkSnapshot();
  if (!snapshot) {
    removeAfkSnapshot();
    levels.reread();
    return;
  }
  updateAudioRoutingView({ masterVolume: snapshot.previousMasterVolume, inputGainPercent: snapshot.previousInputGainPercent });
  removeAfkSnapshot();
  await rereadSyncReread(levels);
}

/** At the chat page's mount: a snapshot left by an earlier run gives its levels back. */
export async function restoreAfkAudioSnapshot(levels: AfkLevels): Promise<void> {
  if (readAfkSnapshot()) await leaveAfkRoom(levels);
}
