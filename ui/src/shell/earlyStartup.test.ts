import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  window.history.replaceState(null, '', '/');
  vi.resetModules();
});

/** Loads the entry's first module afresh on the given page, with a bridge that records the calls. */
async function loadOn(search: string) {
  window.history.replaceState(null, '', `/${search}`);
  vi.resetModules();
  const sent: string[] = [];
  const ipc = await import('./ipc');
  ipc.setBridge({
    post: async (message) => {
      sent.push((JSON.parse(message) as { cmd: string }).cmd);
      return JSON.stringify({ ok: true, value: (JSON.parse(message) as { cmd: string }).cmd === 'config_get' ? {} : [] });
    },
    postRaw: async () => JSON.stringify({ ok: true, value: null }),
  });
  await import('./earlyStartup');
  const load = await import('./startupLoad');
  return { sent, load, ipc };
}

describe('start-up calls sent as the entry script starts', () => {
  it("sends the main window's calls once, and the view takes those same answers", async () => {
    const { sent, load, ipc } = await loadOn('');
    expect(sent).toEqual(['config_get', 'notes_list', 'categories_list']);
    const early = load.beginMainStartup();
    expect(sent).toHaveLength(3);
    expect(load.takeMainStartup('modified')).toBe(early);
    await expect(early.list).resolves.toEqual([]);
    ipc.setBridge(null);
  });

  it.each(['?view=notepad&noteId=a', '?view=tile&noteId=a', '?view=capture&sessionId=s'])('sends nothing on %s', async (search) => {
    const { sent, load, ipc } = await loadOn(search);
    expect(sent).toEqual([]);
    expect(load.takeMainStartup('modified')).toBeNull();
    ipc.setBridge(null);
  });
});
