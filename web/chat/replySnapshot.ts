// The replied message as the list shows it, as plain HTML for the reply preview: the content block
// copied without its controls, inert, with service pictures pointing at the service.

const REMOVE = [
  '.message-header',
  '.message-reactions',
  '.message-html-embed-actions',
  '.file-card-actions',
  '.system-message-inline-actions',
  'button.reaction-reply-btn',
];

export function replySnapshotHtml(list: ParentNode | null, messageId: number, origin: string): string {
  const item = list?.querySelector(`.message[data-message-id="${messageId}"] .message-content`);
  if (!item) return '';
  const copy = item.cloneNode(true) as HTMLElement;
  for (const selector of REMOVE) copy.querySelectorAll(selector).forEach((n) => n.remove());
  copy.querySelectorAll('button').forEach((button) => {
    const block = document.createElement('div');
    block.className = button.className;
    block.innerHTML = button.innerHTML;
    button.replaceWith(block);
  });
  for (const el of [copy, ...copy.querySelectorAll<HTMLElement>('*')]) {
    for (const attr of [...el.attributes]) {
      if (/^on/i.test(attr.name) || ['tabindex', 'role', 'contenteditable', 'data-message-id'].includes(attr.name)) el.removeAttribute(attr.name);
    }
  }
  copy.querySelectorAll<HTMLImageElement | HTMLIFrameElement>('img[src], iframe[src]').forEach((el) => {
    const src = el.getAttribute('src') ?? '';
    if (src.startsWith('/uploads/')) el.setAttribute('src', `${origin.replace(/\/+$/, '')}${src}`);
    if (el.tagName === 'IFRAME') el.setAttribute('loading', 'lazy');
  });
  const html = copy.innerHTML.trim();
  if (html === '') return '';
  return `<div class="reply-snapshot" style="pointer-events:none;user-select:none">${html}</div>`;
}
