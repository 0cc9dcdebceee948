/**
 * A long file name kept to its start and its end (where the extension is), so that what a line
 * says after the name still shows in the narrow library pane.
 */
export function shortFileName(name: string, most = 28): string {
  const chars = [...name];
  if (chars.length <= most) return name;
  const tail = Math.ceil((most - 1) / 2);
  return `${chars.slice(0, most - 1 - tail).join('')}…${chars.slice(-tail).join('')}`;
}
