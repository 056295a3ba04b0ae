import { describe, expect, it } from 'vitest';
import { createTransportFields, settingsTransportFields, transportAfterTypeChange } from './voiceTransport';

describe('voice transport switch', () => {
  it('a server room is created with its metadata; P2P and other types carry none', () => {
    expect(createTransportFields('voice_chat', 'sfu')).toEqual({ voice_transport: 'sfu', metadata_json: '{"voice_transport":"sfu"}' });
    expect(createTransportFields('voice_chat', 'p2p')).toEqual({ voice_transport: 'p2p' });
    expect(createTransportFields('text_chat', 'sfu')).toEqual({});
  });

  it('settings carry the transport of a voice room and the AFK mode of a text chat', () => {
    expect(settingsTransportFields('voice_chat', { transport: 'sfu', afk: true })).toEqual({ voice_transport: 'sfu' });
    expect(settingsTransportFields('text_chat', { transport: 'sfu', afk: true })).toEqual({ afk_room_enabled: true });
    expect(settingsTransportFields('guide', { transport: 'sfu', afk: true })).toEqual({});
  });

  it('a type change in the add-element window returns to P2P', () => {
    expect(transportAfterTypeChange('sfu')).toBe('p2p');
  });
});
