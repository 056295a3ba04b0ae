// A notice drawn in the page itself, for a desktop without a notification service: what the
// service asked to be shown is seen all the same.

export const PAGE_TOAST_MS = 8000;

/** Shows the title and the text in the page's corner for a while; false without a document. */
export function showPageToast(title: string, body: string, ms = PAGE_TOAST_MS): boolean {
  if (typeof document === 'undefined' || !document.body) return false;
  let stack = document.querySelector<HTMLElement>('.page-toasts');
  if (!stack) {
    stack = document.createElement('div');
    stack.className = 'page-toasts';
    stack.style.cssText = 'position:fixed;right:16px;bottom:16px;z-index:10000;display:flex;flex-direction:column;gap:8px;max-width:340px';
    document.body.appendChild(stack);
  }
  const toast = document.createElement('div');
  toast.className = 'page-toast';
  toast.setAttribute('role', 'status');
  toast.style.cssText = 'background:#202225;color:#fff;border-left:4px solid #7289da;border-radius:6px;padding:10px 12px;box-shadow:0 4px 14px rgba(0,0,0,.45);font-size:14px';
  const heading = document.createElement('strong');
  heading.textContent = title;
  const text = document.createElement('div');
  text.textContent = body;
  toast.append(heading, text);
  stack.appendChild(toast);
  setTimeout(() => toast.remove(), ms);
  return true;
}
