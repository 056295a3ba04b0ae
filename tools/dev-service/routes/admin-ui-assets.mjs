// The panel's interface pictures (owner only): the picture library, uploads, a picture for a slot
// for everybody, a slot's reset and its standard, deletion. Every change raises the manifest's
// revision and tells every client through 'ui_assets_updated'.
import { HttpError, readBody } from '../lib/http.mjs';
import { filePart } from '../chat/multipart.mjs';

const OWNER = { auth: 'super-admin', textErrors: true };
const TYPES = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };
const MAX_PICTURE_BYTES = 10 * 1024 * 1024;

/** The client's catalogue of replaceable pictures, by slot id. */
export const UI_ASSET_SLOT_IDS = Object.freeze([
  'guild.logo', 'header.community_point', 'header.guild_games', 'header.infrastructure_funding',
  'header.broadcast_notices', 'header.transfers', 'header.refresh', 'header.logout', 'sidebar.direct',
  'sidebar.contacts', 'sidebar.notifications', 'sidebar.quick_mic', 'sidebar.quick_output',
  'sidebar.settings', 'voice_room.member_mic', 'voice_room.member_output',
  'voice_room.member_settings', 'composer.emoji', 'composer.attach_image', 'composer.attach_file',
  'composer.html_embed', 'composer.underline', 'composer.strike', 'composer.bold', 'composer.italic',
  'composer.internal_link', 'composer.external_link', 'composer.quote', 'composer.calculator',
  'composer.mention', 'composer.voice_message', 'composer.send', 'composer.system_message',
  'composer.search', 'message.reaction.like', 'message.reaction.dislike', 'editor.html_embed',
  'element.icon.text_chat', 'element.icon.afk_text_chat', 'element.icon.voice_chat',
  'element.icon.isolation_voice', 'element.icon.external_bridge', 'element.icon.guide',
  'element.icon.text_element'
]);

export function register({ router, state, hub }) {
  const manifest = () => state.uiAssets;
  const changed = () => {
    manifest().revision += 1;
    hub.broadcast({ type: 'ui_assets_updated', revision: manifest().revision });
    return { revision: manifest().revision };
  };
  const slotOf = (body) => {
    const id = typeof body?.slot_id === 'string' ? body.slot_id : '';
    if (!UI_ASSET_SLOT_IDS.includes(id)) throw new HttpError(404, 'Слот не найден');
    return id;
  };
  const pictureOf = (id) => {
    const asset = manifest().assets.find((a) => String(a.id) === String(id ?? ''));
    if (!asset) throw new HttpError(404, 'Картинка не найдена');
    return asset;
  };
  const entryFor = (slotId, asset) => ({ slot_id: slotId, asset_id: asset.id, file_url: asset.file_url, revision: manifest().revision + 1 });
  const put = (list, slotId, asset) => [...list.filter((e) => e.slot_id !== slotId), entryFor(slotId, asset)];

  router.get('/api/admin/ui-assets/library', () => manifest().assets, OWNER);

  router.post('/api/admin/ui-assets/upload', async ({ req }) => {
    const raw = await readBody(req, MAX_PICTURE_BYTES + 256 * 1024);
    const type = req.headers['content-type'];
    const file = filePart(type, raw, 'file');
    if (!file) throw new HttpError(400, 'Нет файла в поле file');
    if (!TYPES[file.type]) throw new HttpError(415, 'Допустимы PNG, JPEG и WEBP');
    if (file.bytes.length > MAX_PICTURE_BYTES) throw new HttpError(413, 'Картинка больше 10 МБ');
    const displayName = filePart(type, raw, 'display_name')?.bytes.toString('utf8').trim() || file.filename;
    state.uiAssetNextId = (state.uiAssetNextId ?? 0) + 1;
    const id = `asset-${state.uiAssetNextId}`;
    const name = `${id}.${TYPES[file.type]}`;
    state.uiAssetFiles.set(name, { type: file.type, base64: Buffer.from(file.bytes).toString('base64') });
    const asset = {
      id,
      display_name: displayName,
      original_name: file.filename,
      file_url: `/api/ui-assets/files/${name}`,
      file_size_bytes: file.bytes.length,
      created_at: new Date(state.now()).toISOString(),
    };
    manifest().assets = [...manifest().assets, asset];
    changed();
    return asset;
  }, { ...OWNER, raw: true });

  router.post('/api/admin/ui-assets/assign', ({ body }) => {
    const slotId = slotOf(body);
    manifest().assignments = put(manifest().assignments, slotId, pictureOf(body.asset_id));
    return changed();
  }, OWNER);

  router.post('/api/admin/ui-assets/reset-slot', ({ body }) => {
    const slotId = slotOf(body);
    manifest().assignments = manifest().assignments.filter((e) => e.slot_id !== slotId);
    return changed();
  }, OWNER);

  router.post('/api/admin/ui-assets/default', ({ body }) => {
    const slotId = slotOf(body);
    manifest().defaults = put(manifest().defaults, slotId, pictureOf(body.asset_id));
    return changed();
  }, OWNER);

  router.delete('/api/admin/ui-assets/library/:id', ({ params }) => {
    const asset = pictureOf(params.id);
    const m = manifest();
    m.assets = m.assets.filter((a) => a !== asset);
    m.assignments = m.assignments.filter((e) => String(e.asset_id) !== String(asset.id));
    m.defaults = m.defaults.filter((e) => String(e.asset_id) !== String(asset.id));
    state.uiAssetFiles.delete(asset.file_url.split('/').pop());
    return changed();
  }, OWNER);
}
