// Every route module of the service double. A module exports register({router, hub, state}).
import * as health from './health.mjs';
import * as client from './client.mjs';
import * as auth from './auth.mjs';
import * as profile from './profile.mjs';
import * as presence from './presence.mjs';
import * as branding from './branding.mjs';
import * as uiAssets from './ui-assets.mjs';
import * as devControl from './dev-control.mjs';
import * as chat from './chat.mjs';
import * as linkPreview from './link-preview.mjs';
import * as documents from './documents.mjs';
import * as dm from './dm.mjs';
import * as files from './files.mjs';
import * as rooms from './rooms.mjs';
import * as smart from './smart.mjs';
import * as voice from './voice.mjs';
import * as voiceIsolation from './voiceIsolation.mjs';
import * as voiceBroadcasts from './voiceBroadcasts.mjs';
import * as messages from './messages.mjs';
import * as emojis from './emojis.mjs';
import * as diagnostics from './diagnostics.mjs';
import * as notices from './notices.mjs';
import * as contacts from './contacts.mjs';
import * as management from './management.mjs';
import * as infrastructure from './infrastructure.mjs';
import * as adminUsers from './admin-users.mjs';
import * as adminEmojis from './admin-emojis.mjs';
import * as serverResources from './server-resources.mjs';
import * as mailSettings from './mail-settings.mjs';
import * as storage from './storage.mjs';
import * as chatData from './chat-data.mjs';
import * as chatUploads from './chat-uploads.mjs';
import * as games from './games.mjs';
import * as communityPoint from './community-point.mjs';
import * as sounds from './sounds.mjs';
import * as adminSounds from './admin-sounds.mjs';
import * as adminUiAssets from './admin-ui-assets.mjs';

export const routeModules = [health, client, auth, profile, presence, branding, uiAssets, chat, rooms, voice, voiceIsolation, voiceBroadcasts, messages, notices, contacts, management, linkPreview, documents, dm, emojis, diagnostics, infrastructure, adminUsers, adminEmojis, serverResources, mailSettings, storage, chatData, chatUploads, files, smart, games, communityPoint, sounds, adminSounds, adminUiAssets, devControl];

export function registerAll(context) {
  for (const module of routeModules) module.register(context);
}
