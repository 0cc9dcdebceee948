import { lazy, type ComponentType, type ReactNode } from 'react';

export interface CaptureViewerProps {
  noteId: string;
  imagePath: string;
  title?: string;
  content?: string;
  bodyFormat?: 'text' | 'markdown';
  renderHtml?: boolean;
  fallback?: ReactNode;
}

// The capture viewer belongs to the capture view; it is picked up when that module is part of the
// build and loaded only when a capture picture is first shown. Without it, no capture picture shows.
const captureModules = import.meta.glob<{
  default?: ComponentType<CaptureViewerProps>;
  CaptureViewer?: ComponentType<CaptureViewerProps>;
}>('../capture/CaptureViewer.tsx');
const captureLoader = Object.values(captureModules)[0];

export const LazyCaptureViewer = captureLoader
  ? lazy(async () => {
      const module = await captureLoader();
      const component = module.CaptureViewer ?? module.default;
      if (!component) throw new Error('capture viewer is missing');
      return { default: component };
    })
  : null;
