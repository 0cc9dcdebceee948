import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getConfig, migrateDataDir, saveConfig } from './commands';
import { confirmDialog } from './confirm';
import { chooseDataDirectory } from './dialogs';
import { translateBackendError } from './errors';
import { emit, listen } from './ipc';
import { showToast } from './toast';
import type { AppConfig } from './types';
import { normalizeViewMode } from './viewMode';
import { normalizeTileColor } from '../note-windows/tileColor';

export const CONFIG_SAVE_DELAY_MS = 300;

export interface SettingsHostCallbacks {
  /** A save answered and its record is now the working copy. */
  onSaved?: (saved: AppConfig, change: { dataDirChanged: boolean }) => void;
  /** The data folder moved; the host reloads its note list. A rejection is shown as an error toast. */
  onDataDirMoved?: (config: AppConfig) => Promise<unknown> | void;
}

export interface SettingsHost {
  /** The working copy; null until a read succeeded. */
  config: AppConfig | null;
  /** The data folder of the last record the window took over. */
  knownDataDir: string | null;
  /** True while a data-folder move runs. */
  migrating: boolean;
  /** Takes a record read by the host (its start-up read) as the working copy. */
  adoptConfig: (config: AppConfig) => void;
  /** Reads the settings when there is no working copy yet; shows a toast on failure. */
  ensureConfig: () => Promise<AppConfig | null>;
  handleSettingsChange: (next: AppConfig) => void;
  handleMigrateDataDir: () => Promise<void>;
}

export function recordToSave(config: AppConfig): AppConfig {
  return {
    ...config,
    defaultViewMode: normalizeViewMode(config.defaultViewMode),
    tileColor: normalizeTileColor(config.tileColor),
  };
}

// The working copy, the 300 ms save and the data-folder move of the main window.
//
// Two counters keep answers in order: every edit bumps `editSeq`, every save bumps `saveSeq`.
// A save's answer becomes the working copy only when it answers the latest save and no edit came
// after the one it carries, so a slow answer never reverts newer edits. While nothing is unsaved,
// the working copy follows "config-changed" from the core and other windows (the tray's toggles),
// so the next edit does not write back stale values.
export function useSettingsHost(callbacks: SettingsHostCallbacks = {}): SettingsHost {
  const { t } = useTranslation();
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [knownDataDir, setKnownDataDir] = useState<string | null>(null);
  const [migrating, setMigrating] = useState(false);

  const configRef = useRef<AppConfig | null>(null);
  const knownDataDirRef = useRef<string | null>(null);
  const callbacksRef = useRef(callbacks);
  callbacksRef.current = callbacks;
  const timer = useRef<number | undefined>(undefined);
  const editSeq = useRef(0);
  const savedEditSeq = useRef(0);
  const saveSeq = useRef(0);
  const migratingRef = useRef(false);

  const take = useCallback((next: AppConfig) => {
    configRef.current = next;
    setConfig(next);
    knownDataDirRef.current = next.dataDir ?? null;
    setKnownDataDir(next.dataDir ?? null);
  }, []);

  const hasUnsavedEdit = () => timer.current !== undefined || editSeq.current !== savedEditSeq.current;

  useEffect(() => {
    let alive = true;
    const subscription = listen<AppConfig>('config-changed', (event) => {
      if (!alive || !event.payload || typeof event.payload !== 'object') return;
      if (!configRef.current || hasUnsavedEdit()) return;
      take(event.payload);
    }).catch(() => undefined);
    return () => {
      alive = false;
      void subscription.then((stop) => stop?.());
    };
  }, [take]);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  const runSave = useCallback(
    async (record: AppConfig, rememberedDataDir: string | null) => {
      const seq = ++saveSeq.current;
      const carriesEdit = editSeq.current;
      try {
        const saved = await saveConfig(recordToSave(record));
        if (seq !== saveSeq.current || carriesEdit !== editSeq.current) return;
        savedEditSeq.current = carriesEdit;
        take(saved);
        callbacksRef.current.onSaved?.(saved, { dataDirChanged: (saved.dataDir ?? null) !== rememberedDataDir });
      } catch (error) {
        if (seq === saveSeq.current) showToast(translateBackendError(error, t));
      }
    },
    [t, take],
  );

  const handleSettingsChange = useCallback(
    (next: AppConfig) => {
      editSeq.current += 1;
      configRef.current = next;
      setConfig(next);
      void emit('config-changed', next).catch(() => undefined);
      const remembered = knownDataDirRef.current ?? next.dataDir ?? null;
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => {
        timer.current = undefined;
        void runSave(configRef.current ?? next, remembered);
      }, CONFIG_SAVE_DELAY_MS);
    },
    [runSave],
  );

  const adoptConfig = useCallback((next: AppConfig) => take(next), [take]);

  const ensureConfig = useCallback(async () => {
    if (configRef.current) return configRef.current;
    try {
      const read = await getConfig();
      if (!configRef.current) take(read);
      return configRef.current;
    } catch (error) {
      showToast(translateBackendError(error, t));
      return null;
    }
  }, [t, take]);

  const handleMigrateDataDir = useCallback(async () => {
    if (!configRef.current || migratingRef.current) return;
    try {
      const chosen = await chooseDataDirectory();
      if (!chosen) return;
      const confirmed = await confirmDialog(
        t('settings.dataDirConfirmSubdir', {
          dir: chosen,
          defaultValue: '数据将存放在「{{dir}}」下的 velm 子文件夹中，是否继续？',
        }),
      );
      if (!confirmed) return;
      migratingRef.current = true;
      setMigrating(true);
      const moved = await migrateDataDir(chosen);
      // An edit made during the move keeps its values; only the folder comes from the move.
      take(hasUnsavedEdit() && configRef.current ? { ...configRef.current, dataDir: moved.dataDir } : moved);
      knownDataDirRef.current = moved.dataDir ?? null;
      setKnownDataDir(moved.dataDir ?? null);
      await callbacksRef.current.onDataDirMoved?.(moved);
      showToast(
        t('settings.dataDirMoved', { dir: moved.dataDir ?? chosen, defaultValue: '数据目录已迁移到「{{dir}}」' }),
        'info',
      );
    } catch (error) {
      showToast(translateBackendError(error, t));
    } finally {
      migratingRef.current = false;
      setMigrating(false);
    }
  }, [t, take]);

  return { config, knownDataDir, migrating, adoptConfig, ensureConfig, handleSettingsChange, handleMigrateDataDir };
}
