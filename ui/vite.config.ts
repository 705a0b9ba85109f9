import { defineConfig, type Plugin } from 'vite';

/**
 * The page without its backdrop blur, for the input latency benchmark's floor (`--mode noblur`): the same
 * page with every `backdrop-filter` declaration dropped.
 */
function withoutBackdropBlur(): Plugin {
  return {
    name: 'without-backdrop-blur',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('.css')) return null;
      return { code: code.replace(/^\s*(-webkit-)?backdrop-filter:[^;]*;$/gm, ''), map: null };
    },
  };
}

export default defineConfig(({ mode }) => ({
  plugins: mode === 'noblur' ? [withoutBackdropBlur()] : [],
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  build: {
    // The page is served from memory by the launcher: one script module, one style sheet, no inline code.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
}));
