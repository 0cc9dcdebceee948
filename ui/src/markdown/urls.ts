const allowedScheme = /^(https?|ircs?|mailto|xmpp)$/i;

/**
 * The URL check every `href` and `src` passes before rendering: relative URLs and the safe schemes
 * stay, anything else (javascript:, file:, data:, a Windows drive path) becomes empty.
 */
export function previewUrlTransform(url: string): string {
  const value = url ?? '';
  const colon = value.indexOf(':');
  const question = value.indexOf('?');
  const hash = value.indexOf('#');
  const slash = value.indexOf('/');
  if (
    colon === -1 ||
    (slash !== -1 && colon > slash) ||
    (question !== -1 && colon > question) ||
    (hash !== -1 && colon > hash) ||
    allowedScheme.test(value.slice(0, colon))
  ) {
    return value;
  }
  return '';
}

export type LinkAction =
  | { kind: 'external'; url: string }
  | { kind: 'anchor'; id: string }
  | { kind: 'none' };

/** What a click on a rendered link does; the web view itself never navigates. */
export function linkAction(href: string | null | undefined): LinkAction {
  const target = href ?? '';
  if (/^https?:\/\//i.test(target)) return { kind: 'external', url: target };
  if (target.startsWith('#')) {
    let id = target.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // A malformed escape is looked up as written.
    }
    return { kind: 'anchor', id };
  }
  return { kind: 'none' };
}

// The Markdown parser percent-encodes a backslash in a link target, so both spellings count.
const toSlashes = (source: string) => source.replace(/\\|%5c/gi, '/');

function decodePath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

/** Attachment links ("images/<id>/<file>") are served from the data folder through the asset scheme. */
export function resolvePreviewImageSrc(
  source: string | null | undefined,
  imageBaseDir: string | null | undefined,
  toAssetUrl: (path: string) => string,
): string {
  if (!source) return '';
  const slashed = toSlashes(source);
  if (imageBaseDir && slashed.startsWith('images/')) {
    return toAssetUrl(`${imageBaseDir}/${decodePath(slashed)}`);
  }
  return source;
}

const capturePicture = /^images\/([A-Za-z0-9_-]+)\/capture\.png$/;

export function captureNoteIdFromPath(source: string | null | undefined): string | null {
  if (!source) return null;
  const match = capturePicture.exec(toSlashes(source));
  return match ? match[1] : null;
}

export function isCaptureExportImage(source: string | null | undefined, imagePath: string): boolean {
  return toSlashes(source ?? '') === toSlashes(imagePath);
}
