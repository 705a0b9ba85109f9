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

const GRADIENT = /(?:repeating-)?(?:linear|radial|conic)-gradient\((?:[^()]|\([^()]*\))*\)\s*,?\s*/g;

/**
 * The page with every decoration off, the floor of the benchmark's tab click (`--mode plain`): no shadow,
 * backdrop blur, filter, gradient or image (also the prepared images that stand for gradients and
 * shadows); a background of gradients or an image over a colour keeps the colour.
 */
function withoutDecorations(): Plugin {
  return {
    name: 'without-decorations',
    enforce: 'pre',
    transform(code, id) {
      if (!id.endsWith('.css')) return null;
      const plain = code
        .replace(
          /(^|[;{\s])(?:-webkit-)?(?:box-shadow|text-shadow|backdrop-filter|filter|border-image)\s*:[^;{}]*;/g,
          '$1',
        )
        .replace(
          /(^|[;{\s])(background(?:-image)?\s*:)([^;{}]*gradient\([^;{}]*);/g,
          (_all, before, name, value) => {
            const rest = value.replace(GRADIENT, '').trim();
            return `${before}${name} ${rest === '' ? 'transparent' : rest};`;
          },
        )
        .replace(
          /(^|[;{\s])(background(?:-image)?\s*:)([^;{}]*url\([^;{}]*);/g,
          (_all, before, name, value) => {
            const colour = /(var\(--[\w-]+\)|#[0-9a-f]+)\s*$/i.exec(value);
            return `${before}${name} ${colour ? colour[1] : 'transparent'};`;
          },
        );
      return { code: `${plain}\nimg { visibility: hidden; }\n`, map: null };
    },
  };
}

const PLUGINS: Record<string, Plugin[]> = { noblur: [withoutBackdropBlur()], plain: [withoutDecorations()] };

export default defineConfig(({ mode }) => ({
  plugins: PLUGINS[mode] ?? [],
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
