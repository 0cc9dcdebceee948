import './shell/entryMark';
import { startApp } from './shell/startApp';

void startApp();
