// Every key the page was handed by its web view, counted from the entry's first module on: the
// shell's request to save at the end of a run says how many its view was handed, and the page
// takes the ones still on their way before it saves.

let seen = 0;
let counting = false;

function count(event: Event) {
  // A key the page made itself is no key of the user's.
  if (event.isTrusted) seen += 1;
}

/** Starts counting the keys that reach `target` (the window), once. */
export function countKeys(target: Pick<Window, 'addEventListener'> = window) {
  if (counting) return;
  counting = true;
  target.addEventListener('keydown', count, true);
}

/** The keys counted so far. */
export function keysSeen(): number {
  return seen;
}
