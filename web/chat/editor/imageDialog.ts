// The editor's picture dialog: an address or a file (kept in the document as a data URL).
import type { Editor } from '@tiptap/core';
import { nativeDialogs } from '../dialogs';
import { chosenFilesText, FILE_CHOOSER_BUTTON, FILE_CHOOSER_NONE } from '$lib/ui';

export function openImageDialog(editor: Editor, doc: Document = document): void {
  const overlay = doc.createElement('div');
  overlay.className = 'image-upload-modal image-upload-modal-overlay';
  overlay.style.cssText = 'position:fixed;inset:0;z-index:2100;background:rgba(0,0,0,.6);display:flex;align-items:center;justify-content:center';
  overlay.innerHTML =
    '<div class="image-upload-modal-content" style="background:#36393f;color:#dcddde;border-radius:8px;padding:16px;width:min(460px,92vw);display:flex;flex-direction:column;gap:8px">' +
    '<div style="display:flex;justify-content:space-between"><h3 style="margin:0">📷 Вставить изображение</h3><button type="button" class="image-upload-close">✕</button></div>' +
    '<label>URL изображения:</label><input type="text" class="image-upload-url-input" placeholder="https://example.com/picture.png">' +
    '<div style="text-align:center;color:#72767d">или</div>' +
    // The engine's own file input stays hidden behind the kit's Russian button and name.
    '<label>Загрузить файл:</label><span class="ui-file-chooser" style="display:flex;align-items:center;gap:8px;min-width:0">' +
    `<button type="button" class="image-upload-file-button ui-btn-primary">${FILE_CHOOSER_BUTTON}</button>` +
    `<span class="image-upload-file-name" style="min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;color:#72767d">${FILE_CHOOSER_NONE}</span>` +
    '<input type="file" class="image-upload-file-input" accept="image/*" hidden></span>' +
    '<div style="display:flex;justify-content:flex-end;gap:8px"><button type="button" class="image-upload-cancel">Отмена</button>' +
    '<button type="button" class="image-upload-insert">Вставить</button></div></div>';
  doc.body.append(overlay);
  const content = overlay.querySelector<HTMLElement>('.image-upload-modal-content');
  const url = overlay.querySelector<HTMLInputElement>('.image-upload-url-input');
  const file = overlay.querySelector<HTMLInputElement>('.image-upload-file-input');
  const close = overlay.querySelector<HTMLButtonElement>('.image-upload-close');
  const cancel = overlay.querySelector<HTMLButtonElement>('.image-upload-cancel');
  const insert = overlay.querySelector<HTMLButtonElement>('.image-upload-insert');
  const pick = overlay.querySelector<HTMLButtonElement>('.image-upload-file-button');
  const name = overlay.querySelector<HTMLElement>('.image-upload-file-name');
  if (!content || !url || !file || !close || !cancel || !insert || !pick || !name) {
    overlay.remove();
    return;
  }
  let chosen: File | null = null;
  const remove = () => overlay.remove();
  pick.addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    chosen = file.files?.[0] ?? null;
    name.textContent = chosenFilesText(chosen ? [chosen.name] : []);
    name.style.color = chosen ? '#dcddde' : '#72767d';
    if (chosen) url.value = '';
  });
  close.addEventListener('click', remove);
  cancel.addEventListener('click', remove);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) remove();
  });
  insert.addEventListener('click', () => {
    if (chosen) {
      const reader = new FileReader();
      reader.onload = () => {
        if (typeof reader.result === 'string') editor.chain().focus().setImage({ src: reader.result }).run();
        remove();
      };
      reader.onerror = remove;
      reader.readAsDataURL(chosen);
      return;
    }
    const address = url.value.trim();
    if (address === '') {
      nativeDialogs.alert('Введите URL или выберите файл');
      return;
    }
    editor.chain().focus().setImage({ src: address }).run();
    remove();
  });
}
