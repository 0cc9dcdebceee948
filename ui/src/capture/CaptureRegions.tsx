// The numbered annotation regions over a capture picture, with their text popups. Shared by the
// capture editor and the capture viewer; all geometry is in picture pixels.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { DictationTarget } from '../dictation/DictationProvider';
import {
  CAPTURE_REGION_TEXT_MAX,
  clampPopupPosition,
  clampRectToBounds,
  createPressGesture,
  resizeRectFromCorner,
  type Corner,
  type PressGesture,
} from './geometry';
import type { CaptureRegion, Point, Rect } from './types';
import './capture.css';

export interface CaptureRegionsProps {
  regions: CaptureRegion[];
  width: number;
  height: number;
  onChange: (regions: CaptureRegion[]) => void;
  disabled?: boolean;
  interactive?: boolean;
  openRegionId?: string | null;
  bounds?: Rect;
  onBusyChange?: (regionId: string, busy: boolean) => void;
  dictationBusy?: boolean;
  targetScope?: string;
}

const CORNERS: Corner[] = ['nw', 'ne', 'sw', 'se'];

interface CornerDrag {
  pointerId: number;
  corner: Corner;
  start: Point;
  region: CaptureRegion;
  overlay: DOMRect;
}

interface PressState {
  pointerId: number;
  gesture: PressGesture;
  start: Point;
  region: CaptureRegion;
  overlay: DOMRect;
}

export function CaptureRegions({
  regions,
  width,
  height,
  onChange,
  disabled = false,
  interactive = true,
  openRegionId,
  bounds,
  onBusyChange,
  dictationBusy = false,
  targetScope,
}: CaptureRegionsProps) {
  const { t } = useTranslation();
  const generatedScope = useId();
  const scope = targetScope ?? generatedScope;
  const overlayRef = useRef<HTMLSpanElement | null>(null);
  const [open, setOpen] = useState<string[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const press = useRef<PressState | null>(null);
  const cornerDrag = useRef<CornerDrag | null>(null);
  const regionsRef = useRef(regions);
  regionsRef.current = regions;
  const area: Rect = bounds ?? { x: 0, y: 0, width, height };
  const areaRef = useRef(area);
  areaRef.current = area;

  const dropGestures = useCallback(() => {
    press.current?.gesture.cancel();
    press.current = null;
    cornerDrag.current = null;
  }, []);

  useEffect(() => {
    if (openRegionId) {
      setOpen((current) => (current.includes(openRegionId) ? current : [...current, openRegionId]));
      setActive(openRegionId);
    }
  }, [openRegionId]);

  useEffect(() => {
    dropGestures();
  }, [scope, width, height, disabled, dictationBusy, interactive, dropGestures]);

  useEffect(() => () => dropGestures(), [dropGestures]);

  // Popups of regions that went away (undo, a reload) close with them.
  useEffect(() => {
    setOpen((current) => {
      const next = current.filter((id) => regions.some((r) => r.id === id));
      return next.length === current.length ? current : next;
    });
  }, [regions]);

  const update = useCallback(
    (id: string, changes: Partial<CaptureRegion>) => {
      const list = regionsRef.current;
      const next = list.map((region) => {
        if (region.id !== id) return region;
        const merged = { ...region, ...changes };
        if (![merged.x, merged.y, merged.width, merged.height].every(Number.isFinite)) return region;
        const rounded = {
          x: Math.round(merged.x),
          y: Math.round(merged.y),
          width: Math.round(merged.width),
          height: Math.round(merged.height),
        };
        return { ...merged, ...clampRectToBounds(rounded, areaRef.current) };
      });
      onChange(next);
    },
    [onChange],
  );

  const remove = useCallback(
    (id: string) => {
      if (disabled || dictationBusy) return;
      dropGestures();
      onChange(regionsRef.current.filter((r) => r.id !== id));
      setOpen((current) => current.filter((x) => x !== id));
      setActive((current) => (current === id ? null : current));
    },
    [disabled, dictationBusy, dropGestures, onChange],
  );

  const openPopup = useCallback((id: string) => {
    setActive(id);
    setOpen((current) => (current.includes(id) ? current : [...current, id]));
  }, []);

  const closePopup = useCallback(
    (id: string) => {
      onBusyChange?.(id, false);
      setOpen((current) => current.filter((x) => x !== id));
    },
    [onBusyChange],
  );

  const toPicture = (dx: number, dy: number, overlay: DOMRect): Point => ({
    x: overlay.width > 0 ? (dx * width) / overlay.width : 0,
    y: overlay.height > 0 ? (dy * height) / overlay.height : 0,
  });

  const handlesOff = disabled || dictationBusy || !interactive;

  return (
    <span className="capture-regions" ref={overlayRef} data-testid="capture-regions">
      {regions.map((region, index) => {
        const number = index + 1;
        const isActive = active === region.id || open.includes(region.id);
        return (
          <span
            key={region.id}
            className={`capture-region-group${isActive ? ' is-active' : ''}`}
            data-region-id={region.id}
            style={{
              left: `${(region.x / width) * 100}%`,
              top: `${(region.y / height) * 100}%`,
              width: `${(region.width / width) * 100}%`,
              height: `${(region.height / height) * 100}%`,
            }}
          >
            <button
              type="button"
              className="capture-region"
              data-number={number}
              aria-label={t('capture.openRegion', { number })}
              disabled={disabled || dictationBusy}
              style={{ pointerEvents: interactive ? 'auto' : 'none' }}
              onPointerDown={(event) => {
                if (event.button !== 0) return;
                event.stopPropagation();
                dropGestures();
                setActive(region.id);
                const overlay = overlayRef.current?.getBoundingClientRect();
                if (!overlay) return;
                try {
                  event.currentTarget.setPointerCapture(event.pointerId);
                } catch {
                  // A pointer the document no longer tracks: the press still works without capture.
                }
                const start = { x: event.clientX, y: event.clientY };
                press.current = {
                  pointerId: event.pointerId,
                  start,
                  region,
                  overlay,
                  gesture: createPressGesture(start, () => openPopup(region.id)),
                };
              }}
              onPointerMove={(event) => {
                const current = press.current;
                if (!current || current.pointerId !== event.pointerId) return;
                if (!current.gesture.move({ x: event.clientX, y: event.clientY })) return;
                const offset = toPicture(event.clientX - current.start.x, event.clientY - current.start.y, current.overlay);
                const b = areaRef.current;
                const x = Math.min(Math.max(current.region.x + offset.x, b.x), b.x + b.width - current.region.width);
                const y = Math.min(Math.max(current.region.y + offset.y, b.y), b.y + b.height - current.region.height);
                update(region.id, { x, y });
              }}
              onPointerUp={() => dropGestures()}
              onPointerCancel={() => dropGestures()}
              onLostPointerCapture={() => {
                press.current?.gesture.cancel();
                press.current = null;
              }}
              onKeyDown={(event) => {
                if (event.key === 'Delete' || event.key === 'Backspace') {
                  event.preventDefault();
                  remove(region.id);
                } else if (event.key === 'Enter' || event.key === ' ') {
                  event.preventDefault();
                  openPopup(region.id);
                }
              }}
            />
            {CORNERS.map((corner) => (
              <button
                key={corner}
                type="button"
                className={`capture-region-handle capture-region-handle--${corner}`}
                aria-label={t(`capture.resizeCorner.${corner}`, { number })}
                disabled={handlesOff}
                onPointerDown={(event) => {
                  if (event.button !== 0) return;
                  const overlay = overlayRef.current?.getBoundingClientRect();
                  if (!overlay || overlay.width <= 0 || overlay.height <= 0) return;
                  event.preventDefault();
                  event.stopPropagation();
                  dropGestures();
                  setActive(region.id);
                  try {
                    event.currentTarget.setPointerCapture(event.pointerId);
                  } catch {
                    // See above.
                  }
                  cornerDrag.current = {
                    pointerId: event.pointerId,
                    corner,
                    start: { x: event.clientX, y: event.clientY },
                    region,
                    overlay,
                  };
                }}
                onPointerMove={(event) => {
                  const drag = cornerDrag.current;
                  if (!drag || drag.pointerId !== event.pointerId) return;
                  const delta = toPicture(event.clientX - drag.start.x, event.clientY - drag.start.y, drag.overlay);
                  update(region.id, resizeRectFromCorner(drag.region, drag.corner, delta, areaRef.current));
                }}
                onPointerUp={() => (cornerDrag.current = null)}
                onPointerCancel={() => (cornerDrag.current = null)}
                onLostPointerCapture={() => (cornerDrag.current = null)}
              />
            ))}
            <button
              type="button"
              className="capture-region-delete"
              aria-label={t('capture.deleteRegion')}
              title={t('capture.deleteRegion')}
              disabled={handlesOff}
              onPointerDown={(event) => event.stopPropagation()}
              onClick={() => remove(region.id)}
            >
              ×
            </button>
          </span>
        );
      })}
      {open.map((id) => {
        const index = regions.findIndex((r) => r.id === id);
        if (index < 0) return null;
        const region = regions[index];
        return (
          <CaptureRegionPopup
            key={id}
            region={region}
            number={index + 1}
            overlay={overlayRef}
            width={width}
            height={height}
            disabled={disabled}
            dictationBusy={dictationBusy}
            targetScope={scope}
            onText={(text) => update(id, { text })}
            onClose={() => closePopup(id)}
            onBusyChange={(running) => onBusyChange?.(id, running)}
          />
        );
      })}
    </span>
  );
}

export interface CaptureRegionPopupProps {
  region: CaptureRegion;
  number: number;
  overlay: React.RefObject<HTMLSpanElement | null>;
  width: number;
  height: number;
  disabled: boolean;
  dictationBusy: boolean;
  targetScope: string;
  onText: (text: string) => void;
  onClose: () => void;
  onBusyChange?: (busy: boolean) => void;
}

export function CaptureRegionPopup({
  region,
  number,
  overlay,
  width,
  height,
  disabled,
  dictationBusy,
  targetScope,
  onText,
  onClose,
  onBusyChange,
}: CaptureRegionPopupProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLSpanElement | null>(null);
  // This popup's own text is being dictated: it stays open and editable until that ends, while
  // `dictationBusy` (any dictation in the page) keeps it from closing or being typed into.
  const [dictating, setDictating] = useState(false);
  const busyChange = useRef(onBusyChange);
  busyChange.current = onBusyChange;
  const reportBusy = useCallback((running: boolean) => {
    setDictating(running);
    busyChange.current?.(running);
  }, []);
  const dictatingRef = useRef(dictating);
  dictatingRef.current = dictating;
  useEffect(
    () => () => {
      // A popup that goes away while dictating (its region undone) leaves nothing marked busy.
      if (dictatingRef.current) busyChange.current?.(false);
    },
    [],
  );
  const textDisabled = disabled || (dictationBusy && !dictating);
  const [position, setPosition] = useState<Point>({ x: 8, y: 8 });

  const place = useCallback(() => {
    const box = overlay.current?.getBoundingClientRect();
    const anchor = box
      ? {
          x: box.left + (region.x / width) * box.width,
          y: box.top + ((region.y + region.height) / height) * box.height,
        }
      : { x: 8, y: 8 };
    const own = ref.current?.getBoundingClientRect();
    const next = clampPopupPosition(
      anchor,
      { width: own?.width ?? 280, height: own?.height ?? 160 },
      { width: window.innerWidth, height: window.innerHeight },
    );
    setPosition((current) => (current.x === next.x && current.y === next.y ? current : next));
  }, [overlay, region.x, region.y, region.height, width, height]);

  useLayoutEffect(() => {
    place();
  }, [place]);

  useEffect(() => {
    const onResize = () => place();
    window.addEventListener('resize', onResize);
    document.addEventListener('scroll', onResize, true);
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined' && ref.current) {
      observer = new ResizeObserver(() => place());
      observer.observe(ref.current);
    }
    return () => {
      window.removeEventListener('resize', onResize);
      document.removeEventListener('scroll', onResize, true);
      observer?.disconnect();
    };
  }, [place]);

  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      if (disabled || dictating || dictationBusy) return;
      const target = event.target as Element | null;
      if (!target || typeof target.closest !== 'function') return;
      if (target.closest('.capture-region-popup, .capture-region-group, :disabled')) return;
      onClose();
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [disabled, dictating, dictationBusy, onClose]);

  const stop = (event: React.SyntheticEvent) => event.stopPropagation();

  return createPortal(
    <span
      ref={ref}
      className="capture-region-popup capture-region-popup--editable"
      style={{ left: position.x, top: position.y }}
      data-popup-region={region.id}
      onPointerDown={stop}
      onMouseDown={stop}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Escape' && !disabled && !dictating) {
          event.preventDefault();
          onClose();
        }
      }}
    >
      <span className="capture-popup-header">
        <span>{t('capture.regionText', { number })}</span>
        <button type="button" aria-label={t('capture.html.closeRegion')} disabled={disabled || dictationBusy} onClick={onClose}>
          ×
        </button>
      </span>
      <DictationTarget
        targetKey={`${targetScope}:region:${region.id}:text`}
        value={region.text}
        onChange={onText}
        disabled={textDisabled}
        onBusyChange={reportBusy}
      >
        <textarea
          aria-label={t('capture.regionText', { number })}
          maxLength={CAPTURE_REGION_TEXT_MAX}
          rows={5}
          value={region.text}
          disabled={textDisabled}
          onChange={(event) => onText(event.target.value)}
          autoFocus
        />
      </DictationTarget>
    </span>,
    document.body,
  );
}
