// The chat page's voice draft: the controller with the page's connection, composer and sending.
import { activeTransfers } from '$transfer/frames';
import { newSelectedFile } from '$transfer/sending';
import { isMicrophonePermissionError } from '$voice/input/micHelp';
import { playSoundEvent } from '$voice/sounds/soundEvents';
import { browserDraftDeps, VoiceDraftController, type ComposerContext } from './voiceDraft.svelte';

export interface VoiceComposerHost {
  userName(): string;
  connected(): boolean;
  insertComposerHtml(html: string): void;
  /** The composer's view depends on the draft (the send button's state). */
  changed(): void;
}

export const VOICE_MESSAGE_ELEMENT_TYPES: ReadonlySet<string> = new Set(['text_chat', 'voice_chat', 'isolation_voice']);

export function createVoiceDraft(host: VoiceComposerHost): VoiceDraftController {
  return new VoiceDraftController({
    ...browserDraftDeps(),
    userName: () => host.userName(),
    connected: () => host.connected(),
    insertComposerHtml: (html) => host.insertComposerHtml(html),
    changed: () => host.changed(),
    isBlockedMicrophone: isMicrophonePermissionError,
    playSendSound: () => void playSoundEvent({ direction: 'send' }),
    sendFile: async (file, meta, context: ComposerContext | null, previewUrl, override) => {
      const sending = activeTransfers()?.sending;
      if (!sending) return false;
      const record = { ...newSelectedFile(file.name, file.size, null, file), id: `voice-draft-${Date.now()}`, prepareState: 'ready' as const };
      return sending.sendFileMessage(record, {
        messageContent: context?.content ?? '',
        replyToMessageId: context?.reply?.reply_to_message_id ?? null,
        replyPreviewContent: context?.reply?.reply_preview_content ?? null,
        replyPreviewUsername: context?.reply?.reply_preview_username ?? null,
        replyPreviewHtml: context?.reply?.reply_preview_html ?? null,
        linkPreviewJson: context?.linkPreviewJson ?? null,
        embedPayloadJson: context?.embedPayloadJson ?? null,
        customTorrentMetaJson: meta,
        bypassP2p: true,
        forceRelayUpload: true,
        optimisticLocalPreviewUrl: previewUrl,
        overrideRoomRules: override,
      });
    },
  });
}

/** Puts the HTML at the end of the composer (caret moved to the end first). */
export function appendHtmlToEditor(editor: HTMLElement | null, html: string): void {
  if (!editor) return;
  editor.focus();
  const selection = editor.ownerDocument.getSelection();
  const range = editor.ownerDocument.createRange();
  range.selectNodeContents(editor);
  range.collapse(false);
  selection?.removeAllRanges();
  selection?.addRange(range);
  const template = editor.ownerDocument.createElement('template');
  template.innerHTML = html;
  editor.appendChild(template.content);
  range.selectNodeContents(editor);
  range.collapse(false);
  selection?.removeAllRanges();
  selection?.addRange(range);
}
