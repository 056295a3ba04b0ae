// Making the editor's toolkit instance, apart from the component that shows it: a document shown
// to a member who may edit it gets its editor made while the page is idle (preparedContent.ts),
// and the component opened on it takes that one over instead of drawing the document at the click.
import { Editor, type JSONContent } from '@tiptap/core';
import { editorExtensions } from './extensions';
import { nextFarScope } from './farBlocks';

/** Where a made editor's events go: set by the component that shows it. */
export interface EditorHooks {
  contextmenu?: (event: MouseEvent) => void;
  update?: (editor: Editor) => void;
  /** A selection change; a change of the document moves the selection too. */
  selectionUpdate?: (docChanged: boolean) => void;
}

export interface EditorSetup {
  readonly placeholder: string;
  readonly editable: boolean;
  readonly articleCanvas: boolean;
}

export interface MadeEditor extends EditorSetup {
  readonly editor: Editor;
  readonly hooks: EditorHooks;
  /** The far-block scope its content root carries. */
  readonly scope: string;
}

/** An editor drawn into a holder off the page; `html` is what `content` was made from. */
export function makeEditor(setup: EditorSetup, html: string, content: string | JSONContent = html): MadeEditor {
  const hooks: EditorHooks = {};
  const scope = nextFarScope();
  const editor = new Editor({
    element: document.createElement('div'),
    extensions: editorExtensions(setup.placeholder),
    // The toolkit's deletion events: nothing here listens, and on every change they were worked out
    // in a task of their own (after removing a whole guide, one event for each node removed).
    enableCoreExtensions: { delete: false },
    content,
    editable: setup.editable,
    editorProps: {
      attributes: {
        class: setup.articleCanvas ? 'rich-text-editor__content cv-document-article-canvas cv-document-article-canvas--editor' : 'rich-text-editor__content',
        'data-far-scope': scope,
      },
      handleDOMEvents: {
        contextmenu: (_view, event) => {
          hooks.contextmenu?.(event as MouseEvent);
          return true;
        },
      },
    },
    onUpdate: ({ editor: e }) => hooks.update?.(e),
    onSelectionUpdate: ({ transaction }) => hooks.selectionUpdate?.(transaction.docChanged),
  });
  // The toolkit keeps the content it started from; a parsed model would stay in the heap with it.
  editor.options.content = html;
  return { ...setup, editor, hooks, scope };
}

export const sameSetup = (a: EditorSetup, b: EditorSetup) => a.placeholder === b.placeholder && a.editable === b.editable && a.articleCanvas === b.articleCanvas;
