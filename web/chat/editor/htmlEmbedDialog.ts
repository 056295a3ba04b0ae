// The HTML+ dialog (create and edit modes); not built yet: it opens nothing and answers nothing.
type HtmlEmbedPayload = Record<string, unknown>;

export function openHtmlEmbedDialog(_mode: 'create' | 'edit', _embed: HtmlEmbedPayload | null, _done: (embed: HtmlEmbedPayload | null) => void): void {}
