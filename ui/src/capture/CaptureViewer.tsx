// A saved capture note's picture with its numbered regions: add, move, resize, delete and write
// regions, save them under the revision check, merge edits made meanwhile elsewhere, export HTML.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { getImagesBaseDir, getNote } from '../shell/commands';
import { translateBackendError } from '../shell/errors';
import { listen, toAssetUrl } from '../shell/ipc';
import { loadNoteCapture, saveCaptureRegions } from './api';
import { CaptureRegions } from './CaptureRegions';
import {
  CAPTURE_REGION_LIMIT,
  clampRectToBounds,
  clientToImagePoint,
  newId,
  pngToDataUrl,
  rectFromPoints,
  removeCaptureLink,
  resolveCapturePath,
  snapRectToPixels,
  validateCaptureRegions,
} from './geometry';
import { mergeCaptureRegions } from './merge';
import type { CaptureDocument, CaptureRegion, Point, Rect } from './types';
import './capture.css';

export interface CaptureViewerProps {
  noteId: string;
  imagePath?: string;
  title?: string;
  content?: string;
  bodyFormat?: 'text' | 'markdown';
  renderHtml?: boolean;
  fallback?: ReactNode;
}

type ViewerError = null | { key: string } | { message: string } | { error: unknown };

const slashes = (p: string) => p.replace(/\\/g, '/');

function isConflict(error: unknown): boolean {
  if (typeof error === 'string') return error.includes('captureRevisionConflict');
  return typeof error === 'object' && error !== null && (error as { code?: unknown }).code === 'captureRevisionConflict';
}

export function CaptureViewer({
  noteId,
  imagePath,
  title,
  content,
  bodyFormat = 'text',
  renderHtml = false,
  fallback = null,
}: CaptureViewerProps) {
  const { t } = useTranslation();
  const [document_, setDocument] = useState<CaptureDocument | null>(null);
  const [regions, setRegions] = useState<CaptureRegion[]>([]);
  const [baseDir, setBaseDir] = useState<string | null>(null);
  const [dirty, setDirty] = useState(false);
  const [busy, setBusy] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [remoteChanged, setRemoteChanged] = useState(false);
  const [error, setError] = useState<ViewerError>(null);
  const [status, setStatus] = useState<{ key: string; filePath: string } | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [preview, setPreview] = useState<Rect | null>(null);
  const [openRegionId, setOpenRegionId] = useState<string | null>(null);
  // Regions whose text is being dictated.
  const [dictating, setDictating] = useState<ReadonlySet<string>>(() => new Set());
  const markDictation = useCallback((regionId: string, running: boolean) => {
    setDictating((current) => {
      if (current.has(regionId) === running) return current;
      const next = new Set(current);
      if (running) next.add(regionId);
      else next.delete(regionId);
      return next;
    });
  }, []);

  const generation = useRef(0);
  const saving = useRef(false);
  const latest = useRef({ document: null as CaptureDocument | null, regions: [] as CaptureRegion[], dirty: false });
  latest.current = { document: document_, regions, dirty };
  const gestureRef = useRef<{ start: Point; last: Point; client: Point; pointerId: number } | null>(null);
  const rootRef = useRef<HTMLSpanElement | null>(null);
  const stageRef = useRef<HTMLSpanElement | null>(null);
  const disabled = busy || dictating.size > 0;

  useEffect(() => {
    let alive = true;
    setDocument(null);
    setRegions([]);
    setDirty(false);
    setError(null);
    setStatus(null);
    setRemoteChanged(false);
    setSelecting(false);
    const mine = ++generation.current;
    Promise.all([loadNoteCapture(noteId), getImagesBaseDir()])
      .then(([doc, dir]) => {
        if (!alive) return;
        setBaseDir(dir);
        if (generation.current === mine) {
          setDocument(doc);
          setRegions(doc?.regions ?? []);
        }
      })
      .catch((e) => {
        if (alive) setError({ error: e });
      });
    let unlisten: (() => void) | null = null;
    listen('notes-changed', () => {
      if (!alive || saving.current) return;
      const current = ++generation.current;
      loadNoteCapture(noteId)
        .then((doc) => {
          if (!alive || generation.current !== current || saving.current) return;
          const { document: base, dirty: isDirty } = latest.current;
          if (isDirty) {
            if ((doc?.revision ?? null) !== (base?.revision ?? null)) setRemoteChanged(true);
            return;
          }
          setDocument(doc);
          setRegions(doc?.regions ?? []);
          setRemoteChanged(false);
        })
        .catch((e) => {
          if (alive) setError({ error: e });
        });
    })
      .then((stop) => {
        if (alive) unlisten = stop;
        else stop();
      })
      .catch(() => undefined);
    return () => {
      alive = false;
      generation.current += 1;
      unlisten?.();
    };
  }, [noteId]);

  const edit = useCallback((next: CaptureRegion[]) => {
    setRegions(next);
    setDirty(true);
  }, []);

  const save = async () => {
    const doc = latest.current.document;
    if (!doc || disabled || !latest.current.dirty) return;
    const invalid = validateCaptureRegions(latest.current.regions, doc.image);
    if (invalid) {
      setError({ message: invalid });
      return;
    }
    setBusy(true);
    saving.current = true;
    generation.current += 1;
    setError(null);
    try {
      const saved = await saveCaptureRegions(noteId, doc.revision, latest.current.regions);
      setDocument(saved);
      setRegions(saved.regions);
      setDirty(false);
      setRemoteChanged(false);
    } catch (e) {
      setError({ error: e });
      if (isConflict(e)) setRemoteChanged(true);
    } finally {
      saving.current = false;
      setBusy(false);
    }
  };

  const merge = async () => {
    const doc = latest.current.document;
    if (!doc || disabled) return;
    setBusy(true);
    setError(null);
    try {
      const remote = await loadNoteCapture(noteId);
      if (!remote) {
        setError({ key: 'capture.deletedNote' });
        return;
      }
      const merged = mergeCaptureRegions(doc.regions, latest.current.regions, remote.regions);
      setDocument(remote);
      setRegions(merged);
      setDirty(true);
      setRemoteChanged(false);
    } catch (e) {
      setError({ error: e });
    } finally {
      setBusy(false);
    }
  };

  const pictureUrl = document_ && baseDir !== null ? toAssetUrl(resolveCapturePath(document_.image.path, baseDir)) : null;

  const exportHtml = async () => {
    const doc = latest.current.document;
    if (!doc || baseDir === null || disabled || selecting) return;
    const snapshot = latest.current.regions;
    const invalid = validateCaptureRegions(snapshot, doc.image);
    if (invalid) {
      setError({ message: invalid });
      return;
    }
    setBusy(true);
    setExporting(true);
    setError(null);
    setStatus(null);
    try {
      const { exportCaptureHtml } = await import('./exportHtml');
      await exportCaptureHtml(
        title ?? t('capture.defaultTitle'),
        async () => {
          const { captureHtmlAppearance } = await import('./appearance');
          const [note, bytes, appearance] = await Promise.all([
            title === undefined || content === undefined ? getNote(noteId) : Promise.resolve(null),
            fetch(pictureUrl as string).then(async (response) => {
              if (!response.ok) throw new Error(t('capture.readImageFailed'));
              return new Uint8Array(await response.arrayBuffer());
            }),
            captureHtmlAppearance(rootRef.current as HTMLElement),
          ]);
          const text = content ?? note?.content ?? '';
          return {
            title: title ?? note?.title ?? '',
            body: bodyFormat === 'markdown' ? text : removeCaptureLink(text, doc.image.path),
            bodyFormat,
            renderHtml,
            imagePath: bodyFormat === 'markdown' ? doc.image.path : undefined,
            imageDataUrl: pngToDataUrl(bytes),
            appearance,
            width: doc.image.width,
            height: doc.image.height,
            regions: snapshot,
          };
        },
        (s) => setStatus(s),
      );
    } catch (e) {
      setError(e instanceof Error ? { message: e.message } : { error: e });
    } finally {
      setExporting(false);
      setBusy(false);
    }
  };

  const errorText = !error
    ? ''
    : 'key' in error
      ? t(error.key, { count: CAPTURE_REGION_LIMIT })
      : 'message' in error
        ? error.message
        : translateBackendError(error.error);
  const errorLine = errorText ? (
    <span className="capture-error" role="alert">
      {errorText}
    </span>
  ) : null;

  if (!document_ || (imagePath !== undefined && slashes(imagePath) !== slashes(document_.image.path))) {
    return (
      <>
        {fallback}
        {errorLine}
      </>
    );
  }

  const size = { width: document_.image.width, height: document_.image.height };
  const toPoint = (clientX: number, clientY: number): Point | null => {
    const stage = stageRef.current;
    return stage ? clientToImagePoint({ x: clientX, y: clientY }, stage.getBoundingClientRect(), size) : null;
  };

  return (
    <span className="capture-viewer" ref={rootRef} data-testid="capture-viewer">
      <span className="capture-viewer-toolbar">
        <button
          type="button"
          className={selecting ? 'is-active' : ''}
          aria-pressed={selecting}
          disabled={disabled}
          onClick={() => setSelecting((s) => !s)}
        >
          {selecting ? t('capture.cancelSelection') : t('capture.addRegion')}
        </button>
        <button type="button" className="capture-primary" disabled={!dirty || disabled} onClick={() => void save()}>
          {busy && !exporting ? t('capture.saving') : t('capture.saveRegions')}
        </button>
        {dirty ? <span>{t('capture.unsavedRegions')}</span> : null}
        <button type="button" disabled={disabled || selecting || baseDir === null} onClick={() => void exportHtml()}>
          {exporting ? t('capture.exporting') : t('capture.exportHtml')}
        </button>
      </span>
      {remoteChanged ? (
        <span className="capture-conflict" role="status">
          <span>{t('capture.remoteChanged')}</span>
          <button type="button" disabled={disabled} onClick={() => void merge()}>
            {t('capture.mergeRemote')}
          </button>
        </span>
      ) : null}
      {errorLine}
      {status ? (
        <span className="capture-status" role="status">
          {t(status.key, { filePath: status.filePath })}
        </span>
      ) : null}
      <span className="capture-viewer-stage" ref={stageRef} style={{ aspectRatio: `${size.width} / ${size.height}` }}>
        {pictureUrl ? <img src={pictureUrl} alt={t('capture.imageAlt')} draggable={false} /> : null}
        {selecting ? (
          <span
            className="capture-gesture-layer"
            style={{ display: 'block' }}
            onPointerDown={(event) => {
              if (event.button !== 0 || disabled) return;
              event.preventDefault();
              event.stopPropagation();
              const p = toPoint(event.clientX, event.clientY);
              if (!p) return;
              try {
                event.currentTarget.setPointerCapture(event.pointerId);
              } catch {
                // See the editor.
              }
              gestureRef.current = { start: p, last: p, client: { x: event.clientX, y: event.clientY }, pointerId: event.pointerId };
            }}
            onPointerMove={(event) => {
              const g = gestureRef.current;
              if (!g || g.pointerId !== event.pointerId) return;
              const p = toPoint(event.clientX, event.clientY);
              if (!p) return;
              g.last = p;
              setPreview(rectFromPoints(g.start, p));
            }}
            onPointerUp={(event) => {
              const g = gestureRef.current;
              gestureRef.current = null;
              setPreview(null);
              if (!g || g.pointerId !== event.pointerId) return;
              if (Math.hypot(event.clientX - g.client.x, event.clientY - g.client.y) <= 6) return;
              if (latest.current.regions.length >= CAPTURE_REGION_LIMIT) {
                setError({ key: 'capture.regionLimit' });
                return;
              }
              const r = snapRectToPixels(clampRectToBounds(rectFromPoints(g.start, g.last), { x: 0, y: 0, ...size }));
              if (r.width < 6 || r.height < 6) return;
              const region = { id: newId(), ...r, text: '' };
              edit([...latest.current.regions, region]);
              setOpenRegionId(region.id);
              setSelecting(false);
            }}
            onPointerCancel={() => {
              gestureRef.current = null;
              setPreview(null);
            }}
          >
            {preview ? (
              <span
                className="capture-selection-preview"
                style={{
                  left: `${(preview.x / size.width) * 100}%`,
                  top: `${(preview.y / size.height) * 100}%`,
                  width: `${(preview.width / size.width) * 100}%`,
                  height: `${(preview.height / size.height) * 100}%`,
                }}
              />
            ) : null}
          </span>
        ) : null}
        <CaptureRegions
          regions={regions}
          width={size.width}
          height={size.height}
          onChange={edit}
          interactive={!selecting}
          disabled={busy}
          dictationBusy={dictating.size > 0}
          onBusyChange={markDictation}
          targetScope={`capture-note:${noteId}`}
          openRegionId={openRegionId}
        />
      </span>
    </span>
  );
}

export default CaptureViewer;
