// The data folder of the note-library benchmark for benchmarks written in JavaScript: runs
// `bench_notes_library --generate <dataDir> <count>` (built with the bench targets; its path may
// be given in VELM_NOTES_BENCH).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function generatorPath() {
  const candidates = [
    process.env.VELM_NOTES_BENCH,
    path.join(here, '..', 'build', 'bench', 'bench_notes_library'),
    process.env.VELM_BINARY && path.join(path.dirname(process.env.VELM_BINARY), 'bench', 'bench_notes_library'),
  ].filter(Boolean);
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  if (!found) throw new Error(`bench_notes_library not found (looked at ${candidates.join(', ')}); build the bench targets`);
  return found;
}

export async function generateLibrary(dataDir, count = 10000) {
  execFileSync(generatorPath(), ['--generate', dataDir, String(count)], { stdio: 'inherit' });
}

export default generateLibrary;

/**
 * A note as people write long ones, of about `bytes` bytes: headings, paragraphs in two languages,
 * lists, tasks, code, tables, quotes and some math; `endHeading` closes it when given.
 */
export function largeNoteText(bytes, endHeading = null) {
  const english =
    'The quarterly review covers the train timetable, the winter budget and the garden plan; each item links to its [source](https://example.com/doc) and keeps a short summary with **bold** and _emphasis_.';
  const chinese = '本季度的读书计划与会议纪要整理如下，预算部分按月份列出，旅行安排另见附件中的表格与说明。';
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    let section = `## Section ${i}: planning notes\n\n${english} ${i}\n\n${chinese}${i}\n\n- first point of ${i}\n- second point with \`code ${i}\`\n  - nested detail\n- [ ] an open task\n\n`;
    if (i % 4 === 0) section += `\`\`\`js\nfunction item${i}(value) {\n  return value * ${i} + 1;\n}\n\`\`\`\n\n`;
    if (i % 6 === 0) section += `| item | count | note |\n| --- | ---: | --- |\n| apples | ${i} | fresh |\n| pears | ${i + 1} | ripe |\n\n`;
    if (i % 10 === 0) section += `> A quoted remark about section ${i}, with inline math $a_${i % 10} + b^2$.\n\n`;
    parts.push(section);
    size += Buffer.byteLength(section);
  }
  if (endHeading) parts.push(`## ${endHeading}\n\nThe end.\n`);
  return parts.join('');
}
