import { useEffect, useState } from 'react';
import { getImagesBaseDir } from '../shell/commands';

/** The data folder, asked once per view; without it attachment links are left as written. */
export function useImageBaseDir(): string | undefined {
  const [baseDir, setBaseDir] = useState<string | undefined>(undefined);
  useEffect(() => {
    let alive = true;
    getImagesBaseDir().then(
      (dir) => {
        if (alive && typeof dir === 'string') setBaseDir(dir);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  return baseDir;
}
