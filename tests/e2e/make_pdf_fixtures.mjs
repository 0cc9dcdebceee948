// Remakes the PDFs in ui/test-fixtures/pdf from manual.json: LibreOffice, groff and LaTeX
// (pdflatex, from Debian's texlive-latex-base, needed only here). Run by hand after a change:
//   node tests/e2e/make_pdf_fixtures.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { groffManualPdf, latexSources, libreOfficeConvert, pdfFixtureDir, writeManualOdt } from './documents_fixtures.mjs';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velm-pdf-fixtures-'));
try {
  const odt = path.join(work, 'libreoffice-manual.fodt');
  writeManualOdt(odt);
  fs.copyFileSync(libreOfficeConvert(odt, 'pdf', work), path.join(pdfFixtureDir, 'libreoffice-manual.pdf'));
  groffManualPdf(path.join(pdfFixtureDir, 'groff-manual.pdf'));
  for (const [name, source] of Object.entries(latexSources())) {
    fs.writeFileSync(path.join(work, `${name}.tex`), source);
    // Twice, so that the contents and the running heads are filled in.
    for (let run = 0; run < 2; run += 1) {
      const result = spawnSync('pdflatex', ['-interaction=batchmode', '-halt-on-error', `${name}.tex`], { cwd: work, encoding: 'utf8' });
      if (result.status !== 0) throw new Error(`pdflatex ${name}: ${result.stdout}`);
    }
    fs.copyFileSync(path.join(work, `${name}.pdf`), path.join(pdfFixtureDir, `${name}.pdf`));
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
