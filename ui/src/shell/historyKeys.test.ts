import { afterEach, describe, expect, it, vi } from 'vitest';
import { handleHistoryKey, historyCommandOf } from './historyKeys';

const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}, code = '') =>
  historyCommandOf({ key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

describe('history keys', () => {
  it.each([
    ['Ctrl+Z', press('z', { ctrlKey: true }, 'KeyZ'), 'undo'],
    ['Ctrl+Y', press('y', { ctrlKey: true }, 'KeyY'), 'redo'],
    ['Ctrl+Shift+Z', press('Z', { ctrlKey: true, shiftKey: true }, 'KeyZ'), 'redo'],
    ['Meta+Z', press('z', { metaKey: true }, 'KeyZ'), 'undo'],
    ['Ctrl+Z on another layout (the key at Z)', press('ы', { ctrlKey: true }, 'KeyZ'), 'undo'],
    ['Ctrl+Z without a key code', press('z', { ctrlKey: true }), 'undo'],
    ['Z alone', press('z', {}, 'KeyZ'), null],
    ['Ctrl+Alt+Z', press('z', { ctrlKey: true, altKey: true }, 'KeyZ'), null],
    ['Ctrl+Shift+Y', press('Y', { ctrlKey: true, shiftKey: true }, 'KeyY'), null],
    ['Ctrl+S', press('s', { ctrlKey: true }, 'KeyS'), null],
  ])('%s', (_, got, expected) => expect(got).toBe(expected));

  describe('in the page', () => {
    afterEach(() => {
      document.body.innerHTML = '';
      vi.restoreAllMocks();
    });

    const key = (target: Element, init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      Object.defineProperty(event, 'target', { value: target });
      handleHistoryKey(event);
      return event;
    };

    it("runs the document's command in a text area and tells the view of a change the command did not announce", () => {
      const area = document.createElement('textarea');
      document.body.append(area);
      area.value = 'after';
      const exec = vi.fn(() => {
        area.value = 'before';
        return true;
      });
      document.execCommand = exec;
      const heard: string[] = [];
      area.addEventListener('input', () => heard.push(area.value));
      const event = key(area, { key: 'z', code: 'KeyZ', ctrlKey: true });
      expect(event.defaultPrevented).toBe(true);
      expect(exec).toHaveBeenCalledWith('undo');
      expect(document.activeElement).toBe(area);
      expect(heard).toEqual(['before']);
    });

    it('leaves buttons, read-only fields and other keys alone', () => {
      const exec = vi.fn(() => true);
      document.execCommand = exec;
      const button = document.createElement('button');
      const locked = document.createElement('textarea');
      locked.readOnly = true;
      const checkbox = Object.assign(document.createElement('input'), { type: 'checkbox' });
      document.body.append(button, locked, checkbox);
      for (const target of [button, locked, checkbox]) expect(key(target, { key: 'z', code: 'KeyZ', ctrlKey: true }).defaultPrevented).toBe(false);
      expect(key(locked, { key: 'c', code: 'KeyC', ctrlKey: true }).defaultPrevented).toBe(false);
      expect(exec).not.toHaveBeenCalled();
    });
  });
});
