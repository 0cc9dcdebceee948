function timingEnabled(): boolean {
  if (typeof window === 'undefined') return false;
  const params = new URLSearchParams(window.location.search);
  return params.get('view') === 'capture' && params.get('captureTiming') === '1';
}

export function startCaptureTiming(label: string): () => void {
  if (!timingEnabled()) return () => {};
  const started = performance.now();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    console.info(`[capture-timing] ${label}=${Math.round(performance.now() - started)}ms`);
  };
}
