// The first module of the entry script to run: everything between this mark and the start of
// startApp() is the evaluation of the entry's own code and libraries.
import { markStartup } from './startupMarks';

markStartup('entry-run');
