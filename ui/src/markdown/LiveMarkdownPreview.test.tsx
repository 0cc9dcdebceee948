import { cleanup, render, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import locales from './locales';
import { EngineWorker, ScriptedWorker } from './testFakes';

vi.mock('./shellServices', () => ({
  assetUrl: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
  openExternalUrl: async () => undefined,
  writeClipboardText: async () => undefined,
}));

beforeAll(async () => {
  await i18next.use(initReactI18next).init({
    lng: 'zh-CN',
    resources: { 'zh-CN': { translation: locales['zh-CN'] } },
    interpolation: { escapeValue: false },
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.resetModules();
});

const RICH = `# Trip checklist

Packing for the **weekend** trip, with a budget of $x^2$ yuan and a ~~detour~~.

| Item | Count |
| --- | --- |
| Socks | 3 |

- plain
- [x] Book the train
- [ ] Pack the charger

> [!WARNING]
> The last train leaves at 22:10.

\`\`\`js
const total = 1;
\`\`\`

# Trip checklist

![p](images/n1/p.png) <b>raw</b> [link](javascript:alert(1)) [anchor](#trip-checklist-1)
`;

// Each test loads the preview afresh, so its page-wide worker client starts from nothing.
async function load(worker: new () => unknown) {
  vi.stubGlobal('Worker', worker);
  const [{ LiveMarkdownPreview }, { MarkdownPreview }] = await Promise.all([
    import('./LiveMarkdownPreview'),
    import('./MarkdownPreview'),
  ]);
  return { LiveMarkdownPreview, MarkdownPreview };
}

const root = (container: HTMLElement) => container.querySelector<HTMLElement>('.font-body')!;

describe('LiveMarkdownPreview', () => {
  it.each([false, true])('renders what the synchronous preview renders (HTML %s)', async (renderHtml) => {
    const { LiveMarkdownPreview, MarkdownPreview } = await load(EngineWorker);
    const live = render(<LiveMarkdownPreview content={RICH} renderHtml={renderHtml} imageBaseDir="/data" fontSize={16} />);
    await waitFor(() => expect(root(live.container).dataset.renderState).toBe('done'), { timeout: 25000 });
    const sync = render(<MarkdownPreview content={RICH} renderHtml={renderHtml} imageBaseDir="/data" fontSize={16} />);
    const liveRoot = root(live.container);
    expect(liveRoot.querySelectorAll('.katex').length).toBe(1);
    expect(liveRoot.querySelector('[data-testid="preview-notice"]')).toBeNull();
    const strip = (html: string) => html.replace(/ data-render-state="[a-z]+"/, '');
    expect(strip(liveRoot.outerHTML)).toBe(root(sync.container).outerHTML);
  }, 30000);

  it('shows the text as written until the worker answers, escaped and with its line breaks', async () => {
    const workers: ScriptedWorker[] = [];
    const { LiveMarkdownPreview } = await load(
      class extends ScriptedWorker {
        constructor() {
          super();
          workers.push(this);
        }
      },
    );
    const text = '<b>not bold</b>\n\n  kept   spaces';
    const view = render(<LiveMarkdownPreview content={text} />);
    expect(root(view.container).dataset.renderState).toBe('waiting');
    await waitFor(() => expect(root(view.container).dataset.renderState).toBe('plain'));
    const plain = root(view.container).querySelector<HTMLElement>('.markdown-plain')!;
    expect(plain.textContent).toBe(text);
    expect(plain.querySelector('b')).toBeNull();
    expect(workers[0].renders()).toMatchObject([{ text, html: false }]);
    // An empty note needs no worker.
    view.rerender(<LiveMarkdownPreview content="  " />);
    expect(root(view.container).textContent).toBe('预览区会显示当前笔记内容');
    expect(workers[0].renders()).toHaveLength(1);
  }, 30000);

  it('shows the plain text with a quiet notice when no worker can start', async () => {
    const { LiveMarkdownPreview } = await load(
      class {
        constructor() {
          throw new Error('no workers here');
        }
      },
    );
    const view = render(<LiveMarkdownPreview content={'# Title'} />);
    await waitFor(() => expect(root(view.container).dataset.renderState).toBe('failed'));
    expect(root(view.container).textContent).toBe('# Title');
    const notice = view.container.querySelector('[data-testid="preview-notice"]')!;
    expect(notice.getAttribute('role')).toBe('status');
    expect(notice.textContent).toBe(locales['zh-CN'].markdown.plainNotice);
  }, 30000);
});
