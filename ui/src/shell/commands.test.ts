import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('./ipc', () => ({ invoke: (...args: unknown[]) => invoke(...args), invokeRaw: vi.fn() }));

import * as commands from './commands';

const bounds = { x: -10, y: 20, width: 360, height: 420 };

describe('desktop command wrappers', () => {
  beforeEach(() => {
    invoke.mockReset();
    invoke.mockResolvedValue(null);
  });

  // The core reads `noteId` and `bounds` as optional members, yet a missing member and null must
  // both arrive as null so that every caller sends the same shape.
  it.each([
    ['openNotepadWindow()', () => commands.openNotepadWindow(), 'open_notepad_window', { noteId: null, bounds: null }],
    ['openNotepadWindow(id)', () => commands.openNotepadWindow('n1'), 'open_notepad_window', { noteId: 'n1', bounds: null }],
    ['openNotepadWindow(null, bounds)', () => commands.openNotepadWindow(null, bounds), 'open_notepad_window', { noteId: null, bounds }],
    ['openNotepadWindow(id, null, {focus: false})', () => commands.openNotepadWindow('n1', null, { focus: false }), 'open_notepad_window', { noteId: 'n1', bounds: null, focus: false }],
    ['recycleNotepadWindow', () => commands.recycleNotepadWindow('notepad-3'), 'recycle_notepad_window', { label: 'notepad-3' }],
    ['setNotepadEditing(false)', () => commands.setNotepadEditing(false), 'set_notepad_editing', { editing: false }],
    ['closeLatestNotepad', () => commands.closeLatestNotepad(), 'close_latest_notepad', undefined],
    ['finishNotepadClose', () => commands.finishNotepadClose(), 'finish_notepad_close', undefined],
    ['openTileWindow', () => commands.openTileWindow('n2', bounds), 'open_tile_window', { noteId: 'n2', bounds }],
    ['toggleTileWindow', () => commands.toggleTileWindow('n2'), 'toggle_tile_window', { noteId: 'n2', bounds: null }],
    ['startWindowDragWithOffset', () => commands.startWindowDragWithOffset(-4, 7), 'start_window_drag_with_offset', { dx: -4, dy: 7 }],
    ['openNoteInEditor', () => commands.openNoteInEditor('n3'), 'open_note_in_editor', { noteId: 'n3' }],
    ['takeStartupFile', () => commands.takeStartupFile(), 'take_startup_file', undefined],
    ['openCapture', () => commands.openCapture(), 'open_capture', undefined],
    ['checkGlobalShortcut', () => commands.checkGlobalShortcut('Ctrl+Alt+N'), 'global_shortcut_check', { shortcut: 'Ctrl+Alt+N' }],
    ['startShortcutRecording', () => commands.startShortcutRecording(), 'start_shortcut_recording', undefined],
    ['stopShortcutRecording', () => commands.stopShortcutRecording(), 'stop_shortcut_recording', undefined],
  ])('%s calls its command with the expected arguments', async (_name, call, command, args) => {
    await call();
    expect(invoke).toHaveBeenCalledTimes(1);
    if (args === undefined) expect(invoke.mock.calls[0]).toEqual([command]);
    else expect(invoke.mock.calls[0]).toEqual([command, args]);
  });

  it('passes a rejection through untouched', async () => {
    const error = { code: 'shortcutRecording', message: 'x' };
    invoke.mockRejectedValueOnce(error);
    await expect(commands.startShortcutRecording()).rejects.toBe(error);
  });
});
