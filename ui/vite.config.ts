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

// Pages are served from the app:// scheme, so every asset URL must be relative.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss()],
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
