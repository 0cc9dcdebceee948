import type { InputHTMLAttributes, ReactNode, Ref } from 'react';
import type { KitSize } from './Button';
import { cx } from './cx';

export interface InputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'size' | 'prefix'> {
  size?: KitSize;
  wrapperClassName?: string;
  suffix?: ReactNode;
  ref?: Ref<HTMLInputElement>;
}

export function Input({ size = 'middle', wrapperClassName, className, disabled, suffix, ref, ...rest }: InputProps) {
  return (
    <span
      className={cx(
        'animal-wrapper',
        `animal-wrapper-${size}`,
        disabled && 'animal-wrapper-disabled',
        rest.readOnly && 'animal-wrapper-readonly',
        wrapperClassName,
      )}
    >
      <input ref={ref} className={cx('animal-input', className)} disabled={disabled} {...rest} />
      {suffix && <span className="animal-input-suffix">{suffix}</span>}
    </span>
  );
}
