// An outside file's line ends as the user left them: the text box holds "\n" only, the file may
// mix "\n" and "\r\n". A save gives each line the user did not touch the end it had on disk and
// every new or changed line the file's dominant end.

interface DiskLines {
  lines: string[];
  ends: ('\n' | '\r\n' | '')[];
}

function splitDisk(raw: string): DiskLines {
  const pieces = raw.split('\n');
  const lines: string[] = [];
  const ends: ('\n' | '\r\n' | '')[] = [];
  pieces.forEach((piece, index) => {
    const last = index === pieces.length - 1;
    if (!last && piece.endsWith('\r')) {
      lines.push(piece.slice(0, -1));
      ends.push('\r\n');
    } else {
      lines.push(piece);
      ends.push(last ? '' : '\n');
    }
  });
  return { lines, ends };
}

/** Pairs [index in a, index in b] of a longest common line sequence (Myers), or null past maxEdits. */
function matchLines(a: readonly string[], b: readonly string[], maxEdits: number): [number, number][] | null {
  const n = a.length;
  const m = b.length;
  const max = Math.min(n + m, maxEdits);
  const offset = max + 1;
  let v: Int32Array = new Int32Array(2 * max + 3);
  const trace: Int32Array[] = [];
  let found = false;
  for (let d = 0; d <= max && !found; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = true;
        break;
      }
    }
  }
  if (!found) return null;
  const pairs: [number, number][] = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0; d--) {
    v = trace[d];
    const k = x - y;
    const prevK = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? k + 1 : k - 1;
    const prevX = v[offset + prevK];
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      pairs.push([x - 1, y - 1]);
      x--;
      y--;
    }
    if (d > 0) {
      x = prevX;
      y = prevY;
    }
  }
  return pairs.reverse();
}

const MAX_EDITS = 2000;

/** `edited` ("\n" line ends) as it is to be written over `disk`, the file's text as last read or written. */
export function withDiskLineEnds(edited: string, disk: string): string {
  if (!disk.includes('\r\n')) return edited;
  const { lines, ends } = splitDisk(disk);
  const crlf = ends.filter((end) => end === '\r\n').length;
  const lf = ends.filter((end) => end === '\n').length;
  if (lf === 0) return edited.replace(/\n/g, '\r\n');
  const dominant = crlf > lf ? '\r\n' : '\n';
  const next = edited.split('\n');
  // Ends of the lines of `edited` that match a line on disk; the rest take the dominant end.
  const kept: (string | undefined)[] = new Array(next.length);
  let head = 0;
  while (head < lines.length && head < next.length && lines[head] === next[head]) {
    kept[head] = ends[head];
    head++;
  }
  let tail = 0;
  while (
    tail < lines.length - head &&
    tail < next.length - head &&
    lines[lines.length - 1 - tail] === next[next.length - 1 - tail]
  ) {
    kept[next.length - 1 - tail] = ends[lines.length - 1 - tail];
    tail++;
  }
  const pairs = matchLines(lines.slice(head, lines.length - tail), next.slice(head, next.length - tail), MAX_EDITS);
  for (const [from, to] of pairs ?? []) kept[head + to] = ends[head + from];
  let out = '';
  for (let index = 0; index < next.length; index++) {
    out += next[index];
    if (index === next.length - 1) break;
    const end = kept[index];
    out += end === '\n' || end === '\r\n' ? end : dominant;
  }
  return out;
}
