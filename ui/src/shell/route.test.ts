import { describe, expect, it } from 'vitest';
import { parseViewRoute } from './route';

describe('parseViewRoute', () => {
  it.each([
    ['app://localhost/index.html', { view: 'main' }],
    ['index.html?view=main', { view: 'main' }],
    ['index.html?view=settings', { view: 'main' }],
    ['index.html?view=Notepad', { view: 'main' }],
    ['index.html?view=NOTEPAD&noteId=1', { view: 'main' }],
    ['index.html?view=capture', { view: 'main' }],
    ['index.html?view=capture&sessionId=', { view: 'main' }],
    ['index.html?view=capture&sessionId=s-1', { view: 'capture', sessionId: 's-1' }],
    ['index.html?view=capture&sessionId=a%20b&noteId=n', { view: 'capture', sessionId: 'a b' }],
    ['index.html?view=capture&standby=1', { view: 'capture', sessionId: '', standby: true }],
    ['index.html?view=capture&standby=true', { view: 'main' }],
    ['index.html?view=capture&sessionId=s-2&standby=1', { view: 'capture', sessionId: 's-2' }],
    ['index.html?view=notepad', { view: 'notepad' }],
    ['index.html?view=notepad&noteId=', { view: 'notepad' }],
    ['index.html?view=notepad&noteId=abc&standby=1', { view: 'notepad', noteId: 'abc' }],
    ['index.html?view=notepad&standby=1', { view: 'notepad' }],
    ['index.html?view=tile', { view: 'tile' }],
    ['index.html?view=tile&noteId=n%2F1', { view: 'tile', noteId: 'n/1' }],
    ['?view=tile&noteId=7', { view: 'tile', noteId: '7' }],
    ['view=tile&noteId=7', { view: 'tile', noteId: '7' }],
    ['index.html?view=tile&noteId=7#anchor', { view: 'tile', noteId: '7' }],
  ])('%s', (address, expected) => {
    expect(parseViewRoute(address)).toEqual(expected);
  });

  it('reads the current page address by default', () => {
    window.history.replaceState(null, '', '/index.html?view=tile&noteId=current');
    expect(parseViewRoute()).toEqual({ view: 'tile', noteId: 'current' });
    window.history.replaceState(null, '', '/index.html');
    expect(parseViewRoute()).toEqual({ view: 'main' });
  });

  it('accepts URL objects', () => {
    expect(parseViewRoute(new URL('app://localhost/index.html?view=notepad&noteId=x'))).toEqual({ view: 'notepad', noteId: 'x' });
  });
});
