import type { ViewMode } from './types';

export function normalizeViewMode(value: unknown): ViewMode {
  return value === 'edit' || value === 'split' || value === 'preview' ? value : 'split';
}
