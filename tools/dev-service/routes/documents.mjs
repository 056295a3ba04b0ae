// Guides and text pages: documents of "guide" and "text_element" elements, one per element
// (a guide's id is its element's id). Moderators write guides, administrators text pages.
import { HttpError } from '../lib/http.mjs';

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

const SEEDED_GUIDE_HTML = [
  '<h1>Гайд гавани</h1>',
  '<p><strong>Жирный</strong>, <em>курсив</em>, <u>подчёркнутый</u> и <span style="color: #ff6600">цветной</span> текст.</p>',
  `<img src="${PIXEL}" alt="Карта" data-align="right" align="right" width="120" style="width: 120px;">`,
  '<div data-cv-article-html-embed="1" data-article-media-node="1" data-article-media-kind="html" data-provider="youtube"',
  ' data-source-url="https://www.youtube.com/watch?v=dQw4w9WgXcQ" data-embed-url="https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ"',
  ' data-title="YouTube · dQw4w9WgXcQ" data-description="" data-preview-image-url="" data-width="" data-height="" data-align="left"',
  ' class="cv-article-media-node cv-article-media-node--html" style="box-sizing:border-box;position:relative;max-width:100%;float:left;margin:0 16px 12px 0;width:min(100%, 300px);">',
  '<div style="position:relative;overflow:hidden;border-radius:14px;background:#11151d;aspect-ratio:16 / 9;">',
  '<iframe src="https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ" title="YouTube · dQw4w9WgXcQ" loading="lazy"',
  ' allow="accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share; screen-wake-lock;"',
  ' allowfullscreen="true" frameborder="0" referrerpolicy="strict-origin-when-cross-origin"',
  ' style="position:absolute;inset:0;width:100%;height:100%;border:0;background:transparent;"></iframe></div></div>',
  '<div data-cv-article-html-embed="1" data-article-media-node="1" data-article-media-kind="html" data-provider="vk_post"',
  ' data-source-url="https://vk.com/wall-1_2" data-embed-url="/embed/vk-post?owner_id=-1&amp;post_id=2&amp;hash=seedhash"',
  ' data-title="VK Post · -1_2" data-description="" data-preview-image-url="" data-width="" data-height="" data-align="center"',
  ' class="cv-article-media-node cv-article-media-node--html" style="box-sizing:border-box;position:relative;max-width:100%;display:block;margin:16px auto;clear:both;width:min(100%, 300px);">',
  '<div style="position:relative;overflow:hidden;border-radius:14px;background:#11151d;min-height:360px;">',
  '<iframe src="/embed/vk-post?owner_id=-1&amp;post_id=2&amp;hash=seedhash" title="VK Post · -1_2" loading="lazy"',
  ' allow="accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share; screen-wake-lock;"',
  ' allowfullscreen="true" frameborder="0" referrerpolicy="strict-origin-when-cross-origin"',
  ' style="display:block;width:100%;min-height:360px;height:360px;border:0;background:transparent;"></iframe></div></div>',
  '<div data-cv-article-link-preview="1" data-article-media-node="1" data-article-media-kind="preview" data-url="https://example.org/article"',
  ' data-resolved-url="https://example.org/article" data-title="Гайд по осаде" data-description="Как гильдия готовится к осаде."',
  ' data-image-url="" data-site-name="Example" data-site-url="https://example.org/" data-icon-url="" data-width="" data-align="left"',
  ' class="cv-article-media-node cv-article-media-node--preview" style="box-sizing:border-box;position:relative;max-width:100%;float:left;margin:0 16px 12px 0;max-width:min(100%, 300px);width:auto;">',
  '<div style="display:flex;flex-direction:column;border-radius:14px;background:#2d3137;border:1px solid rgba(255,255,255,0.08);box-shadow:0 10px 24px rgba(0,0,0,0.18);overflow:hidden;">',
  '<a href="https://example.org/article" target="_blank" rel="noopener noreferrer" style="display:block;color:inherit;text-decoration:none;">',
  '<div style="display:flex;flex-direction:column;gap:8px;padding:14px 16px 16px 16px;">',
  '<div style="font-size:16px;font-weight:700;color:#f5f7fb;">Гайд по осаде</div></div></a></div></div>',
  '<p>Конец гайда.</p>',
].join('');

function text(value) {
  return typeof value === 'string' ? value : '';
}

export function register({ router, state }) {
  const guides = new Map(); // element id -> Guide
  const pages = new Map(); // element id -> TextPage
  let nextPageId = 1;
  const now = () => new Date(state.now()).toISOString();
  const chat = () => state.chat;

  const elementOf = (value) => {
    const id = Number(value);
    const element = Number.isInteger(id) && id > 0 ? chat()?.element(id) : null;
    if (!element) throw new HttpError(404, 'Элемент не найден');
    return element;
  };
  /** A token is optional on reads, but a bad one is refused. */
  const optionalReader = (req) => (req.headers.authorization ? router.authenticate(req, true) : null);
  const title = (body) => {
    const t = text(body.title).trim();
    if (t === '') throw new HttpError(400, 'Название не может быть пустым');
    return t;
  };

  guides.set(11, { id: 11, title: 'Гайд гавани', content_html: SEEDED_GUIDE_HTML, author_username: 'moderator', created_at: '2026-01-10T12:00:00.000Z', updated_at: null });
  state.documents = { guides, pages };

  router.get('/api/guides', () => [...guides.values()].sort((a, b) => b.created_at.localeCompare(a.created_at)));

  router.post('/api/guides', ({ body, user }) => {
    const element = elementOf(body.element_id);
    const t = title(body);
    if (guides.has(element.id)) throw new HttpError(409, 'Гайд для этого элемента уже есть');
    const guide = { id: element.id, title: t, content_html: text(body.content_html), author_username: user.profile.username, created_at: now(), updated_at: null };
    guides.set(element.id, guide);
    return guide;
  }, { auth: 'moderator' });

  router.get('/api/guides/:elementId', ({ req, params }) => {
    optionalReader(req);
    const guide = guides.get(Number(params.elementId));
    if (!guide) throw new HttpError(404, 'Гайд не найден');
    return guide;
  });

  router.put('/api/guides/:elementId', ({ params, body }) => {
    const guide = guides.get(Number(params.elementId));
    if (!guide) throw new HttpError(404, 'Гайд не найден');
    Object.assign(guide, { title: title(body), content_html: text(body.content_html), updated_at: now() });
    return guide;
  }, { auth: 'moderator' });

  router.delete('/api/guides/:elementId', ({ params }) => {
    if (!guides.delete(Number(params.elementId))) throw new HttpError(404, 'Гайд не найден');
    return { ok: true };
  }, { auth: 'moderator' });

  router.get('/api/text/:elementId', ({ req, params }) => {
    optionalReader(req);
    const page = pages.get(Number(params.elementId));
    if (!page) throw new HttpError(404, 'Страница не найдена');
    return page;
  });

  router.post('/api/text/:elementId', ({ params, body, user }) => {
    const element = elementOf(params.elementId);
    const t = title(body);
    if (pages.has(element.id)) throw new HttpError(409, 'Страница уже существует');
    const page = {
      id: nextPageId++, element_id: element.id, title: t, content_html: text(body.content_html),
      author_id: String(user.id), author_username: user.profile.username, created_at: now(), updated_at: null,
    };
    pages.set(element.id, page);
    return page;
  }, { auth: 'admin' });

  router.put('/api/text/:elementId', ({ params, body }) => {
    const page = pages.get(Number(params.elementId));
    if (!page) throw new HttpError(404, 'Страница не найдена');
    Object.assign(page, { title: title(body), content_html: text(body.content_html), updated_at: now() });
    return page;
  }, { auth: 'admin' });
}
