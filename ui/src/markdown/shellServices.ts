// The few shell services the preview needs, kept in one place so the preview stays self-contained
// in every view that renders notes.
import * as ipc from '../shell/ipc';
import { writeClipboardText as shellWriteClipboardText } from '../shell/clipboard';

type Bridge = {
  convertFileSrc?: (path: string) => string;
  openUrl?: (url: string) => Promise<unknown>;
  openExternal?: (url: string) => Promise<unknown>;
};

const bridge = ipc as unknown as Bridge;

export function assetUrl(path: string): string {
  return bridge.convertFileSrc ? bridge.convertFileSrc(path) : path;
}

export async function openExternalUrl(url: string): Promise<void> {
  const open = bridge.openUrl ?? bridge.openExternal;
  if (!open) throw new Error('url opener unavailable');
  await open(url);
}

export const writeClipboardText = shellWriteClipboardText;
