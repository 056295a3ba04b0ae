// The chat's picture viewer. Until the chat layout draws one, a picture's own address opens
// nothing here (cards keep their inline picture).
export function openPictureViewer(_url: string, _alt = ''): void {}
