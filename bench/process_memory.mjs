// Memory of a process tree from /proc: the process itself (the core), WebKit's web processes below
// it, and everything together.
import fs from 'node:fs';

/** The children of every thread of the process (WebKit starts its processes from other threads). */
export function children(pid) {
  try {
    return fs
      .readdirSync(`/proc/${pid}/task`)
      .flatMap((task) => fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(/\s+/))
      .filter(Boolean)
      .map(Number);
  } catch {
    return []; // ended meanwhile
  }
}

/** KiB: the process's PSS and private memory. */
export function rollup(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { pss: field('Pss'), priv: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, priv: 0 }; // ended meanwhile
  }
}

function command(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/**
 * KiB: PSS of the whole tree; PSS and private memory (Private_Clean + Private_Dirty) of the root
 * process and summed over its WebKit web processes.
 */
export function processTreeMemory(pid) {
  const out = { pss: 0, corePss: 0, corePriv: 0, webPss: 0, webPriv: 0, webProcesses: 0 };
  const visit = (p, depth) => {
    const m = rollup(p);
    out.pss += m.pss;
    if (depth === 0) {
      out.corePss = m.pss;
      out.corePriv = m.priv;
    } else if (command(p).startsWith('WebKitWebProces')) {
      out.webPss += m.pss;
      out.webPriv += m.priv;
      out.webProcesses += 1;
    }
    for (const child of children(p)) visit(child, depth + 1);
  };
  visit(pid, 0);
  return out;
}
