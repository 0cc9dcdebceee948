// For tests: a page bridge in front of a fake core, answering the way the shell does.
import type { Bridge } from '../shell/ipc';

export interface FakeCoreLike {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handle(cmd: string, args: Record<string, unknown>): unknown;
}

/**
 * JSON calls go to `core.handle` (a throw becomes the rejection); a raw-body call is noted in
 * `core.calls` and answered with an image path ending in `storedName` and the sent extension.
 */
export function fakeCoreBridge(core: FakeCoreLike, storedName = 'stored'): Bridge {
  return {
    post: async (message) => {
      const { cmd, args } = JSON.parse(message) as { cmd: string; args?: Record<string, unknown> };
      try {
        return JSON.stringify({ ok: true, value: (await core.handle(cmd, args ?? {})) ?? null });
      } catch (error) {
        return JSON.stringify({ ok: false, error });
      }
    },
    postRaw: async (command, body, headers) => {
      core.calls.push({ cmd: command, args: { size: body.byteLength, ...headers } });
      return JSON.stringify({ ok: true, value: `images/${headers['x-note-id']}/${storedName}.${headers['x-image-ext']}` });
    },
  };
}
