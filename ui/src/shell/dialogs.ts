// Native file dialogs of the settings panel, over the shell's open dialog.
import { openDialog } from './ipc';

function onePath(answer: string | string[] | null): string | null {
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === 'string') return answer[0];
  return null;
}

export async function chooseDataDirectory(): Promise<string | null> {
  return onePath(await openDialog({ directory: true, multiple: false }));
}

export async function chooseBackgroundImage(): Promise<string | null> {
  return onePath(
    await openDialog({
      directory: false,
      multiple: false,
      filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }],
    }),
  );
}
