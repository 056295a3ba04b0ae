// The composer of the chat page: its text and draft, the reply target and quotes, the chosen
// pictures and files, and sending all of it under the open room's rules.
import { readText, removeKey, writeKey } from '$shell/storage';
import { activeTransfers, pickFilesToSend, sendSelectedFiles, sendSmartAttachments, smartDraftCount } from '$transfer/frames';
import { fileBlockInputs, readinessIndicator, type SelectedTransferFile } from '$transfer/sending';
import { showsFileCard } from '$transfer/fileCard';
import { playSoundEvent } from '$voice/frames';
import { appendHtmlToEditor, createVoiceDraft } from '$voice/messages/composerVoice';
import type { VoiceDraftController } from '$voice/messages/voiceDraft.svelte';
import type { FormatHotkey } from '$shell/chatHotkeys';
import { runFormat, runFormatHotkey, type ToolbarFormat } from './composerFormat';
import { openExternalLink } from './editor/openLink';
import { apiUpload } from './api';
import type { ChatMessage } from './chatMessage';
import {
  ANNOUNCEMENT_READY,
  announcementFrame,
  announcementTitle,
  buildReplyPreview,
  chatMessageFrame,
  clearEmptyEditor,
  imageMessageFrame,
  pictureError,
  planSend,
  quoteBlockHtml,
  sendBlockReason,
  sendButtonTitle,
  toDisplayHtml,
  toStoredHtml,
  uploadErrorText,
} from './composer';
import { composerPlainText } from './linkPreview';
import { recordSnapshotHtml, replySnapshotHtml } from './replySnapshot';
import { parseEmbedPayloadJson, parseLinkPreviewJson } from './jsonFields';
import { sendRuleGate } from './roomRules';
import { mayUseBroadcastNotices } from './roomPermissions';
import { ComposerDiagnostics, type ComposerRenderState, type ComposerState } from './composerDiagnostics';
import type { ChatPage } from './chatPage';

export const DRAFT_KEY = 'chat_draft_message';
const DRAFT_OWNER_KEY = 'chat_draft_owner';
const REPLY_HIGHLIGHT_MS = 1200;

/** Focuses the composer with the caret after its last character. */
function caretToEnd(editor: HTMLElement): void {
  editor.focus();
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.createRange();
  range.selectNodeContents(editor);
  range.collapse(false);
  selection.removeAllRanges();
  selection.addRange(range);
}

const FORMAT_DEPS = { openOutside: (address: string) => void openExternalLink(address) };
const FORMAT_GATE_LABELS: Readonly<Record<ToolbarFormat, string>> = Object.freeze({
  underline: 'подчёркивание',
  strike: 'зачёркивание',
  bold: 'жирный',
  italic: 'курсив',
  internal_link: 'внутренняя ссылка',
  external_link: 'внешняя ссылка',
  quote: 'цитата',
});

export class ComposerController {
  replyTarget: ChatMessage | null = null;
  images: File[] = [];
  imageError = '';
  uploading = false;
  private bannerTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly diagnostics: ComposerDiagnostics;

  /** The voice message draft of the composer. */
  readonly voiceDraft: VoiceDraftController;

  constructor(private readonly page: ChatPage) {
    this.diagnostics = new ComposerDiagnostics(page.log);
    this.voiceDraft = createVoiceDraft({
      userName: () => (page.username !== 'User' ? page.username : '') || page.gameNickname,
      connected: () => page.connected(),
      insertComposerHtml: (html) => {
        appendHtmlToEditor(page.dom.editor(), html);
        this.changed();
      },
      changed: () => this.changed(),
    });
  }

  private changed(): void {
    this.page.deps.changed();
  }

  /** The snapshot of a message: its drawn copy, or the same blocks from its record when it is not drawn. */
  private replyHtml(m: ChatMessage): string {
    return replySnapshotHtml(this.page.dom.list(), m.id, this.page.origin) || recordSnapshotHtml(m, this.page.origin, { fileCard: true });
  }

  private richReply: { message: ChatMessage; html: string } | null = null;

  /** The reply target's snapshot when it carries a card (HTML+, file or link preview), else ''. */
  private replyRichHtml(m: ChatMessage | null): string {
    if (!m) return '';
    if (this.richReply?.message !== m) {
      const card = parseEmbedPayloadJson(m.embed_payload_json) !== null || parseLinkPreviewJson(m.link_preview_json) !== null || showsFileCard(m);
      this.richReply = { message: m, html: card ? this.replyHtml(m) : '' };
    }
    return this.richReply.html;
  }

  /** The composer's files chosen for sending. */
  selectedFiles(): SelectedTransferFile[] {
    return activeTransfers()?.sending.files ?? [];
  }

  /** The file button: the room rules first, then the shell's file dialog. */
  async chooseFilesToSend(): Promise<void> {
    if (!(await this.page.toolGate('file', 'файлы'))) return;
    await pickFilesToSend();
  }

  removeSelectedFile(id: string): void {
    activeTransfers()?.sending.removeFile(id);
  }

  /** The composer's HTML in stored form, empty when it holds nothing to send. */
  composerText(): string {
    const editor = this.page.dom.editor();
    if (!editor) return '';
    if ((editor.textContent ?? '').trim() === '' && !editor.querySelector('img')) return '';
    return toStoredHtml(editor.innerHTML, this.page.origin).trim();
  }

  private clearComposer(): void {
    const editor = this.page.dom.editor();
    if (editor) editor.innerHTML = '';
    this.replyTarget = null;
    this.page.calculator.clear();
    this.page.linkPreview.reset();
    this.page.embedDraft.clearAfterSend();
    this.changed();
  }

  saveComposerDraft(): void {
    const editor = this.page.dom.editor();
    if (!editor || editor.innerHTML.trim() === '') return;
    writeKey(DRAFT_KEY, toStoredHtml(editor.innerHTML, this.page.origin));
    writeKey(DRAFT_OWNER_KEY, this.page.userId);
  }

  /** The saved draft comes back to the member who wrote it; another member never sees it. */
  restoreDraft(): void {
    const draft = readText(DRAFT_KEY);
    const editor = this.page.dom.editor();
    if (!draft || !editor) return;
    const owner = readText(DRAFT_OWNER_KEY);
    if (owner !== '' && owner !== this.page.userId) return;
    editor.innerHTML = toDisplayHtml(draft, this.page.origin);
    removeKey(DRAFT_KEY);
    removeKey(DRAFT_OWNER_KEY);
    this.page.log.log('📝 Черновик сообщения восстановлен');
    this.refreshLinkPreview(true);
  }

  /** A format key of the composer; the open room's rules decide whether its tool may run. */
  formatHotkey(command: FormatHotkey): void {
    void runFormatHotkey(command, (tool) => this.formatGate(tool), () => this.page.dom.editor(), FORMAT_DEPS).then((done) => done && this.composerInput());
  }

  /** A format button of the tool row, pressed: the field keeps its caret and selection. */
  formatButton(tool: ToolbarFormat): void {
    void runFormat(tool, (t) => this.formatGate(t), () => this.page.dom.editor(), FORMAT_DEPS).then((done) => done && this.composerInput());
  }

  private formatGate(tool: ToolbarFormat): Promise<boolean> {
    return this.page.toolGate(tool, FORMAT_GATE_LABELS[tool]);
  }

  composerInput(): void {
    const editor = this.page.dom.editor();
    if (editor) clearEmptyEditor(editor);
    this.voiceDraft.composerEdited(this.page.dom.editor());
    this.page.typing.start();
    this.page.calculator.detect();
    this.refreshLinkPreview();
  }

  /** The preview of the composer's first link: debounced while typing, at once with force. */
  refreshLinkPreview(force = false): void {
    this.page.linkPreview.refresh(composerPlainText(this.page.dom.editor()), force);
  }

  /** The HTML+ button: the room rules first, then the provider chooser. */
  async htmlEmbedClick(): Promise<void> {
    if (!(await this.page.toolGate('html_embed', 'HTML+'))) return;
    this.page.embedDraft.toggleChooser('new');
    // One of the two pickers at a time.
    if (this.page.embedDraft.chooserOpen) this.page.pickers.closeEmojiPicker();
  }

  blockReason(): string | null {
    const transfers = activeTransfers();
    const files = fileBlockInputs(this.selectedFiles(), (transfers?.sending.sending ?? false) || (transfers?.smart.drafts.sending ?? false));
    const voice = this.voiceDraft.draft?.state;
    return sendBlockReason({
      ...files,
      voiceRecording: voice === 'recording',
      voiceTranscribing: voice === 'transcribing',
      voiceSending: this.voiceDraft.sending,
      uploading: this.uploading || files.uploading,
      connected: this.page.connected(),
    });
  }

  isSystemChat(): boolean {
    const current = this.page.current;
    return current?.element_type === 'text_chat' && current?.name === 'Системный чат';
  }

  announcementTitleText(): string {
    return announcementTitle({
      superAdminInSystemChat: this.page.role === 'super-admin' && this.isSystemChat(),
      connected: this.page.connected(),
      uploading: this.uploading,
      attachmentsSelected: this.images.length > 0,
      embedOrPreview: this.page.embedDraft.draft !== null || this.page.linkPreview.framePreview() !== null,
      reply: this.replyTarget !== null,
      text: this.composerText() !== '',
    });
  }

  /** What the composer shows, for the page's snapshot (every change of its inputs passes here). */
  view() {
    this.diagnostics.state('composer-state', this.diagnosticState());
    this.diagnostics.render('render-state', this.renderState());
    const reason = this.blockReason();
    const files = this.selectedFiles();
    return {
      replyTarget: this.replyTarget,
      replyRich: this.replyRichHtml(this.replyTarget),
      images: this.images,
      imageError: this.imageError,
      uploading: this.uploading,
      files,
      fileIndicator: readinessIndicator(files),
      sendTitle: sendButtonTitle(reason, files.length, this.images.length),
      sendDisabled: reason !== null,
      announcementVisible: this.page.role === 'super-admin' && this.isSystemChat(),
      announcementTitle: this.announcementTitleText(),
    };
  }

  showConnectionLostBanner(): void {
    const block = this.page.dom.composerBlock();
    if (!block || block.nextElementSibling?.classList.contains('connection-error')) return;
    const banner = document.createElement('div');
    banner.className = 'connection-error';
    banner.textContent = '⚠️ Нет подключения к чату. Переподключение...';
    banner.style.cssText = 'background:#f04747;color:#fff;padding:8px;border-radius:4px;margin:10px;text-align:center';
    block.after(banner);
    if (this.bannerTimer !== null) clearTimeout(this.bannerTimer);
    this.bannerTimer = setTimeout(() => banner.remove(), 3000);
  }

  setReplyTarget(m: ChatMessage): void {
    this.replyTarget = this.replyTarget?.id === m.id ? null : m;
    this.changed();
    if (!this.replyTarget) return;
    this.page.navigation.highlight(m.id, REPLY_HIGHLIGHT_MS);
    const editor = this.page.dom.editor();
    if (editor) caretToEnd(editor);
  }

  clearReply(): void {
    this.replyTarget = null;
  }

  /** The quote action: the message as a quote block at the caret (the reply target goes). */
  quoteMessage(m: ChatMessage): void {
    this.replyTarget = null;
    const editor = this.page.dom.editor();
    if (!editor) return;
    caretToEnd(editor);
    const html = quoteBlockHtml(m, this.replyHtml(m));
    if (!document.execCommand('insertHTML', false, html)) editor.insertAdjacentHTML('beforeend', html);
    this.page.log.log('📋 Цитата:', html);
    this.changed();
  }

  /** The composer's state and its buttons as console lines, for telling why sending is blocked. */
  diagnostic(trigger: 'send-click-blocked' | 'send-buttons-stack-hover'): void {
    this.diagnostics.state(trigger, this.diagnosticState());
    if (trigger === 'send-buttons-stack-hover') this.diagnostics.render(trigger, this.renderState());
  }

  private diagnosticState(): ComposerState {
    const page = this.page;
    const current = page.current;
    const transfers = activeTransfers();
    const reason = this.blockReason();
    const draft = this.voiceDraft.draft;
    return {
      blockReason: reason,
      sendDisabled: reason !== null,
      connected: page.connected(),
      socketReadyState: page.hub?.socket?.readyState ?? null,
      role: page.role,
      elementId: current?.id ?? null,
      elementName: current?.name ?? null,
      elementType: current?.element_type ?? null,
      isSystemChat: this.isSystemChat(),
      canSendSystemAnnouncement: page.role === 'super-admin' && this.isSystemChat(),
      canUseBroadcastNotices: mayUseBroadcastNotices(page.role),
      uploadingImages: this.uploading,
      uploadingFiles: (transfers?.sending.sending ?? false) || (transfers?.smart.drafts.sending ?? false),
      sendingVoice: this.voiceDraft.sending,
      selectedImageCount: this.images.length,
      selectedFiles: this.selectedFiles().map((f) => ({
        id: f.id,
        name: f.name,
        prepareState: f.prepareState,
        torrentMetaPrepared: f.preparedTorrentMeta !== null,
        prepareError: f.prepareError,
      })),
      voiceDraftState: draft?.state ?? null,
      hasVoiceFile: Boolean(draft?.file),
      textLength: (page.dom.editor()?.textContent ?? '').trim().length,
    };
  }

  private renderState(): ComposerRenderState {
    const page = this.page;
    const current = page.current;
    const reason = this.blockReason();
    const announcementVisible = page.role === 'super-admin' && this.isSystemChat();
    return {
      role: page.role,
      elementId: current?.id ?? null,
      elementName: current?.name ?? null,
      elementType: current?.element_type ?? null,
      isSystemChat: this.isSystemChat(),
      sendDisabled: reason !== null,
      sendTitle: sendButtonTitle(reason, this.selectedFiles().length, this.images.length),
      announcementVisible,
      announcementDisabled: announcementVisible && this.announcementTitleText() !== ANNOUNCEMENT_READY,
      broadcastVisible: mayUseBroadcastNotices(page.role),
    };
  }

  async sendClick(): Promise<void> {
    this.page.typing.stop();
    const voiceFile = Boolean(this.voiceDraft.draft?.file) && this.voiceDraft.draft?.state !== 'recording' && this.voiceDraft.draft?.state !== 'transcribing';
    if (voiceFile && !this.page.connected()) {
      // the draft tells why it stays
      await this.voiceDraft.send(null, false);
      this.changed();
      return;
    }
    if (this.blockReason() !== null) {
      this.diagnostic('send-click-blocked');
      if (!this.page.connected()) this.showConnectionLostBanner();
      return;
    }
    const text = this.composerText() !== '';
    const current = this.page.current;
    let override = false;
    if (current) {
      const gate = await sendRuleGate(
        current.room_rules,
        current.element_type,
        this.page.role,
        { text, image: this.images.length > 0, file: this.selectedFiles().length > 0 || smartDraftCount() > 0, htmlEmbed: this.page.embedDraft.draft !== null, voiceMessage: voiceFile },
        this.page.dialogs,
      );
      if (!gate.send) return;
      override = gate.override;
    }
    const steps = planSend({
      text,
      embed: this.page.embedDraft.draft !== null,
      images: this.images.length,
      files: this.selectedFiles().length,
      smartAttachments: smartDraftCount(),
      voice: voiceFile,
      reply: this.replyTarget !== null,
    });
    for (const step of steps) {
      if (step.send === 'smart-attachments') {
        if (!(await this.sendSmart(override)) && smartDraftCount() > 0) return;
      } else if (step.send === 'chat-message') this.sendChatMessage(override);
      else if (step.send === 'images') await this.sendImages(step.reply, override);
      else if (step.send === 'files') await this.sendFiles(step.reply !== false, override);
      else if (step.send === 'voice-message') await this.sendVoiceDraft(step.reply, override);
    }
  }

  /** The voice draft with the composer's text, reply, link preview and embed. */
  async sendVoiceDraft(withReply: boolean, override: boolean): Promise<void> {
    const reply = withReply && this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    await this.voiceDraft.send(
      { content: this.composerText(), reply, linkPreviewJson: this.page.linkPreview.framePreview(), embedPayloadJson: this.page.embedDraft.draft, clear: () => this.clearComposer() },
      override,
    );
    this.changed();
  }

  /** The composer's smart drafts: one message listing them, each file's content uploaded. */
  private sendSmart(override: boolean): Promise<boolean> {
    const reply = this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const preview = this.page.linkPreview.framePreview();
    const embed = this.page.embedDraft.draft;
    return sendSmartAttachments(
      {
        elementId: this.page.current?.id ?? null,
        connected: this.page.connected(),
        content: this.composerText(),
        reply,
        linkPreviewJson: preview ? JSON.stringify(preview) : null,
        embedPayloadJson: embed ? JSON.stringify(embed) : null,
        noConnection: () => this.showConnectionLostBanner(),
        clear: () => this.clearComposer(),
        playSendSound: () => playSoundEvent({ direction: 'send' }),
      },
      override,
    );
  }

  /** The composer's files as file messages; the text and reply go with the first that is sent. */
  async sendFiles(withReply: boolean, override = false): Promise<void> {
    const reply =
      withReply && this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const text = this.composerText();
    await sendSelectedFiles({ text, reply, clear: () => this.clearComposer() }, override);
    this.changed();
  }

  sendChatMessage(override = false): boolean {
    const content = this.composerText();
    const embed = this.page.embedDraft.draft;
    if (content === '' && !embed) {
      if (!this.page.connected()) this.showConnectionLostBanner();
      return false;
    }
    const current = this.page.current;
    const hub = this.page.hub;
    if (!current || !hub || !this.page.connected()) {
      this.showConnectionLostBanner();
      return false;
    }
    const reply = this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const linkPreview = this.page.linkPreview.framePreview() as Record<string, unknown> | null;
    // Kept in the list as "Отправляется" until the service relays it back: a service that hangs
    // or drops now loses nothing, and a message the socket did not take leaves at the next open.
    const item = this.page.pending.add(chatMessageFrame({ content, elementId: current.id, reply, override, linkPreview, embed: embed as Record<string, unknown> | null }));
    this.clearComposer();
    if (!item.sent) {
      this.page.log.warn('⚠️ Не удалось отправить сообщение через WebSocket:', 'socket closed');
      this.showConnectionLostBanner();
      return false;
    }
    playSoundEvent({ direction: 'send' });
    return true;
  }

  sendAnnouncement(): void {
    const current = this.page.current;
    const hub = this.page.hub;
    if (this.announcementTitleText() !== ANNOUNCEMENT_READY || !current || !hub) return;
    const content = this.composerText();
    if (!hub.send(announcementFrame(content, current.id))) {
      this.showConnectionLostBanner();
      return;
    }
    playSoundEvent({ direction: 'send', messageKind: 'system', systemEventType: 'super_admin_announcement' });
    this.clearComposer();
  }

  chooseImages(files: FileList | File[]): void {
    let firstError = '';
    for (const file of Array.from(files)) {
      const error = pictureError(file);
      if (error) firstError ||= error;
      else this.images = [...this.images, file];
    }
    this.imageError = firstError;
    if (firstError) this.page.log.warn('📷 Картинка не отправлена:', firstError);
    this.page.log.log('📷 Выбрано картинок:', this.images.length);
    this.changed();
  }

  removeImage(index: number): void {
    this.images = this.images.filter((_, i) => i !== index);
    this.changed();
  }

  async sendImages(withReply: boolean, override = false): Promise<void> {
    const current = this.page.current;
    if (this.images.length === 0 || !this.page.connected() || !current) return;
    this.uploading = true;
    this.imageError = '';
    this.changed();
    this.page.log.log('📷 Отправка картинок:', this.images.length);
    const elementId = current.id;
    const reply = withReply && this.replyTarget ? buildReplyPreview(this.replyTarget, this.replyHtml(this.replyTarget)) : null;
    const failed: File[] = [];
    let firstError = '';
    let sentAny = false;
    for (const file of this.images) {
      const check = pictureError(file);
      if (check) {
        firstError ||= check;
        continue;
      }
      try {
        const form = new FormData();
        form.append('file', file, file.name);
        const res = await apiUpload(this.page.api, '/api/chat/upload-image', form);
        const url = (res.body as { image_url?: unknown } | null)?.image_url;
        if (!res.ok || typeof url !== 'string') {
          const text = uploadErrorText(res.status, res.ok ? '' : typeof (res.body as { message?: unknown })?.message === 'string' ? String((res.body as { message: string }).message) : res.text);
          this.page.log.error('❌ Ошибка загрузки картинки:', text);
          firstError ||= text;
          failed.push(file);
          continue;
        }
        // An upload that finished while the socket was down is sent at the next open.
        this.page.pendingImages.offer(imageMessageFrame(url, elementId, override, reply));
        sentAny = true;
      } catch (error) {
        const text = uploadErrorText(null);
        this.page.log.error('❌ Ошибка загрузки картинки:', error);
        firstError ||= text;
        failed.push(file);
      }
    }
    this.images = failed;
    this.uploading = false;
    this.imageError = firstError;
    if (failed.length === 0 && sentAny && withReply) this.replyTarget = null;
    this.changed();
  }

  dispose(): void {
    if (this.bannerTimer !== null) clearTimeout(this.bannerTimer);
    this.voiceDraft.teardown();
  }
}
