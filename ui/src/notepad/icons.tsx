import type { SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement> & { size?: number };

function frame({ size = 14, ...rest }: IconProps) {
  return {
    width: size,
    height: size,
    viewBox: '0 0 16 16',
    fill: 'none',
    stroke: 'currentColor',
    strokeWidth: 1.5,
    strokeLinecap: 'round' as const,
    strokeLinejoin: 'round' as const,
    'aria-hidden': true,
    ...rest,
  };
}

export const CaptureIcon = (p: IconProps) => (
  <svg {...frame(p)}>
    <path d="M2 5.5V3.5A1.5 1.5 0 0 1 3.5 2h2M10.5 2h2A1.5 1.5 0 0 1 14 3.5v2M14 10.5v2a1.5 1.5 0 0 1-1.5 1.5h-2M5.5 14h-2A1.5 1.5 0 0 1 2 12.5v-2" />
    <circle cx="8" cy="8" r="2.2" />
  </svg>
);

export const PinIcon = (p: IconProps) => (
  <svg {...frame(p)}>
    <path d="M9.8 2.2l4 4-2.3.8-2.6 2.6-.3 3-1.6 1.6-2.2-2.2L2.6 14.2M4.8 9.2 2.6 7l1.6-1.6 3-.3 2.6-2.6z" />
  </svg>
);

export const CloseIcon = (p: IconProps) => (
  <svg {...frame(p)}>
    <path d="M4 4l8 8M12 4l-8 8" />
  </svg>
);

export const EditorIcon = (p: IconProps) => (
  <svg {...frame(p)}>
    <path d="M9 2.5h4.5V7M13.5 2.5 7.5 8.5M11.5 9.5v3a1.5 1.5 0 0 1-1.5 1.5H4A1.5 1.5 0 0 1 2.5 12.5V6A1.5 1.5 0 0 1 4 4.5h3" />
  </svg>
);

export const SearchIcon = (p: IconProps) => (
  <svg {...frame(p)}>
    <circle cx="7" cy="7" r="4.5" />
    <path d="M10.5 10.5 14 14" />
  </svg>
);
