import { NotePad } from './NotePad';

/**
 * The page of a pinned-note window: the note page itself, started as a tile on the window's note.
 * A tile and a pad are two faces of one page, so the tile can turn into a pad and back in place.
 */
export function TileShowcase({ noteId }: { noteId?: string }) {
  return <NotePad initialNoteId={noteId} initialSurfaceMode="tile" />;
}

export default TileShowcase;
