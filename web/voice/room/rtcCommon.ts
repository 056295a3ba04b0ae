// What the voice transports share: link states, the remote stream record, the ICE configuration
// of the service, link ids and the browser's media factories.
import { VoiceRoomMixer } from './mixer';

export type VoicePeerLinkState = 'idle' | 'connecting' | 'connected' | 'retrying' | 'error' | 'muted';

export interface VoiceRtcConfig {
  ice_servers: Array<{ urls: string[]; username: string | null; credential: string | null }>;
  ttl_seconds: number;
  issued_at: string;
}

export interface RemoteStreamRecord {
  elementId: number;
  remoteUserId: string;
  peerLinkId: string;
  stream: MediaStream;
  track: MediaStreamTrack;
}

export type RemoteStreamClosed = Pick<RemoteStreamRecord, 'elementId' | 'remoteUserId' | 'peerLinkId'>;

export const CONNECTING_WATCHDOG_MS = 8000;
export const DISCONNECTED_WATCHDOG_MS = 4000;
export const RETRY_COOLDOWN_MS = 1200;
export const RETRY_START_DELAY_MS = 450;
export const MAX_RETRIES = 3;
export const MAX_PENDING_ICE = 200;
export const VOICE_RTC_TYPES = new Set(['voice_rtc_offer', 'voice_rtc_answer', 'voice_rtc_ice', 'voice_rtc_leave']);

export function isVoiceRtcFrame(frame: unknown): frame is Record<string, unknown> {
  return Boolean(frame) && typeof frame === 'object' && VOICE_RTC_TYPES.has(String((frame as { type?: unknown }).type));
}

/** element ":" smaller id ":" larger id, by plain character codes ("10" before "9"). */
export function voicePeerLinkId(elementId: number | string, a: string, b: string): string {
  const [lo, hi] = a < b ? [a, b] : [b, a];
  return `${elementId}:${lo}:${hi}`;
}

export function newVoiceSessionId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID();
  return `voice-${Date.now()}-${Math.floor(Math.random() * 0xffffffff).toString(16)}`;
}

export function normalizeVoiceRtcConfig(body: unknown): VoiceRtcConfig {
  const b = (body ?? {}) as Record<string, unknown>;
  const servers = Array.isArray(b.ice_servers) ? b.ice_servers : [];
  const ice_servers: VoiceRtcConfig['ice_servers'] = [];
  for (const s of servers) {
    if (!s || typeof s !== 'object' || Array.isArray(s)) continue;
    const e = s as Record<string, unknown>;
    if (!Array.isArray(e.urls)) continue;
    const urls = e.urls.filter((u): u is string => typeof u === 'string');
    if (urls.length === 0) continue;
    ice_servers.push({ urls, username: typeof e.username === 'string' ? e.username : null, credential: typeof e.credential === 'string' ? e.credential : null });
  }
  return { ice_servers, ttl_seconds: typeof b.ttl_seconds === 'number' ? b.ttl_seconds : 0, issued_at: typeof b.issued_at === 'string' ? b.issued_at : '' };
}

export async function fetchVoiceRtcConfig(origin: string, token: string, f: typeof fetch = fetch): Promise<VoiceRtcConfig> {
  const res = await f(`${origin.replace(/\/+$/, '')}/api/voice/rtc-config`, { headers: { Authorization: `Bearer ${token}` } });
  if (res.status < 200 || res.status > 299) throw new Error(`voice rtc-config failed: ${res.status}`);
  return normalizeVoiceRtcConfig(await res.json().catch(() => null));
}

/** The part of the mixer the transports use. */
export type PlaybackMixer = Pick<
  VoiceRoomMixer,
  'outputStream' | 'contextState' | 'requestResume' | 'attachPeerStream' | 'setMasterVolume' | 'setPeerBoostGain' | 'setPeerMuted' | 'detachPeer' | 'dispose'
>;

export interface MediaEnv {
  createPeerConnection: (config: RTCConfiguration) => RTCPeerConnection;
  createAudioElement: () => HTMLAudioElement;
  /** `log` is the transport's own, so the mixer's lines go where the transport's go. */
  createMixer: (options: { elementId: string; localUserId: string; voiceSessionId: string; log?: Pick<Console, 'log' | 'warn'> }) => PlaybackMixer;
  newStream: (tracks: MediaStreamTrack[]) => MediaStream;
  now: () => number;
  log: Pick<Console, 'log' | 'info' | 'warn' | 'error'>;
  /** Resolves in a task of its own, after what is queued now (a frame may be drawn between). */
  nextTask: () => Promise<void>;
}

/** The engine's task scheduler (Chromium 94 and later). */
const scheduler = (globalThis as { scheduler?: { postTask(task: () => void, options: { priority: 'background' }): Promise<void> } }).scheduler;

export function browserMediaEnv(): MediaEnv {
  return {
    createPeerConnection: (config) => new RTCPeerConnection(config),
    createAudioElement: () => {
      const el = document.createElement('audio');
      el.autoplay = true;
      el.controls = false;
      el.style.display = 'none';
      el.setAttribute('data-voice-playback', '');
      document.body.appendChild(el);
      return el;
    },
    createMixer: (o) => new VoiceRoomMixer(o),
    newStream: (tracks) => new MediaStream(tracks),
    now: () => Date.now(),
    log: console,
    // Behind the page's drawing where the engine has a scheduler; otherwise a message, not a timer
    // (timers queued from timers wait 4 ms each after a few).
    nextTask: () =>
      scheduler?.postTask(() => {}, { priority: 'background' }) ??
      new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          channel.port1.close();
          resolve();
        };
        channel.port2.postMessage(null);
      }),
  };
}

/** Every handler off a connection that is being closed, so no late event reaches its owner. */
export function detachPeerHandlers(pc: RTCPeerConnection): void {
  pc.onnegotiationneeded = null;
  pc.onicecandidate = null;
  pc.ontrack = null;
  pc.onconnectionstatechange = null;
  pc.oniceconnectionstatechange = null;
  (pc as RTCPeerConnection & { onicecandidateerror: unknown }).onicecandidateerror = null;
  pc.onicegatheringstatechange = null;
  pc.onsignalingstatechange = null;
}
