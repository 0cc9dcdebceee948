// The data folder of the note-library benchmark for benchmarks written in JavaScript: runs
// `bench_notes_library --generate <dataDir> <count>` (built with the bench targets; its path may
// be given in VELM_NOTES_BENCH).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function generatorPath() {
  const candidates = [
    process.env.VELM_NOTES_BENCH,
    path.join(here, '..', 'build', 'bench', 'bench_notes_library'),
    process.env.VELM_BINARY && path.join(path.dirname(process.env.VELM_BINARY), 'bench', 'bench_notes_library'),
  ].filter(Boolean);
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  if (!found) throw new Error(`bench_notes_library not found (looked at ${candidates.join(', ')}); build the bench targets`);
  return found;
}

export async function generateLibrary(dataDir, count = 10000) {
  execFileSync(generatorPath(), ['--generate', dataDir, String(count)], { stdio: 'inherit' });
}

export default generateLibrary;
