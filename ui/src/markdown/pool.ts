// How many Markdown workers a page runs for one large note: one core is left to the page itself.

/** Workers for a text that is cut into pieces: cores less one, at most three, at least one. */
export function poolSize(cores: number | undefined): number {
  return Math.max(1, Math.min(3, (cores ?? 1) - 1));
}
