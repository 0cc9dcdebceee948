import './shell/entryMark';
import './shell/earlyStartup';
import { startApp } from './shell/startApp';

void startApp();
