// A converter's worker, kept for the page's life and lent to one conversion at a time. The web
// process keeps part of every worker it starts and ends, and a tray application's main window
// lives all day: a run of imports through fresh workers grew it import by import. A worker that is
// ended mid-work (a cancel, a time limit, a crash) is not kept; the next conversion starts afresh.

export interface WorkerLease<T> {
  readonly worker: T;
  /** Hands the worker back, idle, for the next conversion. */
  release(): void;
  /** Ends the worker: it is still busy with work no one waits for, or it is broken. */
  end(): void;
}

export interface KeptWorkerKind<T> {
  make(): T;
  end(worker: T): void;
  /** Drops what the last conversion left on the worker (its handlers close over its results). */
  reset?(worker: T): void;
}

export class KeptWorker<T> {
  private kept: T | null = null;
  private lent = false;

  constructor(private readonly kind: KeptWorkerKind<T>) {}

  /** The kept worker when it is idle; a conversion that overlaps another gets one of its own. */
  acquire(): WorkerLease<T> {
    this.kept ??= this.kind.make();
    const isKept = !this.lent;
    const worker = isKept ? this.kept : this.kind.make();
    if (isKept) this.lent = true;
    let done = false;
    return {
      worker,
      release: () => {
        if (done) return;
        done = true;
        if (!isKept) {
          this.kind.end(worker);
          return;
        }
        this.kind.reset?.(worker);
        this.lent = false;
      },
      end: () => {
        if (done) return;
        done = true;
        this.kind.end(worker);
        if (isKept) {
          this.kept = null;
          this.lent = false;
        }
      },
    };
  }
}

/**
 * A worker made by `make` (which must itself say `new Worker(new URL(…, import.meta.url))` for the
 * bundler to find the script), its message and error handlers cleared between conversions.
 */
export function keptModuleWorker(make: () => Worker): KeptWorker<Worker> {
  return new KeptWorker<Worker>({
    make,
    end: (worker) => worker.terminate(),
    reset: (worker) => {
      worker.onmessage = null;
      worker.onerror = null;
    },
  });
}
