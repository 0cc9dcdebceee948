// The size a note's file may have, the same rule the core holds every save and every read to: the
// file's bytes, the text's UTF-8 with its line ends as written. The editors call it where text
// reaches the model, so that a text past it is told at once and never sent to be refused.

/** The largest note file, in bytes (16 MiB): what may be saved is exactly what opens. */
export const NOTE_MAX_BYTES = 16 * 1024 * 1024;

/**
 * The UTF-8 length of `text[start, end)`: 1 byte per code unit below 0x80, 2 below 0x800, 4 per
 * surrogate pair, 3 otherwise (a lone surrogate is written as U+FFFD, 3 bytes, as TextEncoder does).
 */
export function utf8ByteLength(text: string, start = 0, end = text.length): number {
  let bytes = 0;
  for (let i = start; i < end; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < end) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

/**
 * Whether a text, as it would be written, fits in a note's file. Every code unit is 1 to 3 bytes
 * (a pair is 4 for two), so a text of at most a third of the limit in units fits and one of more
 * units than the limit does not, without counting; only the texts between are counted.
 */
export function fitsNoteFile(text: string): boolean {
  if (text.length * 3 <= NOTE_MAX_BYTES) return true;
  if (text.length > NOTE_MAX_BYTES) return false;
  return utf8ByteLength(text) <= NOTE_MAX_BYTES;
}
