// Typing fast with real X keys (xdotool, 5 ms apart) into the main window's fields, then at once
// a click into another field: every character must land in the field it was typed into, in
// order, none lost, and the note's file must hold the text. The characters are ASCII and Chinese
// (each Chinese one on a key code of its own, as a layout that has them gives), into the title, the
// body of a short and of a long note and the search box; and the same through
// an input method's composition, which the page gets as composition events around the inserted
// text (driven in the page: the X server here runs no input method).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pollUntil, startApp } from './harness.mjs';
import { centre, configFile, mainWindowReady, noteFiles } from './main_window_helpers.mjs';

const TITLE = '[data-testid="note-title"]';
const EDITOR = '[data-testid="note-editor"]';
const SEARCH = '[data-testid="note-search"]';
const ASCII = 'Fast typed title words 0123456789 and more';
const CHINESE = '会议纪要预算旅行计划读书笔记';

function xdotool(args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, `xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

/**
 * Gives every character of `text` that the keyboard map lacks a key code of its own, as a keyboard
 * layout that has them would; answers the function that takes them off again. Without it xdotool
 * maps one spare key code to each such character in turn, just before its press, and an X client
 * that reads a press after the next remapping sees the next character or none: the press carries
 * only the key code, so no window could tell what was typed.
 */
function bindKeys(text) {
  const table = spawnSync('xmodmap', ['-pke'], { encoding: 'utf8' });
  assert.equal(table.status, 0, `xmodmap -pke: ${table.stderr}`);
  const free = table.stdout
    .split('\n')
    .map((line) => /^keycode\s+(\d+)\s*=\s*$/.exec(line))
    .filter(Boolean)
    .map((match) => Number(match[1]))
    .filter((code) => code >= 8);
  const characters = [...new Set(text)].filter((character) => character.codePointAt(0) > 0x7e);
  // One free code is left for xdotool's own use.
  assert.ok(free.length > characters.length, `only ${free.length} free key codes for ${characters.length} characters`);
  const codes = free.slice(0, characters.length);
  const bind = (entries) => {
    const run = spawnSync('xmodmap', entries.flatMap((entry) => ['-e', entry]), { encoding: 'utf8' });
    assert.equal(run.status, 0, `xmodmap: ${run.stderr}`);
  };
  bind(characters.map((character, i) => {
    const sym = `U${character.codePointAt(0).toString(16).toUpperCase()}`;
    return `keycode ${codes[i]} = ${sym} ${sym}`;
  }));
  return () => bind(codes.map((code) => `keycode ${code} =`));
}

describe('main window: fast typing with real keys', () => {
  let app;
  let origin;
  let unbind = () => undefined;

  const valueOf = (css) => app.execute(`return document.querySelector(arguments[0])?.value ?? null;`, css);
  const fileOf = (id) => {
    const name = noteFiles(app.dataDir).find((entry) => path.basename(entry).startsWith(`${id}_`));
    return name ? fs.readFileSync(path.join(app.dataDir, 'notes', name), 'utf8') : null;
  };
  /** Screen coordinates of an element's centre (or near the end of its first line, `end`). */
  const screenPoint = async (css, { end = false } = {}) => {
    const point = end
      ? await app.execute(
          `const el = document.querySelector(arguments[0]);
           const r = (el.querySelector('.cm-line') ?? el).getBoundingClientRect();
           return { x: Math.round(Math.min(r.right, el.getBoundingClientRect().right) - 12), y: Math.round(r.top + Math.min(r.height, 24) / 2) };`,
          css,
        )
      : await centre(app, css);
    return [String(Math.round(origin.x + point.x)), String(Math.round(origin.y + point.y))];
  };
  const open = async (title, content) => {
    const note = await app.invoke('notes_create', { request: { title, content, category: '' } });
    assert.equal(note.ok, true, JSON.stringify(note).slice(0, 300));
    await app.command('POST', '/refresh', {});
    await mainWindowReady(app);
    await app.click(`[data-testid="note-row"][data-note-id="${note.value.id}"]`);
    await pollUntil(async () => (await valueOf(TITLE)) === title && (await valueOf(EDITOR))?.replace(/\n$/, '') === content.replace(/\n$/, ''), {
      timeout: 20000,
      message: 'the note did not open',
    });
    origin = await app.execute('return { x: window.screenX, y: window.screenY };');
    const win = xdotool(['search', '--onlyvisible', '--pid', String(app.appPid())]).trim().split(/\s+/)[0];
    xdotool(['windowfocus', '--sync', win]);
    return note.value.id;
  };
  /** Clicks at the end of `from`, types `text` 5 ms apart and clicks into `to` at once. */
  const typeThenClick = async (from, text, to) => {
    const start = await screenPoint(from, { end: true });
    const target = await screenPoint(to);
    xdotool(['mousemove', ...start, 'click', '1']);
    await pollUntil(() => app.execute(`return document.activeElement === document.querySelector(arguments[0]);`, from), {
      message: `${from} did not take the focus`,
    });
    // The caret at the end of the field's text, brought into view.
    await app.execute(
      `const el = document.querySelector(arguments[0]);
       el.setSelectionRange(el.value.length, el.value.length);
       return true;`,
      from,
    );
    // xdotool's type takes every argument after it as text: the click is a run of its own, at once.
    xdotool(['type', '--delay', '5', text]);
    xdotool(['mousemove', ...target, 'click', '1']);
  };
  /** Waits until `css` holds `expected` (or stops changing); answers what it holds. */
  const settledValue = async (css, expected) => {
    let last = null;
    let same = 0;
    return pollUntil(
      async () => {
        const value = await valueOf(css);
        if (value === expected) return value;
        same = value === last ? same + 1 : 0;
        last = value;
        return same >= 20 ? value : null;
      },
      { timeout: 60000, interval: 100, message: `${css} kept changing` },
    );
  };

  before(async () => {
    app = await startApp({ name: 'main_window_fast_typing', files: configFile({ noteAutoSave: true, defaultViewMode: 'edit' }) });
    await mainWindowReady(app);
    unbind = bindKeys(CHINESE);
  });

  after(async () => {
    unbind();
    await app?.stop();
  });

  for (const [label, typed] of [
    ['ASCII', ASCII],
    ['Chinese', CHINESE],
  ]) {
    it(`${label} typed fast into the title stays in the title when a click into the body follows`, async () => {
      const body = 'The body of the note.\nA second line.\n';
      const id = await open('Start ', body);
      await typeThenClick(TITLE, typed, EDITOR);
      const title = await settledValue(TITLE, `Start ${typed}`);
      await app.screenshot(`title-${label}`);
      assert.equal(title, `Start ${typed}`, 'every key typed into the title is in the title, in order');
      assert.equal((await valueOf(EDITOR)).replace(/\n$/, ''), body.replace(/\n$/, ''), 'none of them went into the body');
      // Autosave writes what the fields show.
      await pollUntil(() => (fileOf(id) ?? '').includes(body) && app.execute(`return document.querySelector('[data-testid="save-state"]').dataset.state;`).then((s) => s === 'saved'), {
        timeout: 20000,
        message: 'the note was not saved',
      });
      const list = await app.invoke('notes_get', { id });
      assert.equal(list.value.title, `Start ${typed}`);
      assert.equal(list.value.content.replace(/\n$/, ''), body.replace(/\n$/, ''));
    });
  }

  for (const [kind, typed] of [
    ['ASCII', ASCII],
    ['ASCII and Chinese', `${ASCII}${CHINESE}`],
  ])
  for (const [label, body] of [
    ['short note', 'Short body line.\n'],
    ['long note', Array.from({ length: 6000 }, (_, i) => `Line ${i} of a long note with words.`).join('\n')],
  ])
  it(`${kind} keys typed fast into the body of a ${label} stay there when a click into the title follows`, async () => {
    {
      const id = await open(`Body ${kind} ${label}`, body);
      await typeThenClick(EDITOR, typed, TITLE);
      // The focus leaves every control while keys made before the click are still on their way:
      // they go to the body all the same.
      await app.execute(`document.querySelector(arguments[0]).blur(); return true;`, TITLE);
      const expected = `${body}${typed}`;
      const shown = await settledValue(EDITOR, expected);
      await app.screenshot(`body-${kind}-${label}`);
      assert.equal(shown.replace(/\n$/, '').length, expected.length, `${label}: every key is in the body`);
      assert.ok(shown.replace(/\n$/, '') === expected, `${label}: in order`);
      assert.equal(await valueOf(TITLE), `Body ${kind} ${label}`, `${label}: none went into the title`);
      await pollUntil(() => (fileOf(id) ?? '').replace(/\n$/, '') === expected, { timeout: 20000, message: `${label}: the file holds every key` });
    }
  });

  it('keys typed fast into the search box stay there when a click into the body follows', async () => {
    const body = 'Search body.\n';
    await open('Searched', body);
    await typeThenClick(SEARCH, 'Searched', EDITOR);
    assert.equal(await settledValue(SEARCH, 'Searched'), 'Searched');
    assert.equal((await valueOf(EDITOR)).replace(/\n$/, ''), body.replace(/\n$/, ''));
    await app.execute(`const el = document.querySelector(arguments[0]); el.focus(); return true;`, SEARCH);
    xdotool(['key', 'Escape']);
    await pollUntil(async () => (await valueOf(SEARCH)) === '', { message: 'the search was not cleared' });
  });

  it('text an input method composes goes into the title and the body whole, once', async () => {
    const body = 'Composed body.\n';
    const id = await open('Composed ', body);
    // The events an input method gives the page: composition start, updates of the marked text,
    // its end with the text committed. WebKit's insertText stands for the browser's own insertion.
    const compose = (css, parts) =>
      app.execute(
        `const el = document.querySelector(arguments[0]);
         el.focus();
         el.setSelectionRange(el.value.length, el.value.length);
         for (const part of arguments[1]) {
           el.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true, data: '' }));
           el.dispatchEvent(new CompositionEvent('compositionupdate', { bubbles: true, data: part }));
           document.execCommand('insertText', false, part);
           el.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: part }));
         }
         return true;`,
        css,
        parts,
      );
    await compose(TITLE, ['会议', '纪要']);
    await compose(EDITOR, ['预算', '旅行']);
    assert.equal(await settledValue(TITLE, 'Composed 会议纪要'), 'Composed 会议纪要');
    assert.equal((await settledValue(EDITOR, `${body}预算旅行`)).replace(/\n$/, ''), `${body}预算旅行`.replace(/\n$/, ''));
    await pollUntil(async () => (await app.invoke('notes_get', { id })).value?.title === 'Composed 会议纪要', {
      timeout: 20000,
      message: 'the composed title was not saved',
    });
    assert.equal((await app.invoke('notes_get', { id })).value.content.replace(/\n$/, ''), `${body}预算旅行`.replace(/\n$/, ''));
  });
});
