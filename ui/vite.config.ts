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
// instead of once the entry has run: the inline theme script preloads the view's chunk and its
// own imports when the address is the main window's (pads, tiles and capture load theirs as
// before, so standby pads never hold the main window's code). The page keeps its two scripts.
const PRELOAD_MARK = '/* main-view-preload */';
const preloadMainView = {
  name: 'velm-preload-main-view',
  transformIndexHtml: {
    order: 'post' as const,
    handler(html: string, ctx: { bundle?: Record<string, unknown> }) {
      if (!ctx.bundle) return html;
      const chunks = Object.values(ctx.bundle) as {
        type?: string;
        fileName?: string;
        isEntry?: boolean;
        facadeModuleId?: string | null;
        imports?: string[];
      }[];
      // The entry's own imports are preloaded by the page already.
      const entry = chunks.find((chunk) => chunk.isEntry);
      const loaded = new Set([entry?.fileName, ...(entry?.imports ?? [])]);
      const view = chunks.find((chunk) => chunk.type === 'chunk' && chunk.facadeModuleId?.endsWith('/src/main-window/MainWindow.tsx'));
      if (!view?.fileName || !html.includes(PRELOAD_MARK)) throw new Error('main-view preload: view chunk or mark missing');
      const files = [view.fileName, ...(view.imports ?? []).filter((file) => !loaded.has(file))].map((file) => `/${file}`);
      const code =
        `(function () { var q = new URLSearchParams(location.search), v = q.get('view');` +
        ` if (v === 'notepad' || v === 'tile' || (v === 'capture' && q.get('sessionId'))) return;` +
        ` ${JSON.stringify(files)}.forEach(function (f) { var l = document.createElement('link');` +
        ` l.rel = 'modulepreload'; l.crossOrigin = ''; l.href = f; document.head.appendChild(l); }); })();`;
      return orderPreloads(html.replace(PRELOAD_MARK, code));
    },
  },
};

// Every window starts with the same four shared modules, preloaded by the page in this order:
// the module runtime, the shell's client (command calls, callbacks, asset addresses), the
// translation library with its tables and the component framework's core, then the renderer.
// The tables go with the library because a view may also load one of them on its own, which
// would otherwise split it into a fifth chunk of its own.
const entryChunks = [
  { name: 'core', test: /\/src\/shell\/(ipc|commands|types)\.ts$/ },
  {
    name: 'vendor-i18n',
    test: /\/node_modules\/(i18next|react-i18next|react|html-parse-stringify|void-elements|use-sync-external-store)\/|\/src\/[^/]+\/locales\.ts$/,
  },
  { name: 'vendor-react', test: /\/node_modules\/(react-dom|scheduler)\// },
];
const preloadRoles = [/^rolldown-runtime-/, /^core-/, /^vendor-i18n-/, /^vendor-react-/];

function orderPreloads(html: string): string {
  const links = [...html.matchAll(/<link rel="modulepreload"[^>]*href="\/assets\/([^"]+)"[^>]*>\n?\s*/g)];
  const roles = links.map((link) => preloadRoles.findIndex((role) => role.test(link[1])));
  if (links.length !== preloadRoles.length || new Set(roles).size !== links.length || roles.includes(-1))
    throw new Error(`entry page: unexpected module preloads ${links.map((link) => link[1]).join(', ')}`);
  const ordered = roles.map((_, i) => links[roles.indexOf(i)][0]);
  let at = 0;
  return html.replace(/<link rel="modulepreload"[^>]*href="\/assets\/[^"]+"[^>]*>\n?\s*/g, () => ordered[at++]);
}

// Pages are served from the root of the app:// scheme, where each window's address is
// "/index.html?…", so assets are named by their absolute paths.
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), preloadMainView],
  // The Markdown worker loads KaTeX on first use, which needs a module worker that can split.
  worker: { format: 'es', plugins: () => [workerResolve] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: { output: { codeSplitting: { groups: entryChunks } } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // A limit, not a wait: on a loaded machine (the suites run beside the end-to-end files) a
    // page test that renders a whole view can pass 5 s without anything being wrong.
    testTimeout: 30000,
    setupFiles: ['src/test-support/setup.ts'],
    // Stylesheets read as text (the exported capture page embeds them) keep their text in tests.
    css: { include: [/\.css\?raw$/] },
  },
});
