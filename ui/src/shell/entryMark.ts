// The first module of the entry script to run: everything between this mark and the start of
// startApp() is the evaluation of the entry's own code and libraries.
// It also starts counting the keys the page is handed, before any other module can miss one.
import { countKeys } from './keyCount';
import { markStartup } from './startupMarks';

markStartup('entry-run');
countKeys();
