// The voice transport switch of the add-element window and the element settings dialog: what
// each choice sends with the element's create and settings requests.
export type VoiceTransport = 'p2p' | 'sfu';

export const TRANSPORT_HINTS: Record<VoiceTransport, string> = {
  sfu: 'Обычная голосовая комната через серверный голосовой транспорт.',
  p2p: 'Обычная голосовая комната через P2P-соединения участников.',
};
export const SETTINGS_HINT = 'P2P соединяет участников напрямую. Серверный режим использует отдельный голосовой сервер.';
export const AFK_HINT = 'В АФК-комнате при входе микрофон и вывод звука Corvane временно становятся 0%.';

/** The members a create request of a voice room carries; other types carry none. */
export function createTransportFields(elementType: string, transport: VoiceTransport): Record<string, unknown> {
  if (elementType !== 'voice_chat') return {};
  return transport === 'sfu' ? { voice_transport: 'sfu', metadata_json: '{"voice_transport":"sfu"}' } : { voice_transport: 'p2p' };
}

/** The members a settings save carries: the transport of a voice room, the AFK mode of a text chat. */
export function settingsTransportFields(elementType: string, choice: { transport: VoiceTransport; afk: boolean }): Record<string, unknown> {
  if (elementType === 'voice_chat') return { voice_transport: choice.transport };
  if (elementType === 'text_chat') return { afk_room_enabled: choice.afk };
  return {};
}

/** The add-element window's choice after a type change: every type change starts at P2P. */
export function transportAfterTypeChange(_previous: VoiceTransport): VoiceTransport {
  return 'p2p';
}
