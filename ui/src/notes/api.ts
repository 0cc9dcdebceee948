// Note commands that the shell's wrappers do not cover yet.
import { translateBackendError } from '../shell/errors';
import { sharedT } from '../shell/i18n';
import { invokeRaw, type RawBody } from '../shell/ipc';

/** Stores image bytes in the note's attachment folder; answers "images/<id>/<file>". */
export const saveNoteImage = (noteId: string, bytes: RawBody, extension: string) =>
  invokeRaw<string>('images_save', bytes, { 'x-note-id': noteId, 'x-image-ext': extension });


/** Codes of a picture the store refused for what it is: the user is told why, not only that it failed. */
const REFUSED_PICTURE_CODES = new Set(['invalidImage', 'unsupportedImageFormat']);

/** The toast for a picture that could not be stored. */
export function imageSaveFailureText(error: unknown): string {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  if (typeof code === 'string' && REFUSED_PICTURE_CODES.has(code)) return translateBackendError(error);
  return sharedT()('errors.imagePasteFailed', { defaultValue: '图片粘贴失败' });
}
