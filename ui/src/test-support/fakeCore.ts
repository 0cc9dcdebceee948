// An in-memory core behind the real page bridge, for the quick-note page's tests: the page talks
// to it with the same command names and arguments it sends to the desktop core.
import { setBridge } from '../shell/ipc';
import { fakeCoreBridge } from './testBridge';
import type { AppConfig, Note } from '../shell/types';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Gate {
  promise: Promise<void>;
  release: () => void;
}

export class FakePadCore {
  notes = new Map<string, Note>();
  categories: string[] = [];
  lastCategory = '';
  config: Partial<AppConfig> = {
    noteSurfaceAutoSave: true,
    closeNotepadShortcut: 'Ctrl+X',
    surfaceFontSize: 14,
    tileRenderMarkdown: false,
    tileDoubleClickToEdit: false,
    tileSaveReturnsToPin: false,
    tileColor: '#f6f3ec',
    tileColorMode: 'system',
  };
  calls: Call[] = [];
  /** Versions a save replaced without the page having held them (the store keeps them in the trash). */
  keptVersions: Note[] = [];
  /** Commands that fail with this error value until removed. */
  failures = new Map<string, unknown>();
  /** How the core files a category it is sent (a rename it knows of, say). */
  categoryOnSave: (sent: string) => string = (sent) => sent;
  bounds = { x: 100, y: 80, width: 260, height: 260 };
  windowVisible = false;
  private gates = new Map<string, Gate[]>();
  private seq = 0;
  private clock = 0;

  addNote(id: string, title: string, content: string, category = '') {
    this.notes.set(id, this.record(id, title, content, category));
  }

  /** Holds back the answer of the next call of `cmd` until the returned function is called. */
  hold(cmd: string): () => void {
    let release!: () => void;
    const promise = new Promise<void>((resolve) => {
      release = resolve;
    });
    const queue = this.gates.get(cmd) ?? [];
    queue.push({ promise, release });
    this.gates.set(cmd, queue);
    return release;
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  count(cmd: string): number {
    return this.callsOf(cmd).length;
  }

  private record(id: string, title: string, content: string, category: string): Note {
    this.clock += 1;
    const stamp = new Date(Date.UTC(2026, 0, 1, 10, 0, this.clock)).toISOString();
    return {
      id,
      title,
      content,
      category,
      fileName: `${id}.md`,
      createdAt: stamp,
      updatedAt: stamp,
      wordCount: content.length,
    };
  }

  private summary(note: Note) {
    const { content, ...rest } = note;
    return { ...rest, preview: content.slice(0, 80) };
  }

  async handle(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const gate = this.gates.get(cmd)?.shift();
    if (gate) await gate.promise;
    if (this.failures.has(cmd)) throw this.failures.get(cmd);
    const request = args.request as { title: string; content: string; category?: string } | undefined;
    switch (cmd) {
      case 'config_get':
        return this.config;
      case 'notes_list':
        return [...this.notes.values()].map((note) => this.summary(note));
      case 'categories_list':
        return [...this.categories];
      case 'notes_last_category':
        return this.lastCategory;
      case 'notes_set_last_category':
        this.lastCategory = String(args.name);
        return this.lastCategory;
      case 'categories_create': {
        const name = String(args.name);
        if (this.categories.includes(name)) {
          throw { code: 'categoryAlreadyExists', message: `分类「${name}」已存在`, details: { category: name } };
        }
        this.categories.push(name);
        return null;
      }
      case 'notes_get': {
        const note = this.notes.get(String(args.id));
        if (!note) throw { code: 'noteNotFound', message: `Note ${args.id} was not found` };
        return note;
      }
      case 'notes_create': {
        const id = `note-${++this.seq}`;
        const note = this.record(id, request!.title, request!.content, this.categoryOnSave(request!.category ?? ''));
        this.notes.set(id, note);
        return note;
      }
      case 'notes_update': {
        const id = String(args.id);
        const stored = this.notes.get(id);
        if (!stored) throw { code: 'noteNotFound', message: `Note ${id} was not found` };
        const note = this.record(id, request!.title, request!.content, this.categoryOnSave(request!.category ?? ''));
        this.notes.set(id, note);
        // As the store does: a save over a version the page did not hold keeps that version.
        if (typeof args.expectedUpdatedAt === 'string' && args.expectedUpdatedAt !== stored.updatedAt) {
          this.keptVersions.push(stored);
          // The window that stored the replaced version hears of it before the list changes.
          const keptAs = `${stored.title} (replaced version).md`;
          deliverEvent('note-version-replaced', { id, replacedUpdatedAt: stored.updatedAt, keptAs });
          return { ...note, otherVersionKept: true, keptAs };
        }
        return note;
      }
      case 'open_notepad_window':
        return `notepad-${args.noteId ?? 'new'}`;
      case 'plugin:window|is_visible':
        return this.windowVisible;
      case 'plugin:window|show':
        this.windowVisible = true;
        return null;
      case 'plugin:window|hide':
        this.windowVisible = false;
        return null;
      case 'plugin:window|outer_position':
        return { x: this.bounds.x, y: this.bounds.y };
      case 'plugin:window|inner_size':
        return { width: this.bounds.width, height: this.bounds.height };
      case 'plugin:window|set_position':
        Object.assign(this.bounds, args.value as object);
        return null;
      case 'plugin:window|set_size':
        Object.assign(this.bounds, args.value as object);
        return null;
      default:
        return null;
    }
  }
}

interface PageGlobals {
  __VELM_WINDOW__?: { label?: string };
  __VELM_IPC__?: { deliver(message: { event: string; payload: unknown; target?: string | null }): void };
}

/** Puts the core behind the page's bridge and names the page's window. */
export function installFakeCore(core: FakePadCore, label: string): void {
  (globalThis as PageGlobals).__VELM_WINDOW__ = { label };
  setBridge(fakeCoreBridge(core, 'pasted'));
}

/** An event from the core, as the shell hands it to the page. */
export function deliverEvent(event: string, payload: unknown, target: string | null = null): void {
  (globalThis as PageGlobals).__VELM_IPC__?.deliver({ event, payload, target });
}
