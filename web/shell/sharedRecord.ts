// A settings record shared by every window: after each save the saving window hears it through a
// window event, the other windows through a broadcast channel and the storage change. A receiver
// may see one save more than once and takes each delivery as the whole current record.

export interface SharedRecordNames {
  key: string;
  event: string;
  channel: string;
  /** Console tag of the area, e.g. "[voice-input-mode]". */
  tag: string;
}

export function announceRecord(names: SharedRecordNames, record: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent(names.event, { detail: record }));
  if (typeof BroadcastChannel === 'undefined') return;
  try {
    const channel = new BroadcastChannel(names.channel);
    channel.postMessage(record);
    channel.close();
  } catch (error) {
    console.warn(`${names.tag} broadcast failed`, error);
  }
}

export function subscribeRecord<T>(names: SharedRecordNames, normalize: (value: unknown) => T, load: () => T, callback: (record: T) => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const onEvent = (event: Event) => {
    if (typeof CustomEvent !== 'undefined' && event instanceof CustomEvent) callback(normalize(event.detail));
    else callback(load());
  };
  const onStorage = (event: StorageEvent) => {
    if (event.key === null || event.key === names.key) callback(load());
  };
  let channel: BroadcastChannel | null = null;
  if (typeof BroadcastChannel !== 'undefined') {
    try {
      channel = new BroadcastChannel(names.channel);
      channel.onmessage = (m) => callback(normalize(m.data));
    } catch {
      channel = null;
    }
  }
  window.addEventListener(names.event, onEvent);
  window.addEventListener('storage', onStorage);
  return () => {
    window.removeEventListener(names.event, onEvent);
    window.removeEventListener('storage', onStorage);
    channel?.close();
  };
}
