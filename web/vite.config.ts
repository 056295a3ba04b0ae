import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import { hostSettings } from './hostSettings';

export default defineConfig({
  plugins: [sveltekit()],
  define: { __CORVANE_HOSTS__: JSON.stringify(hostSettings()) },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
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
