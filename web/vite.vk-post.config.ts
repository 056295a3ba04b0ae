// The VK post page's script: one classic script, so that it also loads in the sandboxed frames
// (an opaque origin, where module loads would be cross-origin requests).
import { defineConfig } from 'vite';
import { hostSettings } from './hostSettings';

export default defineConfig({
  define: { __CORVANE_HOSTS__: JSON.stringify(hostSettings()) },
  build: {
    outDir: 'build/embed/vk-post',
    emptyOutDir: false,
    copyPublicDir: false,
    cssTarget: 'chrome102',
    lib: { entry: 'routes/embed/vk-post/vkPostEntry.ts', formats: ['iife'], name: 'CorvaneVkPost', fileName: () => 'vk-post.js' },
  },
});
