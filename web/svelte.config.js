import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // One page, index.html, answers every route; the host serves it for any path that is no file.
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', precompress: false, strict: true }),
    files: {
      routes: 'routes',
      lib: 'lib',
      assets: 'static',
      appTemplate: 'app.html',
      errorTemplate: 'error.html',
      hooks: { client: 'hooks.client', server: 'hooks.server', universal: 'hooks' },
      params: 'params',
      serviceWorker: 'service-worker'
    },
    // Absolute asset paths: the same index.html is served at "/chat", "/settings-v2/display", ...
    paths: { relative: false },
    alias: {
      $shell: 'shell',
      $chat: 'chat',
      $dm: 'dm',
      $transfer: 'transfer',
      $voice: 'voice',
      $admin: 'admin',
      $community: 'community'
    },
    version: { pollInterval: 0 }
  }
};

export default config;
