// The web view reads the X clipboard afresh for every getData of a paste (5–20 ms for 100–300 KB of
// text), and one paste passes through several handlers that each need its text (the picture check,
// the editor's own insert): it is read once per paste.
const texts = new WeakMap<DataTransfer, string>();

/** The plain text a paste or drop brings ('' when it brings none), read from `data` once. */
export function pastedText(data: DataTransfer | null | undefined): string {
  if (!data || typeof data.getData !== 'function') return '';
  let text = texts.get(data);
  if (text === undefined) {
    text = data.getData('text/plain');
    texts.set(data, text);
  }
  return text;
}
