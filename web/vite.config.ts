import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import { hostSettings } from './hostSettings';

export default defineConfig({
  plugins: [sveltekit()],
  define: { __CORVANE_HOSTS__: JSON.stringify(hostSettings()) },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    // The window's engine (Qt WebEngine 6.4) is Chromium 102: newer syntax such as media ranges is
    // written out in the older form it reads; scripts/engineCss.mjs checks the result.
    cssTarget: 'chrome102',
    rolldownOptions: {
      checks: { pluginTimings: false },
      output: {
        // Every window loads the root layout, and with it some twenty small shared chunks, each
        // one more request on the first page's critical path: they go out as one chunk instead.
        codeSplitting: {
          groups: [{ name: 'layout', test: /[\\/]routes[\\/]\+layout\.(svelte|ts)$/ }],
        },
      },
    },
  },
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'build/**', '.svelte-kit/**', 'tests/browser/**'],
    environment: 'node',
    // DOM tests never load what a page names: no frames, scripts or style sheets from anywhere.
    environmentOptions: {
      happyDOM: {
        settings: {
          disableJavaScriptFileLoading: true,
          disableCSSFileLoading: true,
          handleDisabledFileLoadingAsSuccess: true,
          navigation: { disableChildFrameNavigation: true, disableChildPageNavigation: true }
        }
      }
    }
  }
});
