import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { cx } from './cx';

export interface SegmentedOption<V extends string> {
  value: V;
  label: string;
}

export interface SegmentedControlProps<V extends string> {
  options: readonly SegmentedOption<V>[];
  value: string;
  onChange: (value: V) => void;
  className?: string;
  buttonClassName?: string;
  disabled?: boolean;
  'aria-label'?: string;
  'aria-labelledby'?: string;
}

interface Highlight {
  left: number;
  width: number;
  animate: boolean;
}

export function SegmentedControl<V extends string>({
  options,
  value,
  onChange,
  className,
  buttonClassName,
  disabled,
  ...aria
}: SegmentedControlProps<V>) {
  const groupRef = useRef<HTMLDivElement | null>(null);
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const [highlight, setHighlight] = useState<Highlight | null>(null);
  const placed = useRef(false);

  const measure = useCallback(() => {
    const button = buttons.current.get(value);
    if (!button || !groupRef.current) {
      setHighlight(null);
      return;
    }
    const next = { left: button.offsetLeft, width: button.offsetWidth };
    // The first placement jumps into position; later ones slide.
    const animate = placed.current;
    placed.current = next.width > 0;
    setHighlight((last) =>
      last && last.left === next.left && last.width === next.width ? last : { ...next, animate },
    );
  }, [value]);

  useLayoutEffect(() => {
    measure();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => measure()) : undefined;
    if (observer && groupRef.current) {
      observer.observe(groupRef.current);
      for (const button of buttons.current.values()) observer.observe(button);
    }
    let alive = true;
    void document.fonts?.ready.then(() => alive && measure());
    return () => {
      alive = false;
      observer?.disconnect();
    };
  }, [measure, options]);

  const selectedExists = options.some((option) => option.value === value);

  return (
    <div
      ref={groupRef}
      role="radiogroup"
      className={cx('segmented-control ai-control-h', disabled && 'segmented-control-disabled', className)}
      {...aria}
    >
      {selectedExists && highlight && (
        <span
          aria-hidden="true"
          className={cx('segmented-highlight sliding-highlight', !highlight.animate && 'segmented-highlight-still')}
          style={{ transform: `translateX(${highlight.left}px)`, width: highlight.width }}
        />
      )}
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            ref={(element) => {
              if (element) buttons.current.set(option.value, element);
              else buttons.current.delete(option.value);
            }}
            type="button"
            role="radio"
            aria-checked={selected}
            disabled={disabled}
            className={cx('segmented-option', selected && 'segmented-option-selected', buttonClassName)}
            onClick={() => onChange(option.value)}
          >
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
