import { beforeEach, describe, expect, it } from 'vitest';
import { installStorage } from '$shell/testing/memoryStorage';
import { getAudioRoutingView, updateAudioRoutingView } from '$voice/audio/audioSettings';
import { voiceRoomTransport } from './memberState';
import { micCritical, micTitle, outputCritical, outputTitle, setQuickOutputPercent, type QuickLevels } from './quickControls';

beforeEach(() => {
  installStorage();
});

describe('quick audio controls', () => {
  it('reads the transport from metadata; a rest room is always P2P', () => {
    expect(voiceRoomTransport({ id: 1, element_type: 'voice_chat', metadata_json: '{"voice_transport":"SFU "}' })).toBe('sfu');
    expect(voiceRoomTransport({ id: 1, element_type: 'isolation_voice', metadata_json: '{"voice_transport":"SFU "}' })).toBe('p2p');
    expect(voiceRoomTransport({ id: 1, element_type: 'voice_chat', metadata_json: '{broken' })).toBe('p2p');
  });

  it.each([
    [100, false, false, 'Микрофон — 100%'],
    [4, false, true, 'Микрофон — 4%'],
    [100, true, true, 'Микрофон выключен для всех в этой комнате. Локальное усиление: 100%'],
  ])('mic %i%% muted %s: critical %s', (p, muted, critical, title) => {
    expect(micCritical(p, muted)).toBe(critical);
    expect(micTitle(p, muted)).toBe(title);
  });

  it('marks a low output as critical', () => {
    expect([outputCritical(4), outputCritical(5)]).toEqual([true, false]);
    expect(outputTitle(60)).toBe('Вывод звука — 60%');
  });

  it('takes the mixer\'s level when it differs; a failing mixer leaves the slider', async () => {
    const reasons: string[] = [];
    const q = (answer: () => Promise<{ volumePercent?: number; sessionActive: boolean }>): QuickLevels => ({
      reapply: (r) => void reasons.push(r),
      mixer: { prepare: async () => {}, set: answer as never },
      log: { error() {} },
    });
    expect(await setQuickOutputPercent(60, q(async () => ({ volumePercent: 35, sessionActive: true })))).toBe(35);
    expect(getAudioRoutingView().masterVolume).toBe(35);
    expect(reasons).toEqual(['quick-output', 'quick-output-mixer']);
    expect(await setQuickOutputPercent(70, q(async () => ({ volumePercent: 20, sessionActive: false })))).toBe(70);
    expect(await setQuickOutputPercent(80, q(() => Promise.reject(new Error('no mixer'))))).toBe(80);
    expect(getAudioRoutingView().masterVolume).toBe(80);
    updateAudioRoutingView({ masterVolume: 100 });
  });

  it('runs the mixer calls one after another: behind a held call only the newest value goes, and only its answer counts', async () => {
    const sets: number[] = [];
    let release = () => {};
    const q: QuickLevels = {
      reapply: () => {},
      mixer: {
        prepare: async () => {},
        set: (p: number) => {
          sets.push(p);
          // The first call hangs in the host; its late answer names the level it set.
          if (sets.length === 1) return new Promise((r) => (release = () => r({ volumePercent: p, sessionActive: true })));
          return Promise.resolve({ volumePercent: p, sessionActive: true });
        },
      },
      log: { error() {} },
    };
    const first = setQuickOutputPercent(20, q);
    await Promise.resolve();
    const later = [30, 40, 50].map((v) => setQuickOutputPercent(v, q));
    await new Promise((r) => setTimeout(r, 0));
    expect(sets).toEqual([20]);
    release();
    expect(await Promise.all([first, ...later])).toEqual([50, 50, 50, 50]);
    expect(sets).toEqual([20, 50]);
    expect(getAudioRoutingView().masterVolume).toBe(50);
    updateAudioRoutingView({ masterVolume: 100 });
  });
});
