export function render(target, title) {
  const h1 = document.createElement('h1');
  h1.textContent = title;
  target.prepend(h1);
}
