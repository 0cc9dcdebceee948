// Note commands that the shell's wrappers do not cover yet.
import { invokeRaw, type RawBody } from '../shell/ipc';

/** Stores image bytes in the note's attachment folder; answers "images/<id>/<file>". */
export const saveNoteImage = (noteId: string, bytes: RawBody, extension: string) =>
  invokeRaw<string>('images_save', bytes, { 'x-note-id': noteId, 'x-image-ext': extension });

