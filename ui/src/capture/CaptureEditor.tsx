// The page of the capture window: shows the session's picture pixel for pixel, lets the user pick
// an area or a window, draw marks and numbered regions, and copy, save or keep the result.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { translateBackendError } from '../shell/errors';
import { closeCurrentWindow, saveDialog, toAssetUrl, writeClipboardImage } from '../shell/ipc';
import { startCaptureTiming } from '../shell/timing';
import { DictationButton } from '../dictation/DictationButton';
import { DictationTarget } from '../dictation/DictationProvider';
import {
  cancelCapture,
  exportCapturePng,
  loadCaptureSession,
  reportCaptureFailed,
  reportCaptureReady,
  saveCaptureNote,
  stageCapturePng,
} from './api';
import { CaptureRegions } from './CaptureRegions';
import {
  CAPTURE_BODY_MAX_LENGTH,
  CAPTURE_REGION_LIMIT,
  clampRectToBounds,
  clientToImagePoint,
  cropRegions,
  fitCaptureScale,
  newId,
  pngToDataUrl,
  rectContainsPoint,
  rectFromPoints,
  snapRectToPixels,
  validateCaptureRegions,
} from './geometry';
import { drawScene, renderCapturePng, type FabricModule, type Mark, type Tool } from './marks';
import type { CaptureRegion, CaptureSessionView, Point, Rect } from './types';
import './capture.css';

interface Annotation {
  crop: Rect;
  marks: Mark[];
  regions: CaptureRegion[];
}
interface History {
  past: Annotation[];
  present: Annotation;
  future: Annotation[];
}
type Message = null | string | { translationKey: string; count?: number } | { error: unknown };

const EMPTY: Annotation = { crop: { x: 0, y: 0, width: 0, height: 0 }, marks: [], regions: [] };
const TOOLS: Tool[] = ['select', 'rectangle', 'ellipse', 'arrow', 'pen', 'text', 'mosaic', 'region'];

function ToolIcon({ tool }: { tool: Tool }) {
  const common = { fill: 'none', stroke: 'currentColor', strokeWidth: 2, strokeLinecap: 'round' as const, strokeLinejoin: 'round' as const };
  const paths: Record<Tool, React.ReactNode> = {
    select: <path {...common} d="M4 8V4h4M16 4h4v4M20 16v4h-4M8 20H4v-4" />,
    rectangle: <rect {...common} x="4" y="6" width="16" height="12" rx="1" />,
    ellipse: <ellipse {...common} cx="12" cy="12" rx="8" ry="6" />,
    arrow: <path {...common} d="M5 19 19 5M10 5h9v9" />,
    pen: <path {...common} d="M4 20c4-1 6-6 9-9l3-3 2 2-3 3c-3 3-8 5-9 9" />,
    text: <path {...common} d="M5 6h14M12 6v13" />,
    mosaic: <path {...common} d="M4 4h6v6H4zM14 14h6v6h-6zM14 4h6v6h-6zM4 14h6v6H4z" />,
    region: <path {...common} d="M4 4h16v12H9l-5 4z" />,
  };
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true">
      {paths[tool]}
    </svg>
  );
}

function UndoIcon() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true">
      <path fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" d="M9 14 4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3" />
    </svg>
  );
}

export function CaptureEditor({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation();
  const [session, setSession] = useState<CaptureSessionView | null>(null);
  const [history, setHistory] = useState<History>({ past: [], present: EMPTY, future: [] });
  const [tool, setTool] = useState<Tool>('select');
  const [colour, setColour] = useState('#ef4444');
  const [lineWidth, setLineWidth] = useState(3);
  const [scale, setScale] = useState<number | null>(null);
  const [rendered, setRendered] = useState(false);
  const [hoverWindow, setHoverWindow] = useState<Rect | null>(null);
  const [dragRect, setDragRect] = useState<Rect | null>(null);
  const [previewMark, setPreviewMark] = useState<Mark | null>(null);
  const [textEntry, setTextEntry] = useState<{ id: string; at: Point; text: string } | null>(null);
  const [openRegionId, setOpenRegionId] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [body, setBody] = useState('');
  const [busy, setBusy] = useState(false);
  // Fields with a dictation running: "title-target", "body-target", "text-target", "body-button"
  // and region ids.
  const [dictationBusy, setDictationBusy] = useState<ReadonlySet<string>>(() => new Set());
  const [message, setMessage] = useState<Message>(null);
  const [success, setSuccess] = useState<{ key: string; filePath?: string } | null>(null);

  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const viewportRef = useRef<HTMLDivElement | null>(null);
  const stageRef = useRef<HTMLDivElement | null>(null);
  const fabricRef = useRef<FabricModule | null>(null);
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const canvasObject = useRef<any>(null);
  const pictureRef = useRef<HTMLImageElement | null>(null);
  const gesture = useRef<{ start: Point; startClient: Point; last: Point; points: Point[]; dragging: boolean; pointerId: number } | null>(null);
  const frame = useRef<number | null>(null);
  const readyReported = useRef(false);
  // The loader reads texts through a ref: a language switch must not reload the session.
  const tRef = useRef(t);
  tRef.current = t;
  const endReadyTiming = useRef<() => void>(() => {});

  const annotation = history.present;
  const hasCrop = annotation.crop.width > 0 && annotation.crop.height > 0;
  const effectiveTool: Tool = hasCrop ? tool : 'select';
  const selecting = effectiveTool === 'select';
  const blocked = busy || dictationBusy.size > 0;
  // A field stays usable while the dictation is its own, so that the dictation can finish into it.
  const fieldDisabled = (key: string) => busy || [...dictationBusy].some((other) => other !== key);
  const markDictation = useCallback((key: string, running: boolean) => {
    setDictationBusy((current) => {
      if (current.has(key) === running) return current;
      const next = new Set(current);
      if (running) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);
  const titleBusy = useCallback((running: boolean) => markDictation('title-target', running), [markDictation]);
  const bodyBusy = useCallback((running: boolean) => markDictation('body-target', running), [markDictation]);
  const textBusy = useCallback((running: boolean) => markDictation('text-target', running), [markDictation]);
  const buttonBusy = useCallback((running: boolean) => markDictation('body-button', running), [markDictation]);
  const E = scale ?? 1;

  const push = useCallback((change: (current: Annotation) => Annotation) => {
    setHistory((h) => {
      const next = change(h.present);
      if (next === h.present) return h;
      return { past: [...h.past.slice(-49), h.present], present: next, future: [] };
    });
  }, []);
  const undo = useCallback(() => {
    setHistory((h) => (h.past.length === 0 ? h : { past: h.past.slice(0, -1), present: h.past[h.past.length - 1], future: [h.present, ...h.future] }));
  }, []);
  const redo = useCallback(() => {
    setHistory((h) => (h.future.length === 0 ? h : { past: [...h.past, h.present], present: h.future[0], future: h.future.slice(1) }));
  }, []);

  const reportLoadFailure = useCallback(
    async (error: unknown) => {
      const text = translateBackendError(error);
      setMessage(text);
      try {
        await reportCaptureFailed(sessionId, text);
      } catch (reportError) {
        console.error('无法报告截图启动失败', reportError);
        try {
          await cancelCapture(sessionId);
        } catch (cleanupError) {
          console.error('无法清理截图会话', cleanupError);
        }
      }
    },
    [sessionId],
  );

  // Loading: session and picture, with the drawing library in parallel.
  useEffect(() => {
    let cancelled = false;
    endReadyTiming.current = startCaptureTiming('editor_to_ready');
    readyReported.current = false;
    setRendered(false);
    setScale(null);
    setSession(null);
    (async () => {
      const endSession = startCaptureTiming('session');
      const endFabric = startCaptureTiming('fabric_module');
      const [view, picture, fabric] = await Promise.all([
        loadCaptureSession(sessionId).then(async (view) => {
          endSession();
          const endDecode = startCaptureTiming('image_decode');
          const image = new Image();
          image.crossOrigin = 'anonymous';
          image.src = toAssetUrl(view.imagePath);
          await image.decode();
          endDecode();
          if (image.naturalWidth !== view.width || image.naturalHeight !== view.height)
            throw new Error(tRef.current('capture.pixelMismatch'));
          return [view, image] as const;
        }),
        import('fabric').then((module) => {
          endFabric();
          return module;
        }),
      ]).then(([[v, p], f]) => [v, p, f] as const);
      if (cancelled) return;
      const element = canvasRef.current;
      if (!element) throw new Error(tRef.current('capture.renderFailed'));
      canvasObject.current?.dispose?.();
      canvasObject.current = new fabric.StaticCanvas(element, {
        width: view.width,
        height: view.height,
        enableRetinaScaling: false,
        renderOnAddRemove: false,
      });
      fabricRef.current = fabric;
      pictureRef.current = picture;
      setHistory({ past: [], present: EMPTY, future: [] });
      setSession(view);
    })().catch((error) => {
      if (!cancelled) void reportLoadFailure(error);
    });
    return () => {
      cancelled = true;
    };
  }, [sessionId, reportLoadFailure]);

  useEffect(
    () => () => {
      void canvasObject.current?.dispose?.();
      canvasObject.current = null;
    },
    [],
  );

  // Display scale: one picture pixel on one device pixel, or not ready.
  useEffect(() => {
    if (!session) return;
    const compute = () => {
      const viewport = viewportRef.current;
      if (!viewport) return;
      setScale(fitCaptureScale({ width: viewport.clientWidth, height: viewport.clientHeight }, session, window.devicePixelRatio));
    };
    compute();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(compute) : null;
    if (observer && viewportRef.current) observer.observe(viewportRef.current);
    window.addEventListener('resize', compute);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', compute);
    };
  }, [session]);

  // Rendering.
  useEffect(() => {
    const fabric = fabricRef.current;
    const canvas = canvasObject.current;
    const picture = pictureRef.current;
    if (!session || scale === null || !fabric || !canvas || !picture) return;
    try {
      canvas.setDimensions({ width: `${session.width * scale}px`, height: `${session.height * scale}px` }, { cssOnly: true });
      drawScene(fabric, canvas, picture, previewMark ? [...annotation.marks, previewMark] : annotation.marks);
      setRendered(true);
    } catch (error) {
      void reportLoadFailure(error);
    }
  }, [session, scale, annotation.marks, previewMark, reportLoadFailure]);

  // Readiness: once painted at the right size, the core shows the window.
  useEffect(() => {
    if (!rendered || scale === null || !session || readyReported.current) return;
    const stage = stageRef.current;
    if (!stage) return;
    const box = stage.getBoundingClientRect();
    if (Math.abs(box.width - session.width * scale) > 1 || Math.abs(box.height - session.height * scale) > 1) return;
    readyReported.current = true;
    let done = false;
    let frames = 0;
    let raf = 0;
    const fire = () => {
      if (done) return;
      done = true;
      cancelAnimationFrame(raf);
      clearTimeout(timer);
      endReadyTiming.current();
      reportCaptureReady(sessionId).catch((error) => void reportLoadFailure(error));
    };
    const tick = () => {
      frames += 1;
      if (frames >= 2) fire();
      else raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    const timer = setTimeout(fire, 80);
  }, [rendered, scale, session, sessionId, reportLoadFailure]);

  const cancel = useCallback(async () => {
    if (blocked) return;
    setBusy(true);
    setMessage(null);
    try {
      await cancelCapture(sessionId);
      await closeCurrentWindow();
    } catch (error) {
      setMessage({ error });
      setBusy(false);
    }
  }, [blocked, sessionId]);

  // Keyboard shortcuts outside fields.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && (target.closest('input, textarea, [contenteditable="true"]') || target.isContentEditable)) return;
      if (blocked) return;
      const mod = event.ctrlKey || event.metaKey;
      const key = event.key.toLowerCase();
      if (mod && key === 'z') {
        event.preventDefault();
        if (event.shiftKey) redo();
        else undo();
      } else if (mod && key === 'y') {
        event.preventDefault();
        redo();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        void cancel();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [blocked, cancel, undo, redo]);

  const pointFrom = (clientX: number, clientY: number): Point | null => {
    const stage = stageRef.current;
    if (!stage || !session) return null;
    return clientToImagePoint({ x: clientX, y: clientY }, stage.getBoundingClientRect(), session);
  };

  const whole: Rect = session ? { x: 0, y: 0, width: session.width, height: session.height } : EMPTY.crop;
  const clampToCrop = (p: Point): Point => ({
    x: Math.min(Math.max(p.x, annotation.crop.x), annotation.crop.x + annotation.crop.width),
    y: Math.min(Math.max(p.y, annotation.crop.y), annotation.crop.y + annotation.crop.height),
  });

  const schedule = (work: () => void) => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      work();
    });
  };
  const endFeedback = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    setDragRect(null);
    setPreviewMark(null);
  };

  const candidateAt = (p: Point) => session?.windows.find((w) => rectContainsPoint(w, p)) ?? null;

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || blocked || !rendered || textEntry || !session) return;
    const p = pointFrom(event.clientX, event.clientY);
    if (!p) return;
    if (!selecting) {
      if (!rectContainsPoint(annotation.crop, p)) return;
      if (effectiveTool === 'text') {
        setTextEntry({ id: newId(), at: p, text: '' });
        return;
      }
    }
    setHoverWindow(null);
    gesture.current = { start: p, startClient: { x: event.clientX, y: event.clientY }, last: p, points: [p], dragging: false, pointerId: event.pointerId };
    if (selecting) setDragRect({ x: p.x, y: p.y, width: 0, height: 0 });
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Capture is a convenience; the gesture works without it.
    }
  };

  const onPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g) {
      if (selecting && session && !blocked) {
        const p = pointFrom(event.clientX, event.clientY);
        const hit = p ? candidateAt(p) : null;
        setHoverWindow((current) => (current === hit ? current : hit));
      }
      return;
    }
    if (g.pointerId !== event.pointerId) return;
    if (Math.hypot(event.clientX - g.startClient.x, event.clientY - g.startClient.y) > 6) g.dragging = true;
    const raw = pointFrom(event.clientX, event.clientY);
    if (!raw) return;
    const p = selecting ? raw : clampToCrop(raw);
    g.last = p;
    if (effectiveTool === 'pen') g.points.push(p);
    schedule(() => {
      if (selecting || effectiveTool === 'region') setDragRect(rectFromPoints(g.start, p));
      else if (effectiveTool === 'pen') setPreviewMark({ id: 'preview', kind: 'pen', rect: rectFromPoints(g.start, p), points: [...g.points], color: colour, lineWidth });
      else if (g.dragging)
        setPreviewMark({
          id: 'preview',
          kind: effectiveTool as Mark['kind'],
          rect: clampRectToBounds(rectFromPoints(g.start, p), whole),
          points: [g.start, p],
          color: colour,
          lineWidth,
        });
    });
  };

  const onPointerUp = (event: React.PointerEvent<HTMLDivElement>) => {
    const g = gesture.current;
    if (!g || g.pointerId !== event.pointerId) return;
    gesture.current = null;
    endFeedback();
    if (!session) return;
    if (selecting) {
      const chosen = g.dragging ? rectFromPoints(g.start, g.last) : candidateAt(g.start);
      if (chosen && chosen.width >= 1 && chosen.height >= 1) {
        const crop = snapRectToPixels(clampRectToBounds(chosen, whole));
        push((a) => ({ ...a, crop }));
        // Every new selection starts drawing rectangles, whatever tool was chosen before it.
        setTool('rectangle');
      }
      setHoverWindow(null);
      return;
    }
    if (effectiveTool === 'region') {
      // The limit first: a plain click at the limit says why nothing more can be marked.
      if (annotation.regions.length >= CAPTURE_REGION_LIMIT) {
        setMessage({ translationKey: 'capture.regionLimit', count: CAPTURE_REGION_LIMIT });
        return;
      }
      if (!g.dragging) return;
      const r = snapRectToPixels(clampRectToBounds(rectFromPoints(g.start, g.last), annotation.crop));
      if (r.width < 6 || r.height < 6) return;
      const region: CaptureRegion = { id: newId(), ...r, text: '' };
      push((a) => ({ ...a, regions: [...a.regions, region] }));
      setOpenRegionId(region.id);
      return;
    }
    if (effectiveTool === 'pen') {
      const mark: Mark = { id: newId(), kind: 'pen', rect: clampRectToBounds(rectFromPoints(g.start, g.last), whole), points: g.points, color: colour, lineWidth };
      push((a) => ({ ...a, marks: [...a.marks, mark] }));
      return;
    }
    if (!g.dragging) return;
    const mark: Mark = {
      id: newId(),
      kind: effectiveTool as Mark['kind'],
      rect: clampRectToBounds(rectFromPoints(g.start, g.last), whole),
      points: [g.start, g.last],
      color: colour,
      lineWidth,
    };
    push((a) => ({ ...a, marks: [...a.marks, mark] }));
  };

  const finishText = () => {
    if (!textEntry || blocked) return;
    if (textEntry.text.trim() !== '') {
      const mark: Mark = { id: textEntry.id, kind: 'text', rect: { x: textEntry.at.x, y: textEntry.at.y, width: 1, height: 1 }, points: [textEntry.at], color: colour, lineWidth, text: textEntry.text };
      push((a) => ({ ...a, marks: [...a.marks, mark] }));
    }
    setTextEntry(null);
  };

  const outputReady = !blocked && rendered && !selecting && hasCrop && fabricRef.current && pictureRef.current;

  const runOutput = async (kind: 'copy' | 'png' | 'html' | 'note') => {
    if (!outputReady || !session) return;
    if (textEntry) {
      setMessage({ translationKey: 'capture.finishTextFirst' });
      return;
    }
    const crop = snapRectToPixels(annotation.crop);
    const regions = cropRegions(annotation.regions, crop);
    if (kind === 'html' || kind === 'note') {
      const invalid = validateCaptureRegions(regions, crop);
      if (invalid) {
        setMessage(invalid);
        return;
      }
    }
    setBusy(true);
    setMessage(null);
    setSuccess(null);
    const fabric = fabricRef.current as FabricModule;
    const picture = pictureRef.current as HTMLImageElement;
    const render = () => renderCapturePng(fabric, picture, annotation.marks, crop, t('capture.renderFailed'));
    try {
      if (kind === 'html') {
        const { exportCaptureHtml } = await import('./exportHtml');
        const trimmed = title.trim();
        await exportCaptureHtml(
          trimmed,
          async () => {
            const { captureHtmlAppearance } = await import('./appearance');
            const stage = stageRef.current as HTMLElement;
            const [png, appearance] = await Promise.all([render(), captureHtmlAppearance(stage, crop.width * E)]);
            return { title: trimmed, body, width: crop.width, height: crop.height, regions, imageDataUrl: pngToDataUrl(png), appearance };
          },
          (status) => setSuccess(status),
        );
        return;
      }
      let path: string | null = null;
      if (kind === 'png') {
        path = await saveDialog({ defaultPath: t('capture.pngFilename'), filters: [{ name: 'PNG', extensions: ['png'] }] });
        if (!path) return;
      }
      const png = await render();
      if (kind === 'copy') {
        await writeClipboardImage(png);
        setSuccess({ key: 'capture.copiedImage' });
      } else if (kind === 'png') {
        await stageCapturePng(sessionId, png);
        await exportCapturePng(sessionId, path as string);
        setSuccess({ key: 'capture.savedPng', filePath: path as string });
      } else {
        await stageCapturePng(sessionId, png);
        await saveCaptureNote(sessionId, title.trim(), body, regions);
        await closeCurrentWindow();
      }
    } catch (error) {
      setMessage(error instanceof Error ? error.message : { error });
    } finally {
      setBusy(false);
    }
  };

  const outlined = dragRect ?? (selecting ? hoverWindow : null);
  const statusText = useMemo(() => {
    if (message) {
      if (typeof message === 'string') return message;
      if ('translationKey' in message) return t(message.translationKey, { count: message.count });
      return translateBackendError(message.error);
    }
    if (success) return t(success.key, { filePath: success.filePath });
    if (!rendered) return '';
    const rect = outlined ?? (hasCrop ? annotation.crop : null);
    return rect ? `${Math.round(rect.width)} × ${Math.round(rect.height)}` : '';
  }, [message, success, rendered, outlined, hasCrop, annotation.crop, t]);

  const stageWidth = (session?.width ?? 0) * E;
  const stageHeight = (session?.height ?? 0) * E;
  const px = (r: Rect) => ({ left: r.x * E, top: r.y * E, width: r.width * E, height: r.height * E });
  const crop = annotation.crop;

  return (
    <div className={`capture-editor${selecting ? ' is-selecting' : ''}`} data-testid="capture-editor">
      {selecting ? (
        <div className="capture-selection-help" role="note">
          <span>{t('capture.selectionHelp')}</span>
          <button type="button" className="capture-quiet" style={{ color: '#fff' }} onClick={() => void cancel()} disabled={blocked}>
            {t('common.cancel')}
          </button>
        </div>
      ) : (
        <div className="capture-toolbar" role="toolbar" aria-label={t('capture.tools')}>
          <div className="capture-toolbar-group" role="group" aria-label={t('capture.drawingTools')}>
            {TOOLS.map((name) => (
              <button
                key={name}
                type="button"
                className={`capture-tool${tool === name ? ' is-active' : ''}`}
                aria-pressed={tool === name}
                aria-label={t(`capture.tool.${name}`)}
                title={t(`capture.tool.${name}`)}
                disabled={blocked || !rendered}
                data-tool={name}
                onClick={() => {
                  setTool(name);
                  setHoverWindow(null);
                }}
              >
                <ToolIcon tool={name} />
                <span className="capture-tool-label">{t(`capture.tool.${name}`)}</span>
              </button>
            ))}
          </div>
          <span className="capture-toolbar-divider" />
          <div className="capture-toolbar-group" role="group" aria-label={t('capture.style')}>
            <input type="color" aria-label={t('capture.color')} value={colour} disabled={blocked} onChange={(e) => setColour(e.target.value)} />
            <label className="capture-body-field" style={{ flexDirection: 'row', alignItems: 'center' }}>
              <span>{t('capture.thickness')}</span>
              <input
                type="range"
                min={1}
                max={12}
                aria-label={t('capture.lineWidth')}
                value={lineWidth}
                disabled={blocked}
                onChange={(e) => setLineWidth(Number(e.target.value))}
              />
            </label>
          </div>
          <span className="capture-toolbar-divider" />
          <div className="capture-toolbar-group" role="group" aria-label={t('capture.history')}>
            <button type="button" className="capture-icon-btn" aria-label={t('capture.undo')} title={t('capture.undoHint')} disabled={blocked || history.past.length === 0} onClick={undo}>
              <UndoIcon />
            </button>
            <button type="button" className="capture-icon-btn capture-flip" aria-label={t('capture.redo')} title={t('capture.redoHint')} disabled={blocked || history.future.length === 0} onClick={redo}>
              <UndoIcon />
            </button>
          </div>
          <span className="capture-toolbar-divider" />
          <div className="capture-toolbar-group capture-toolbar-output" role="group" aria-label={t('capture.output')}>
            <button type="button" className="capture-quiet" disabled={!outputReady} onClick={() => void runOutput('copy')}>
              {t('markdown.copy')}
            </button>
            <button type="button" className="capture-quiet" disabled={!outputReady} onClick={() => void runOutput('png')} data-testid="capture-save-png">
              {t('capture.savePng')}
            </button>
            <button type="button" className="capture-quiet" disabled={!outputReady} onClick={() => void runOutput('html')} data-testid="capture-export-html">
              {t('capture.exportHtml')}
            </button>
            <button type="button" className="capture-quiet" disabled={blocked} onClick={() => void cancel()}>
              {t('common.cancel')}
            </button>
            <button type="button" className="capture-primary" disabled={!outputReady} onClick={() => void runOutput('note')} data-testid="capture-save-note">
              {t('capture.saveNote')}
            </button>
          </div>
        </div>
      )}
      <div className="capture-editor-viewport" ref={viewportRef}>
        <div className="capture-stage" ref={stageRef} style={{ width: stageWidth, height: stageHeight }}>
          <canvas ref={canvasRef} />
          <div
            className="capture-gesture-layer"
            data-testid="capture-gesture-layer"
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={() => {
              gesture.current = null;
              endFeedback();
            }}
            onContextMenu={(event) => {
              event.preventDefault();
              if (selecting) void cancel();
            }}
          />
          {rendered && hasCrop ? (
            <>
              <div className="capture-crop-shade" style={{ left: 0, top: 0, width: stageWidth, height: crop.y * E }} />
              <div className="capture-crop-shade" style={{ left: 0, top: (crop.y + crop.height) * E, width: stageWidth, height: Math.max(0, stageHeight - (crop.y + crop.height) * E) }} />
              <div className="capture-crop-shade" style={{ left: 0, top: crop.y * E, width: crop.x * E, height: crop.height * E }} />
              <div className="capture-crop-shade" style={{ left: (crop.x + crop.width) * E, top: crop.y * E, width: Math.max(0, stageWidth - (crop.x + crop.width) * E), height: crop.height * E }} />
              {!selecting ? <div className="capture-crop-border" style={px(crop)} /> : null}
            </>
          ) : null}
          {rendered && outlined ? (
            <div className={dragRect ? 'capture-selection-preview' : 'capture-crop-border'} data-testid="capture-outline" style={px(outlined)} />
          ) : null}
          {!selecting && session ? (
            <CaptureRegions
              regions={annotation.regions}
              width={session.width}
              height={session.height}
              interactive={effectiveTool === 'region'}
              disabled={busy}
              dictationBusy={dictationBusy.size > 0}
              onBusyChange={markDictation}
              targetScope={`capture:${sessionId}`}
              bounds={crop}
              openRegionId={openRegionId}
              onChange={(regions) => push((a) => ({ ...a, regions }))}
            />
          ) : null}
          {textEntry && session ? (
            <div
              className="capture-text-entry"
              style={{
                left: Math.min(textEntry.at.x * E, Math.max(0, session.width * E - 280)),
                top: Math.min(textEntry.at.y * E, Math.max(0, session.height * E - 160)),
              }}
            >
              <DictationTarget
                targetKey={`capture:${sessionId}:text:${textEntry.id}`}
                value={textEntry.text}
                onChange={(text) => setTextEntry((entry) => (entry && entry.id === textEntry.id ? { ...entry, text } : entry))}
                disabled={fieldDisabled('text-target')}
                onBusyChange={textBusy}
              >
                <textarea
                  aria-label={t('capture.screenshotText')}
                  maxLength={10_000}
                  autoFocus
                  value={textEntry.text}
                  disabled={fieldDisabled('text-target')}
                  onChange={(e) => setTextEntry({ ...textEntry, text: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                      e.preventDefault();
                      finishText();
                    } else if (e.key === 'Escape') {
                      e.preventDefault();
                      e.stopPropagation();
                      setTextEntry(null);
                    }
                  }}
                />
              </DictationTarget>
              <div className="capture-text-entry-actions">
                <button type="button" className="capture-quiet" disabled={blocked} onClick={() => setTextEntry(null)}>
                  {t('common.cancel')}
                </button>
                <button type="button" className="capture-primary" disabled={blocked} onClick={finishText}>
                  {t('capture.finishText')}
                </button>
              </div>
            </div>
          ) : null}
        </div>
      </div>
      {!selecting ? (
        <div className="capture-body-editor">
          <label className="capture-body-field">
            <span>{t('capture.noteTitle')}</span>
            <DictationTarget
              targetKey={`capture:${sessionId}:title`}
              value={title}
              onChange={setTitle}
              disabled={fieldDisabled('title-target')}
              onBusyChange={titleBusy}
            >
              <input
                aria-label={t('capture.noteTitle')}
                placeholder={t('capture.titlePlaceholder')}
                maxLength={200}
                value={title}
                disabled={fieldDisabled('title-target')}
                data-capture-export-title=""
                onChange={(e) => setTitle(e.target.value)}
              />
            </DictationTarget>
          </label>
          <div className="capture-body-field">
            <label className="capture-body-field" htmlFor="capture-body">
              <span>{t('capture.body')}</span>
              <DictationTarget
                targetKey={`capture:${sessionId}:body`}
                value={body}
                onChange={setBody}
                disabled={fieldDisabled('body-target')}
                onBusyChange={bodyBusy}
              >
                <textarea
                  id="capture-body"
                  rows={2}
                  placeholder={t('capture.bodyPlaceholder')}
                  maxLength={CAPTURE_BODY_MAX_LENGTH}
                  value={body}
                  disabled={fieldDisabled('body-target')}
                  data-capture-export-body=""
                  onChange={(e) => setBody(e.target.value)}
                />
              </DictationTarget>
            </label>
            <DictationButton value={body} onChange={setBody} disabled={fieldDisabled('body-button')} onBusyChange={buttonBusy} />
          </div>
        </div>
      ) : null}
      <div className="capture-status" role="status" aria-live="polite" hidden={statusText === ''}>
        {statusText}
      </div>
    </div>
  );
}

export default CaptureEditor;
