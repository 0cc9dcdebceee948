export { DEFAULT_TILE_COLOR, normalizeTileColor } from '../note-windows/tileColor';
