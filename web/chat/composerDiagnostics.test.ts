import { describe, expect, it } from 'vitest';
import { ComposerDiagnostics, type ComposerRenderState, type ComposerState } from './composerDiagnostics';

const quiet: ComposerState = {
  blockReason: null,
  sendDisabled: false,
  connected: true,
  socketReadyState: 1,
  role: 'member',
  elementId: 7,
  elementName: 'Общий чат',
  elementType: 'text_chat',
  isSystemChat: false,
  canSendSystemAnnouncement: false,
  canUseBroadcastNotices: false,
  uploadingImages: false,
  uploadingFiles: false,
  sendingVoice: false,
  selectedImageCount: 0,
  selectedFiles: [],
  voiceDraftState: null,
  hasVoiceFile: false,
  textLength: 3,
};

const buttons: ComposerRenderState = {
  role: 'member',
  elementId: 7,
  elementName: 'Общий чат',
  elementType: 'text_chat',
  isSystemChat: false,
  sendDisabled: false,
  sendTitle: 'Отправить сообщение',
  announcementVisible: false,
  announcementDisabled: false,
  broadcastVisible: false,
};

function lines() {
  const out: string[] = [];
  return { out, d: new ComposerDiagnostics({ log: (line: string) => void out.push(line) }) };
}

describe('composer diagnostics', () => {
  it.each<[string, Partial<ComposerState>, boolean]>([
    ['an ordinary member typing', {}, false],
    ['a block reason', { blockReason: 'Нет подключения к чату', sendDisabled: true, connected: false }, true],
    ['a picture chosen', { selectedImageCount: 1 }, true],
    ['a file chosen', { selectedFiles: [{ id: 'f', name: 'a.zip', prepareState: 'preparing', torrentMetaPrepared: false, prepareError: null }] }, true],
    ['a voice draft', { voiceDraftState: 'ready', hasVoiceFile: true }, true],
    ['a super-admin outside the system chat', { role: 'super-admin', canUseBroadcastNotices: true }, true],
    ['a super-admin with every right in the system chat', { role: 'super-admin', isSystemChat: true, canSendSystemAnnouncement: true, canUseBroadcastNotices: true }, true],
  ])('a state change with %s is written: %s', (_label, change, written) => {
    const { out, d } = lines();
    d.state('composer-state', { ...quiet, ...change });
    expect(out.length).toBe(written ? 1 : 0);
  });

  it('an unchanged notable state is written once; a click or a hover writes it again with its trigger', () => {
    const { out, d } = lines();
    const blocked = { ...quiet, blockReason: 'Идёт отправка', sendDisabled: true };
    d.state('composer-state', blocked);
    d.state('composer-state', blocked);
    d.state('send-click-blocked', blocked);
    d.state('send-buttons-stack-hover', quiet);
    expect(out.map((l) => JSON.parse(l.replace('🧪 [composer-diagnostic] ', '')).trigger)).toEqual(['composer-state', 'send-click-blocked', 'send-buttons-stack-hover']);
    const first = JSON.parse(out[0].slice('🧪 [composer-diagnostic] '.length));
    expect(first).toMatchObject({ blockReason: 'Идёт отправка', socketReadyState: 1, elementName: 'Общий чат', textLength: 3 });
  });

  it.each<[string, Partial<ComposerRenderState>, boolean]>([
    ['plain buttons of a member', {}, false],
    ['a disabled send button', { sendDisabled: true, sendTitle: 'Идёт отправка' }, true],
    ['the notices button shown', { broadcastVisible: true }, true],
    ['a super-admin', { role: 'super-admin' }, true],
  ])('the render line with %s is written: %s', (_label, change, written) => {
    const { out, d } = lines();
    d.render('render-state', { ...buttons, ...change });
    d.render('render-state', { ...buttons, ...change });
    expect(out.length).toBe(written ? 1 : 0);
    if (written) expect(out[0].startsWith('🧪 [composer-render] {"trigger":"render-state"')).toBe(true);
    d.render('send-buttons-stack-hover', buttons);
    expect(out.length).toBe(written ? 2 : 1);
  });
});
