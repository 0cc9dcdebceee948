/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Pages are served from the app:// scheme, so every asset URL must be relative.
export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss()],
  // The Markdown worker loads KaTeX on first use, which needs a module worker that can split.
  worker: { format: 'es' },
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
