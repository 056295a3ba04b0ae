// The composer's two console lines for telling why a member cannot send: its state, and what its
// buttons show. Each is written when forced (a blocked click, the pointer over the send buttons) or
// when it changed and says something worth reading.

export interface ComposerFileState {
  id: string;
  name: string;
  prepareState: string;
  torrentMetaPrepared: boolean;
  prepareError: string | null;
}

export interface ComposerState {
  blockReason: string | null;
  sendDisabled: boolean;
  connected: boolean;
  socketReadyState: number | null;
  role: string;
  elementId: number | null;
  elementName: string | null;
  elementType: string | null;
  isSystemChat: boolean;
  canSendSystemAnnouncement: boolean;
  canUseBroadcastNotices: boolean;
  uploadingImages: boolean;
  uploadingFiles: boolean;
  sendingVoice: boolean;
  selectedImageCount: number;
  selectedFiles: ComposerFileState[];
  voiceDraftState: string | null;
  hasVoiceFile: boolean;
  textLength: number;
}

export interface ComposerRenderState {
  role: string;
  elementId: number | null;
  elementName: string | null;
  elementType: string | null;
  isSystemChat: boolean;
  sendDisabled: boolean;
  sendTitle: string;
  announcementVisible: boolean;
  announcementDisabled: boolean;
  broadcastVisible: boolean;
}

export type DiagnosticTrigger = 'composer-state' | 'send-click-blocked' | 'send-buttons-stack-hover';
export type RenderTrigger = 'render-state' | 'send-buttons-stack-hover';

const forced = (trigger: string) => trigger === 'send-click-blocked' || trigger === 'send-buttons-stack-hover';

function stateNotable(s: ComposerState): boolean {
  if (s.blockReason !== null) return true;
  if (s.selectedImageCount > 0 || s.selectedFiles.length > 0 || s.voiceDraftState !== null || s.hasVoiceFile) return true;
  if (s.uploadingImages || s.uploadingFiles || s.sendingVoice) return true;
  return s.role === 'super-admin' && (s.isSystemChat || !s.canSendSystemAnnouncement || !s.canUseBroadcastNotices);
}

function renderNotable(s: ComposerRenderState): boolean {
  return s.role === 'super-admin' || s.sendDisabled || s.broadcastVisible || s.announcementVisible;
}

/** The last line of each kind, so that an unchanged state is not written again. */
export class ComposerDiagnostics {
  private lastState = '';
  private lastRender = '';

  constructor(private readonly log: Pick<Console, 'log'>) {}

  state(trigger: DiagnosticTrigger, s: ComposerState): void {
    // The comparison leaves the trigger out: a hover after a change is the same state.
    const body = JSON.stringify(s);
    if (!forced(trigger) && (body === this.lastState || !stateNotable(s))) return;
    this.lastState = body;
    this.log.log('🧪 [composer-diagnostic] ' + JSON.stringify({ trigger, ...s }));
  }

  render(trigger: RenderTrigger, s: ComposerRenderState): void {
    const body = JSON.stringify(s);
    if (!forced(trigger) && (body === this.lastRender || !renderNotable(s))) return;
    this.lastRender = body;
    this.log.log('🧪 [composer-render] ' + JSON.stringify({ trigger, ...s }));
  }
}
