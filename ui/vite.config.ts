/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

// Packages whose browser build reaches for the document, which a worker has not: the worker gets
// the build they publish for workers.
const workerBuilds: Record<string, string> = {
  'decode-named-character-reference': 'decode-named-character-reference/index.js',
  'hast-util-from-html-isomorphic': 'hast-util-from-html-isomorphic/index.js',
};
const workerResolve = {
  name: 'velm-worker-builds',
  enforce: 'pre' as const,
  resolveId(source: string) {
    const target = workerBuilds[source];
    return target ? fileURLToPath(new URL(`./node_modules/${target}`, import.meta.url)) : null;
  },
};

// The main window's code is asked for while the page's head is parsed, beside the entry script,
// instead of once the entry has run: a small script in the head preloads the view's chunk and
// its own imports when the address is the main window's (pads, tiles and capture load theirs
// as before, so standby pads never hold the main window's code).
const preloadMainView = {
  name: 'velm-preload-main-view',
  transformIndexHtml: {
    order: 'post' as const,
    handler(_html: string, ctx: { bundle?: Record<string, unknown> }) {
      const chunks = Object.values(ctx.bundle ?? {}) as {
        type?: string;
        fileName?: string;
        isEntry?: boolean;
        facadeModuleId?: string | null;
        imports?: string[];
      }[];
      const entries = new Set(chunks.filter((chunk) => chunk.isEntry).map((chunk) => chunk.fileName));
      const view = chunks.find((chunk) => chunk.type === 'chunk' && chunk.facadeModuleId?.endsWith('/src/main-window/MainWindow.tsx'));
      if (!view?.fileName) return [];
      const files = [view.fileName, ...(view.imports ?? []).filter((file) => !entries.has(file))];
      return [
        {
          tag: 'script',
          injectTo: 'head' as const,
          children:
            `(function () { var q = new URLSearchParams(location.search), v = q.get('view');` +
            ` if (v === 'notepad' || v === 'tile' || (v === 'capture' && q.get('sessionId'))) return;` +
            ` ${JSON.stringify(files)}.forEach(function (f) { var l = document.createElement('link');` +
            ` l.rel = 'modulepreload'; l.crossOrigin = ''; l.href = './' + f; document.head.appendChild(l); }); })();`,
        },
      ];
    },
  },
};

// Pages are served from the app:// scheme, so every asset URL must be relative.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss(), preloadMainView],
  // The Markdown worker loads KaTeX on first use, which needs a module worker that can split.
  worker: { format: 'es', plugins: () => [workerResolve] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // Stylesheets read as text (the exported capture page embeds them) keep their text in tests.
    css: { include: [/\.css\?raw$/] },
  },
});
