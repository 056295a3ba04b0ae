import { render } from '/_app/immutable/chunks/render.fx01.js';
export function start() {
  render(document.body, 'Вход');
}
