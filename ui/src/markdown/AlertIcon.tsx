import type { AlertKind } from './remarkAlerts';

const paths: Record<AlertKind, string> = {
  // information circle
  note: 'M8 1.5a6.5 6.5 0 1 1 0 13 6.5 6.5 0 0 1 0-13Zm0 5.25a.75.75 0 0 0-.75.75v3.75a.75.75 0 0 0 1.5 0V7.5A.75.75 0 0 0 8 6.75ZM8 4a1 1 0 1 0 0 2 1 1 0 0 0 0-2Z',
  // light bulb
  tip: 'M8 1.25a4.75 4.75 0 0 0-2.9 8.51c.42.33.65.7.65 1.1v.39h4.5v-.39c0-.4.23-.77.65-1.1A4.75 4.75 0 0 0 8 1.25ZM5.9 12.75a.75.75 0 0 0 0 1.5h4.2a.75.75 0 0 0 0-1.5H5.9Z',
  // speech bubble with an exclamation mark
  important: 'M2.75 1.75h10.5c.69 0 1.25.56 1.25 1.25v7.5c0 .69-.56 1.25-1.25 1.25H8.6l-3.1 2.55a.5.5 0 0 1-.82-.39v-2.16H2.75c-.69 0-1.25-.56-1.25-1.25V3c0-.69.56-1.25 1.25-1.25ZM8 3.75a.75.75 0 0 0-.75.75v2.75a.75.75 0 0 0 1.5 0V4.5A.75.75 0 0 0 8 3.75Zm0 5a.9.9 0 1 0 0 1.8.9.9 0 0 0 0-1.8Z',
  // triangle with an exclamation mark
  warning: 'M7.13 1.99a1 1 0 0 1 1.74 0l6.36 11.02A1 1 0 0 1 14.36 14.5H1.64a1 1 0 0 1-.87-1.49L7.13 1.99ZM8 5.5a.75.75 0 0 0-.75.75v3a.75.75 0 0 0 1.5 0v-3A.75.75 0 0 0 8 5.5Zm0 5.25a.9.9 0 1 0 0 1.8.9.9 0 0 0 0-1.8Z',
  // octagon with an exclamation mark
  caution: 'M5.2 1.25h5.6l3.95 3.95v5.6l-3.95 3.95H5.2L1.25 10.8V5.2L5.2 1.25ZM8 4.25a.75.75 0 0 0-.75.75v3.5a.75.75 0 0 0 1.5 0V5A.75.75 0 0 0 8 4.25Zm0 5.5a.9.9 0 1 0 0 1.8.9.9 0 0 0 0-1.8Z',
};

export function AlertIcon({ kind }: { kind: AlertKind }) {
  return (
    <svg viewBox="0 0 16 16" width={16} height={16} aria-hidden="true" fill="currentColor" fillRule="evenodd">
      <path d={paths[kind]} />
    </svg>
  );
}
