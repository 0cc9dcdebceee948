// The core's error texts against the page's table of them, read from both sides: every Chinese text
// in the C++ sources that can reach a page has a translation here, and every row of the table
// still names a text that the core (or the page itself) raises.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { filesUnder } from '../test-support/sourceFiles';
import { translateBackendError } from './errors';
import { i18n, initI18n } from './i18n';
import { nativeMessageRows, nativePatternRows, nativePrefixRows } from './nativeErrors';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const CJK = /[\u4e00-\u9fff]/;

// Sources whose Chinese texts never reach a page as an error.
const NOT_PAGE_ERRORS: Record<string, string> = {
  'src/mcp/': 'answers to MCP clients, in the language their Part gives',
  'src/updater/status.cpp': "the update helper's outcomes, read by log lines and exit codes",
  'src/desktop/tray.cpp': 'tray menu labels, chosen by language',
  'src/desktop/window_titles.cpp': 'window titles, chosen by language',
  'src/desktop/window_titles.hpp': 'the tray tooltip',
  'src/shell/manifest.': "the desktop entry's name",
  'src/app/process_entry.hpp': 'the command line usage',
  'src/app/startup_failure.cpp': 'the dialog of a start-up that cannot go on, chosen by language',
  'src/core/os_error_texts.': "the system's reasons in that dialog, chosen by language",
  'src/llm/completion.cpp': "the formatting model's instructions",
};
// Texts in other sources that are not errors.
const NOT_ERRORS = new Set([
  '导入笔记', // the title of an imported file without one
  '![截图](', // the capture picture's link in a note
  'Velm 便签', // the application's name, as folder names and titles carry it
  // The names a replaced version of a note has in the trash
  '无标题笔记',
  '（被替换的版本 ',
  '無標題筆記',
  '（被取代的版本 ',
]);


/** Chinese string literals of the core outside comments, with where they stand. */
function coreTexts(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of filesUnder(path.join(repo, 'src'), /\.(cpp|hpp)$/)) {
    const rel = path.relative(repo, file);
    if (Object.keys(NOT_PAGE_ERRORS).some((prefix) => rel.startsWith(prefix))) continue;
    fs.readFileSync(file, 'utf8')
      .split('\n')
      .forEach((line, index) => {
        if (line.trim().startsWith('//')) return;
        for (const match of line.matchAll(/"((?:[^"\\]|\\.)*)"/g)) {
          if (CJK.test(match[1]) && !NOT_ERRORS.has(match[1])) found.set(match[1], `${rel}:${index + 1}`);
        }
      });
  }
  return found;
}

// Texts the page composes with a code of its own table (errors.ts), message by message.
const errorsSource = fs.readFileSync(path.join(here, 'errors.ts'), 'utf8');
const tableTexts = [
  ...nativeMessageRows.map((row) => row[1]),
  ...nativePrefixRows.map((row) => row[1]),
  ...nativePatternRows.map((row) => row[1]),
];

beforeAll(async () => {
  await initI18n('zh-CN');
});

describe('core error texts and the page table', () => {
  const texts = coreTexts();

  it('reads the core sources', () => {
    expect(texts.size).toBeGreaterThan(40);
    expect(texts.get('便签编号无效')).toMatch(/^src\/notes\//);
  });

  it('every core text has its row, and a whole message shows in English without Chinese', () => {
    const untranslated: string[] = [];
    for (const [text, where] of texts) {
      const inTable =
        tableTexts.some((row) => row.includes(text)) ||
        nativePrefixRows.some((row) => text.startsWith(row[1])) ||
        errorsSource.includes(text);
      if (!inTable) {
        untranslated.push(`${where}: ${text}`);
        continue;
      }
      // A whole message (not a piece of a composed one) must come out in the page's language.
      if (!nativeMessageRows.some((row) => row[1] === text)) continue;
      const english = translateBackendError({ code: 'any', message: text }, i18n.getFixedT('en-US'));
      if (CJK.test(english)) untranslated.push(`${where}: ${text} -> ${english}`);
    }
    expect(untranslated).toEqual([]);
  });

  it('every row of the table names a text the core or the page raises', () => {
    const pageSources = filesUnder(path.join(repo, 'ui/src'), /\.(ts|tsx)$/)
      .filter((file) => !/nativeErrors\.ts$|locales\.ts$|\.test\.tsx?$/.test(file))
      .map((file) => fs.readFileSync(file, 'utf8'));
    const coreSources = filesUnder(path.join(repo, 'src'), /\.(cpp|hpp)$/).map((file) => fs.readFileSync(file, 'utf8'));
    const raised = (piece: string) =>
      coreSources.some((source) => source.includes(piece)) || pageSources.some((source) => source.includes(piece));
    // Rows for messages that only another platform's core raises (its window system's calls).
    const otherPlatforms = new Set(['captureTransitionFailed', 'captureFrameFailed', 'recycleWindowsFailed', 'mcpListenFailed']);
    const stale: string[] = [];
    // A whole message may be a prefix and a reason the core puts together.
    const composed = (zh: string) =>
      nativePrefixRows.some((row) => zh.startsWith(row[1]) && raised(row[1]) && raised(zh.slice(row[1].length)));
    for (const [key, zh] of [...nativeMessageRows, ...nativePrefixRows]) {
      if (!otherPlatforms.has(key) && !raised(zh.trimEnd()) && !composed(zh)) stale.push(`${key}: ${zh}`);
    }
    for (const [key, zh] of nativePatternRows) {
      const pieces = zh.split(/\{\{\w+\}\}/).map((piece) => piece.trim()).filter(Boolean);
      if (!pieces.every(raised)) stale.push(`${key}: ${zh}`);
    }
    expect(stale).toEqual([]);
  });
});
