// Clipboard access for the edit menu, over the shell's clipboard functions (the page's own
// clipboard API asks for a permission the web view never grants here).
import { readText, writeText } from './ipc';

export const writeClipboardText = (text: string) => writeText(text);
export async function readClipboardText(): Promise<string> {
  return (await readText()) ?? '';
}
