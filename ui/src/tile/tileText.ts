// What a tile shows of its note. A tile is read at a glance, so it drops the heading that only
// repeats the title and, when it shows plain text, the Markdown marks that would be noise.

const LEADING_HEADING = /^\uFEFF?(?:[ \t]*\r?\n)*( {0,3})#[ \t]+([^\r\n]*)(\r?\n|$)/;
const BLANK_LINE = /^[ \t]*(?:\r?\n|$)/;

export function stripLeadingTitle(text: string, title: string): string {
  const wanted = title.trim();
  if (!wanted) return text;
  const match = LEADING_HEADING.exec(text);
  if (!match) return text;
  const heading = match[2].replace(/[ \t]+#+[ \t]*$/, '').trim();
  if (heading !== wanted) return text;
  const rest = text.slice(match[0].length);
  if (!match[3]) return rest;
  const blank = BLANK_LINE.exec(rest);
  return blank ? rest.slice(blank[0].length) : rest;
}

const LINE_RULES: readonly [RegExp, string][] = [
  [/^([ \t]*)[-*+][ \t]+\[[xX]\][ \t]+/, '$1✓ '],
  [/^([ \t]*)[-*+][ \t]+\[ \][ \t]+/, '$1○ '],
  [/^([ \t]*)[-*+][ \t]+/, '$1• '],
];
const HEADING_MARK = /^[ \t]*#{1,6}[ \t]+/;
const QUOTE_MARK = /^[ \t]*> ?/;
const INLINE_MARKS = /\*\*|__|`|~~/g;

function plainLine(line: string): string {
  let out = line;
  const rule = LINE_RULES.find(([pattern]) => pattern.test(out));
  if (rule) out = out.replace(rule[0], rule[1]);
  out = out.replace(HEADING_MARK, '').replace(QUOTE_MARK, '');
  return out.replace(INLINE_MARKS, '');
}

export function plainTileText(text: string): string {
  return text.split('\n').map(plainLine).join('\n');
}
