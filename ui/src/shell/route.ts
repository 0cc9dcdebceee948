export type ViewRoute =
  | { view: 'main' }
  | { view: 'notepad'; noteId?: string }
  | { view: 'tile'; noteId?: string }
  // A standby capture window (standby, no session yet) waits loaded and hidden for its first session.
  | { view: 'capture'; sessionId: string; standby?: true };

// Accepts a whole address, a query text with or without "?", or nothing (the current page).
export function parseViewRoute(address?: string | URL | Location): ViewRoute {
  const params = queryOf(address);
  const view = params.get('view');
  const noteId = params.get('noteId');
  const sessionId = params.get('sessionId');
  if (view === 'capture' && sessionId) return { view: 'capture', sessionId };
  if (view === 'capture' && params.get('standby') === '1') return { view: 'capture', sessionId: '', standby: true };
  if (view === 'notepad' || view === 'tile') {
    return noteId ? { view, noteId } : { view };
  }
  return { view: 'main' };
}

function queryOf(address?: string | URL | Location): URLSearchParams {
  if (address === undefined) {
    return new URLSearchParams(typeof window === 'undefined' ? '' : window.location.search);
  }
  if (typeof address !== 'string') return new URLSearchParams(address.search);
  const queryStart = address.indexOf('?');
  if (queryStart >= 0) {
    const hash = address.indexOf('#', queryStart);
    return new URLSearchParams(address.slice(queryStart + 1, hash >= 0 ? hash : undefined));
  }
  // A bare query text without "?" ("view=tile&noteId=1"), or an address without any query.
  return new URLSearchParams(address.includes('=') && !address.includes('/') ? address : '');
}
