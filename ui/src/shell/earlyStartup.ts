// The main window's start-up calls, sent as the entry script starts to run: the core's answers
// then cross the bridge while the interface's libraries and views are evaluated, instead of after.
// Imported by the entry module before anything else of the interface.
import { parseViewRoute } from './route';
import { beginMainStartup } from './startupLoad';
import { markStartup } from './startupMarks';

if (parseViewRoute().view === 'main') {
  beginMainStartup();
  markStartup('calls-sent');
}
