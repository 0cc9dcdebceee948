// The command names the pages call, read from the interface's sources, against the core's own
// command table (the C++ registrations) and the shell's permission set and built-in families.
// A name renamed on one side only fails here rather than as "Command x not found" in a window.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { filesUnder } from '../test-support/sourceFiles';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');

const read = (file: string) => fs.readFileSync(file, 'utf8');

/** Every command name the pages' code passes to invoke or invokeRaw, and every window built-in. */
function calledNames(): Map<string, string> {
  const names = new Map<string, string>();
  const sources = filesUnder(path.join(repo, 'ui/src'), /\.tsx?$/).filter(
    (file) => !/\.test\.tsx?$/.test(file) && !file.includes(`${path.sep}test-support${path.sep}`),
  );
  for (const file of sources) {
    const text = read(file);
    const rel = path.relative(repo, file);
    for (const match of text.matchAll(/\binvoke(?:Raw)?(?:<[^>()]*(?:<[^>]*>)?[^>()]*>)?\(\s*'([^']+)'/g)) {
      names.set(match[1], rel);
    }
    // The page's own window: ShellWindow's wrappers name the command after "plugin:window|".
    for (const match of text.matchAll(/\bwin(?:<[^>()]*>)?\(\s*'([a-z_]+)'/g)) names.set(`plugin:window|${match[1]}`, rel);
  }
  return names;
}

/** The core's command table: every name registered by a *_command("name", handler) or CommandEntry{"name", …}. */
function coreCommands(): Set<string> {
  const names = new Set<string>();
  for (const file of filesUnder(path.join(repo, 'src/app'), /\.cpp$/)) {
    const text = read(file);
    for (const match of text.matchAll(/\b[a-z_]*command\(\s*"([a-z_]+)"\s*,/g)) names.add(match[1]);
    for (const match of text.matchAll(/\bCommandEntry\{\s*"([a-z_]+)"\s*,/g)) names.add(match[1]);
  }
  return names;
}

/** The permission set's allowed built-ins, "plugin:<family>|<command>". */
function permittedBuiltins(): Set<string> {
  const source = read(path.join(repo, 'src/shell/permissions.cpp'));
  const table = source.slice(source.indexOf('k_allowed_commands'), source.indexOf('};', source.indexOf('k_allowed_commands')));
  return new Set([...table.matchAll(/"(plugin:[^"]+)"/g)].map((match) => match[1]));
}

describe('the interface and the core agree on command names', () => {
  const called = calledNames();
  const core = coreCommands();
  const permitted = permittedBuiltins();
  const builtins = read(path.join(repo, 'src/shell/builtins.cpp'));

  it('reads both sides', () => {
    expect(core.size).toBeGreaterThan(60);
    expect(permitted.size).toBeGreaterThan(60);
    expect(called.get('notes_update')).toBe('ui/src/shell/commands.ts');
    expect(called.has('plugin:window|set_focus')).toBe(true);
    expect(called.has('images_save')).toBe(true);
  });

  it('every core command the pages call is in the core table', () => {
    const missing = [...called]
      .filter(([name]) => !name.startsWith('plugin:') && !core.has(name))
      .map(([name, where]) => `${name} (${where})`);
    expect(missing).toEqual([]);
  });

  it('every built-in the pages call is permitted and served by its family', () => {
    const refused: string[] = [];
    for (const [name, where] of called) {
      if (!name.startsWith('plugin:')) continue;
      const command = name.slice(name.indexOf('|') + 1);
      if (!permitted.has(name)) refused.push(`${name} not permitted (${where})`);
      else if (!builtins.includes(`"${command}"`)) refused.push(`${name} not served (${where})`);
    }
    expect(refused).toEqual([]);
  });
});
