import { act, cleanup, render, waitFor } from '@testing-library/react';
import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it, onTestFinished, vi } from 'vitest';
import locales from './locales';
import type { RenderRequest } from './protocol';
import { EngineWorker, ScriptedWorker } from '../test-support/markdownFakes';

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
  vi.restoreAllMocks();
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

// Each test loads the preview afresh, so its page-wide worker client starts from nothing. With
// one core the page runs one worker, whatever the text's length; with more, long notes are shared.
async function load(worker: new () => unknown, cores = 1) {
  vi.stubGlobal('Worker', worker);
  vi.spyOn(navigator, 'hardwareConcurrency', 'get').mockReturnValue(cores);
  const [{ LiveMarkdownPreview, previewPool }, { MarkdownPreview }] = await Promise.all([
    import('./LiveMarkdownPreview'),
    import('./MarkdownPreview'),
  ]);
  previewPool.shareLongNotes = cores > 1;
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

  it('renders a long text shared by three workers as the synchronous preview does', async () => {
    const started: EngineWorker[] = [];
    const { LiveMarkdownPreview, MarkdownPreview } = await load(
      class extends EngineWorker {
        constructor() {
          super();
          started.push(this);
        }
      },
      8,
    );
    // Repeated headings in pieces of different workers: their ids count on across the text.
    const text = Array.from({ length: 12 }, (_, i) => `${RICH}\n## Part ${i % 3}\n\n${'filler text '.repeat(120)}\n`).join('\n');
    const live = render(<LiveMarkdownPreview content={text} imageBaseDir="/data" fontSize={16} />);
    await waitFor(() => expect(root(live.container).dataset.renderState).toBe('done'), { timeout: 25000 });
    expect(started).toHaveLength(3);
    // Everything mounted, to compare the whole of it.
    while (root(live.container).querySelector('[data-more]')) await new Promise((resolve) => setTimeout(resolve, 20));
    const sync = render(<MarkdownPreview content={text} imageBaseDir="/data" fontSize={16} />);
    const strip = (html: string) => html.replace(/ data-render-state="[a-z]+"/, '');
    expect(root(live.container).querySelector('#trip-checklist-23')).not.toBeNull();
    expect(strip(root(live.container).outerHTML)).toBe(root(sync.container).outerHTML);
  }, 30000);

  it("never shows a note's rendering again for a text that follows an empty one", async () => {
    const { LiveMarkdownPreview } = await load(EngineWorker);
    const view = render(<LiveMarkdownPreview content={RICH} />);
    await waitFor(() => expect(root(view.container).dataset.renderState).toBe('done'), { timeout: 25000 });
    // A new note: empty, then given its first text (a paste).
    view.rerender(<LiveMarkdownPreview content="" />);
    view.rerender(<LiveMarkdownPreview content={'# Pasted\n\nwords'} />);
    expect(root(view.container).textContent).not.toContain('Trip checklist');
    await waitFor(() => expect(root(view.container).querySelector('h1')?.textContent).toBe('Pasted'), { timeout: 25000 });
    expect(root(view.container).textContent).not.toContain('Trip checklist');
    // Emptied and given the same text back (undo): its rendering stays, the worker not asked again.
    view.rerender(<LiveMarkdownPreview content="" />);
    view.rerender(<LiveMarkdownPreview content={'# Pasted\n\nwords'} />);
    expect(root(view.container).querySelector('h1')?.textContent).toBe('Pasted');
    expect(root(view.container).dataset.renderState).toBe('done');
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
  it('mounts a long rendering as the reader nears its end, and a new note from its top', async () => {
    const workers: ScriptedWorker[] = [];
    const observers: { callback: IntersectionObserverCallback; target: Element | null; root: unknown }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        private readonly entry: (typeof observers)[number];
        constructor(callback: IntersectionObserverCallback, options: IntersectionObserverInit) {
          this.entry = { callback, target: null, root: options.root };
          observers.push(this.entry);
        }
        observe(target: Element) {
          this.entry.target = target;
        }
        disconnect() {
          observers.splice(observers.indexOf(this.entry), 1);
        }
      },
    );
    const { LiveMarkdownPreview } = await load(
      class extends ScriptedWorker {
        constructor() {
          super();
          workers.push(this);
        }
      },
    );
    // Pieces of 1,000 characters each, answered as rendered paragraphs.
    const note = (name: string, pieces: number) =>
      Array.from({ length: pieces }, (_, i) => `${name} ${i} `.padEnd(998, '.') + '\n\n').join('');
    const answer = (request: RenderRequest, pieces: number) =>
      act(() =>
        workers[0].answer({
          type: 'result',
          channel: request.channel,
          rev: request.rev,
          final: true,
          blocks: Array.from({ length: pieces }, (_, i) => `k${request.rev}.${i}`),
          bounds: Array.from({ length: pieces + 1 }, (_, i) => i * 1000),
          fresh: Array.from({ length: pieces }, (_, i) => [
            `k${request.rev}.${i}`,
            [{ type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: `piece ${i}` }] }],
          ]),
          math: false,
          limited: false,
        }),
      );
    const mounted = (container: HTMLElement) => root(container).querySelectorAll(':scope > p').length;
    const nearEnd = () =>
      act(() => {
        const [observer] = observers;
        observer.callback([{ isIntersecting: true, target: observer.target } as IntersectionObserverEntry], {} as IntersectionObserver);
      });

    const view = render(
      <div style={{ overflowY: 'auto' }}>
        <LiveMarkdownPreview content={note('one', 300)} />
      </div>,
    );
    await waitFor(() => expect(workers[0]?.renders()).toHaveLength(1));
    // The plain text waiting for the worker is mounted in part too.
    await waitFor(() => expect(root(view.container).dataset.renderState).toBe('plain'));
    const plainChars = [...root(view.container).querySelectorAll('.markdown-plain')].reduce((n, el) => n + el.textContent!.length, 0);
    expect(plainChars).toBeLessThan(100_000);
    expect(root(view.container).textContent!.startsWith('one 0 ')).toBe(true);

    // Rendered as far as is mounted and one step beyond, no further.
    const upTo = () => workers[0].renders().at(-1)!.upTo;
    expect(upTo()).toBe(110_000);
    answer(workers[0].renders()[0], 300);
    expect(root(view.container).dataset.renderState).toBe('done');
    expect(mounted(view.container)).toBe(50);
    const tail = root(view.container).lastElementChild as HTMLElement;
    expect(tail.dataset.more).toBe('');
    expect(tail.textContent!.startsWith('one 50 ')).toBe(true);
    expect(observers).toHaveLength(1);
    expect(observers[0].target).toBe(tail);
    expect(observers[0].root).toBe(view.container.firstElementChild);

    nearEnd();
    expect(mounted(view.container)).toBe(110);
    await waitFor(() => expect(upTo()).toBe(170_000));
    for (let i = 0; i < 4; i += 1) nearEnd();
    expect(mounted(view.container)).toBe(300);
    // The whole text is asked for once the mounted stretch comes within a step of its end.
    await waitFor(() => expect(upTo()).toBeUndefined());
    expect(root(view.container).querySelector('[data-more]')).toBeNull();
    expect(observers).toHaveLength(0);

    // An edit keeps what is mounted; another note starts from its top.
    const asked = workers[0].renders().length;
    view.rerender(
      <div style={{ overflowY: 'auto' }}>
        <LiveMarkdownPreview content={`${note('one', 300)}more`} />
      </div>,
    );
    await waitFor(() => expect(workers[0].renders()).toHaveLength(asked + 1));
    answer(workers[0].renders()[asked], 300);
    expect(mounted(view.container)).toBe(300);
    view.rerender(
      <div style={{ overflowY: 'auto' }}>
        <LiveMarkdownPreview content={note('two', 200)} />
      </div>,
    );
    await waitFor(() => expect(workers[0].renders()).toHaveLength(asked + 2));
    expect(upTo()).toBe(110_000);
    answer(workers[0].renders()[asked + 1], 200);
    expect(mounted(view.container)).toBe(50);
  }, 30000);
  it('mounts the text up to a heading a link points to further down, and scrolls to it', async () => {
    const workers: ScriptedWorker[] = [];
    const scrolled: string[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        observe() {}
        disconnect() {}
      },
    );
    // jsdom lays nothing out and has no scrolling of its own.
    Element.prototype.scrollIntoView = function scrollIntoView(this: Element) {
      scrolled.push(this.id);
    };
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    const { LiveMarkdownPreview } = await load(
      class extends ScriptedWorker {
        constructor() {
          super();
          workers.push(this);
        }
      },
    );
    const text = Array.from({ length: 300 }, (_, i) => `piece ${i} `.padEnd(998, '.') + '\n\n').join('');
    const view = render(<LiveMarkdownPreview content={text} />);
    await waitFor(() => expect(workers[0]?.renders()).toHaveLength(1));
    const paragraph = (i: number) => ({ type: 'element', tagName: 'p', properties: {}, children: [{ type: 'text', value: `piece ${i}` }] });
    const link = { type: 'element', tagName: 'a', properties: { href: '#far-away' }, children: [{ type: 'text', value: 'go' }] };
    const heading = { type: 'element', tagName: 'h2', properties: { id: 'far-away' }, children: [{ type: 'text', value: 'Far away' }] };
    // The worker answers with the pieces asked for: the heading's lies past them at first.
    const answer = (request: RenderRequest) => {
      const rendered = (i: number) => i * 1000 < (request.upTo ?? Infinity);
      act(() =>
        workers[0].answer({
          type: 'result',
          channel: request.channel,
          rev: request.rev,
          final: true,
          blocks: Array.from({ length: 300 }, (_, i) => (rendered(i) ? `k${i}` : null)),
          bounds: Array.from({ length: 301 }, (_, i) => i * 1000),
          fresh: Array.from({ length: 300 }, (_, i) => [
            `k${i}`,
            [i === 0 ? { ...paragraph(0), children: [link] } : i === 200 ? heading : paragraph(i)],
          ]).filter((_, i) => rendered(i)) as never,
          math: false,
          limited: false,
        }),
      );
    };
    answer(workers[0].renders()[0]);
    expect(workers[0].renders()[0].upTo).toBe(110_000);
    expect(root(view.container).querySelector('#far-away')).toBeNull();
    act(() => root(view.container).querySelector('a')!.click());
    // The whole text is asked for to find the heading, then mounted up to it.
    await waitFor(() => expect(workers[0].renders()).toHaveLength(2));
    expect(workers[0].renders()[1].upTo).toBeUndefined();
    expect(scrolled).toEqual([]);
    answer(workers[0].renders()[1]);
    await waitFor(() => expect(root(view.container).querySelector('#far-away')).not.toBeNull());
    await waitFor(() => expect(scrolled).toEqual(['far-away']));
    // Mounted up to the heading, not the whole note.
    expect(root(view.container).querySelectorAll(':scope > p').length).toBe(200);
  }, 30000);
});
