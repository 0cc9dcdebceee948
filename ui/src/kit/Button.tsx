import type { ButtonHTMLAttributes, Ref } from 'react';
import { cx } from './cx';

export type KitSize = 'small' | 'middle' | 'large';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  type?: 'default' | 'primary' | 'text';
  htmlType?: 'button' | 'submit' | 'reset';
  size?: KitSize;
  block?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ type = 'default', htmlType = 'button', size = 'middle', block, className, ref, ...rest }: ButtonProps) {
  return (
    <button
      ref={ref}
      type={htmlType}
      className={cx('animal-btn', `animal-btn-${type}`, `animal-btn-${size}`, block && 'animal-btn-block', className)}
      {...rest}
    />
  );
}
