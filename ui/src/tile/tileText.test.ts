import { describe, expect, it } from 'vitest';
import { plainTileText, stripLeadingTitle } from './tileText';

describe('stripLeadingTitle', () => {
  it.each([
    ['heading and one blank line go', '# Plan\n\nbody', 'Plan', 'body'],
    ['only one blank line goes', '# Plan\n\n\nbody', 'Plan', '\nbody'],
    ['no blank line after it', '# Plan\nbody', 'Plan', 'body'],
    ['byte-order mark and blank lines before it', '\uFEFF\n  \n# Plan\n\nbody', 'Plan', 'body'],
    ['up to three blanks and a closing run', '   # Plan ##  \nbody', ' Plan ', 'body'],
    ['CRLF line ends', '# Plan\r\n\r\nbody\r\n', 'Plan', 'body\r\n'],
    ['heading is the whole text', '# Plan', 'Plan', ''],
    ['four blanks are code', '    # Plan\nbody', 'Plan', '    # Plan\nbody'],
    ['second-level heading stays', '## Plan\nbody', 'Plan', '## Plan\nbody'],
    ['another heading stays', '# Plans\nbody', 'Plan', '# Plans\nbody'],
    ['no white space after the mark', '#Plan\nbody', 'Plan', '#Plan\nbody'],
    ['not the first line', 'intro\n# Plan', 'Plan', 'intro\n# Plan'],
    ['empty title keeps everything', '# Plan\nbody', '  ', '# Plan\nbody'],
  ])('%s', (_name, text, title, expected) => {
    expect(stripLeadingTitle(text, title)).toBe(expected);
  });
});

describe('plainTileText', () => {
  it.each([
    ['done task', '- [x] milk', '✓ milk'],
    ['done task, capital X, indented', '  * [X] eggs', '  ✓ eggs'],
    ['open task', '+ [ ] bread', '○ bread'],
    ['bullet', '- apples', '• apples'],
    ['indented bullet', '    * pears', '    • pears'],
    ['box without text after it is a bullet', '- [x]', '• [x]'],
    ['headings lose their marks', '### Title', 'Title'],
    ['seven marks are no heading', '####### x', '####### x'],
    ['quote mark and one blank', '>  quoted', ' quoted'],
    ['inline marks', 'a **b** __c__ `d` ~~e~~', 'a b c d e'],
    ['single emphasis stays', '*a* _b_', '*a* _b_'],
    ['ordered items stay', '1. one', '1. one'],
  ])('%s', (_name, text, expected) => {
    expect(plainTileText(text)).toBe(expected);
  });

  it('keeps line breaks and blank lines', () => {
    expect(plainTileText('# Shop\n\n- [ ] milk\n- [x] eggs\n\n> **note**')).toBe('Shop\n\n○ milk\n✓ eggs\n\nnote');
  });
});
