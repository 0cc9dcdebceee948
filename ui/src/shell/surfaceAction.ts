export type SurfaceAction = 'copy' | 'save' | 'switchToPad' | 'close';

export const SURFACE_ACTION_EVENT = 'velm-jotleaf:surface-action';

const ACTIONS: readonly SurfaceAction[] = ['copy', 'save', 'switchToPad', 'close'];

export function dispatchSurfaceAction(action: SurfaceAction): void {
  window.dispatchEvent(new CustomEvent(SURFACE_ACTION_EVENT, { detail: { action } }));
}

export function readSurfaceAction(event: Event): SurfaceAction | undefined {
  if (!(event instanceof CustomEvent)) return undefined;
  const action = (event.detail as { action?: unknown } | null)?.action;
  return ACTIONS.includes(action as SurfaceAction) ? (action as SurfaceAction) : undefined;
}
