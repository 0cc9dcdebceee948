import { describe, expect, it } from 'vitest';
import { NOTE_MAX_BYTES, fitsNoteFile, utf8ByteLength } from './noteLimit';

const encoder = new TextEncoder();

describe('the note size rule against the bytes the text is written as', () => {
  it('counts UTF-8 bytes as TextEncoder writes them', () => {
    const samples = ['', 'a', 'é', '中', '😀', 'a\r\nb', '\ud800', '\udc00x', '\ud83d\ud83d\ude00', 'ß中😀\n'.repeat(7)];
    for (const text of samples) expect(utf8ByteLength(text), JSON.stringify(text)).toBe(encoder.encode(text).length);
  });

  it('fits exactly the texts whose bytes are within 16 MiB, whatever the characters', () => {
    const filled = (unit: string, bytes: number) => {
      const each = encoder.encode(unit).length;
      return unit.repeat(Math.floor(bytes / each)) + 'a'.repeat(bytes % each);
    };
    const cases: [string, string][] = [];
    for (const unit of ['a', 'é', '中', '😀', '\r\n']) {
      for (const bytes of [NOTE_MAX_BYTES - 1, NOTE_MAX_BYTES, NOTE_MAX_BYTES + 1, NOTE_MAX_BYTES + 4]) {
        cases.push([`${JSON.stringify(unit)} ${bytes}`, filled(unit, bytes)]);
      }
    }
    // Where the quick bounds decide alone: a third of the limit in units, and one unit past it.
    cases.push(['a third', '中'.repeat(NOTE_MAX_BYTES / 4)], ['units past', 'a'.repeat(NOTE_MAX_BYTES + 1)]);
    for (const [what, text] of cases) {
      expect(fitsNoteFile(text), what).toBe(encoder.encode(text).length <= NOTE_MAX_BYTES);
    }
  });
});
