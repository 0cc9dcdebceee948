import type { InputHTMLAttributes } from 'react';
import { cx } from './cx';

export interface SliderProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'value' | 'type'> {
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
}

export function Slider({ value, min, max, step, onChange, className, style, ...rest }: SliderProps) {
  const percent = max > min ? ((Math.min(Math.max(value, min), max) - min) / (max - min)) * 100 : 0;
  return (
    <input
      type="range"
      className={cx('animal-slider', className)}
      min={min}
      max={max}
      step={step}
      value={value}
      style={{ ...style, ['--slider-fill' as string]: `${percent}%` }}
      onChange={(event) => onChange(Number(event.currentTarget.value))}
      {...rest}
    />
  );
}
