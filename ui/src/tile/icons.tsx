import type { SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement> & { size?: number };

const stroke = ({ size = 14, ...rest }: IconProps) => ({
  width: size,
  height: size,
  viewBox: '0 0 16 16',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.6,
  strokeLinecap: 'round' as const,
  strokeLinejoin: 'round' as const,
  'aria-hidden': true,
  ...rest,
});

/** A small window with a pen: back to the editable pad. */
export const PadIcon = (props: IconProps) => (
  <svg {...stroke(props)}>
    <rect x="2.5" y="3" width="11" height="10" rx="2" />
    <path d="M5.5 10.5l4-4 1 1-4 4h-1z" />
  </svg>
);

export const UnpinIcon = (props: IconProps) => (
  <svg {...stroke(props)}>
    <path d="M4 4l8 8M12 4l-8 8" />
  </svg>
);
