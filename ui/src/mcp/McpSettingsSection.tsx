// The MCP item of the settings panel: the server's switch and status, its error, and the client
// configurations to copy. It reads the status when mounted and after the user's own actions only.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, Switch } from '../kit';
import { writeClipboardText } from '../shell/clipboard';
import { translateBackendError } from '../shell/errors';
import { invoke } from '../shell/ipc';

export interface McpStatus {
  supported: boolean;
  enabled: boolean;
  running: boolean;
  error?: string;
  codexConfig: string;
  workbuddyConfig: string;
}

type Client = 'Codex' | 'WorkBuddy';
type FallbackKey = 'mcp.loadFailed' | 'mcp.changeFailed';
interface Failure {
  cause: unknown;
  fallback: FallbackKey;
}

const CLIENTS: { client: Client; key: 'codexConfig' | 'workbuddyConfig'; copyKey: string }[] = [
  { client: 'Codex', key: 'codexConfig', copyKey: 'mcp.copyCodex' },
  { client: 'WorkBuddy', key: 'workbuddyConfig', copyKey: 'mcp.copyWorkBuddy' },
];

function ownText(cause: unknown): boolean {
  if (typeof cause === 'string') return cause.trim() !== '';
  if (cause && typeof cause === 'object' && 'message' in cause) {
    const message = (cause as { message: unknown }).message;
    return typeof message === 'string' && message.trim() !== '';
  }
  return false;
}

/** The status line's translation key, first match wins. */
export function statusLineKey(loading: boolean, status: McpStatus | null): string {
  if (loading) return 'mcp.loading';
  if (!status) return 'mcp.unknown';
  if (!status.supported) return 'mcp.unsupported';
  if (status.error) return 'mcp.failed';
  if (status.running) return 'mcp.running';
  if (status.enabled) return 'mcp.stopped';
  return 'mcp.disabled';
}

export function McpSettingsSection() {
  const { t } = useTranslation();
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [copyBusy, setCopyBusy] = useState(false);
  const [copyError, setCopyError] = useState('');
  const [copiedClient, setCopiedClient] = useState<Client | null>(null);
  const [showConfig, setShowConfig] = useState(false);
  const configId = useId();

  const mounted = useRef(false);
  const commandInFlight = useRef(false);
  const commandCounter = useRef(0);
  const copyInFlight = useRef(false);
  const copyCounter = useRef(0);

  const runStatusCommand = useCallback(async (command: () => Promise<unknown>, fallback: FallbackKey) => {
    if (commandInFlight.current) return; // dropped, not queued
    commandInFlight.current = true;
    const request = ++commandCounter.current;
    const current = () => mounted.current && request === commandCounter.current;
    setLoading(true);
    setFailure(null);
    try {
      const next = await command();
      if (current() && next && typeof next === 'object') setStatus(next as McpStatus);
    } catch (cause) {
      if (current()) setFailure({ cause, fallback });
    } finally {
      if (current()) {
        commandInFlight.current = false;
        setLoading(false);
      }
    }
  }, []);

  const reload = useCallback(
    () => runStatusCommand(() => invoke<McpStatus>('mcp_get_status'), 'mcp.loadFailed'),
    [runStatusCommand],
  );

  useEffect(() => {
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
      commandCounter.current += 1;
      copyCounter.current += 1;
      commandInFlight.current = false;
      copyInFlight.current = false;
    };
  }, [reload]);

  const setEnabled = (enabled: boolean) => {
    if (!status?.supported) return;
    void runStatusCommand(async () => {
      try {
        return await invoke<McpStatus>('mcp_set_enabled', { enabled });
      } catch (cause) {
        // The switch may have been applied before the status failed: read back what holds now.
        try {
          const now = await invoke<McpStatus>('mcp_get_status');
          if (mounted.current && now && typeof now === 'object') setStatus(now);
        } catch {
          // the rejection of the switch is what the user sees
        }
        throw cause;
      }
    }, 'mcp.changeFailed');
  };

  const copy = async (client: Client, text: string) => {
    if (!status?.supported || loading || copyInFlight.current || !text) return;
    copyInFlight.current = true;
    const request = ++copyCounter.current;
    const current = () => mounted.current && request === copyCounter.current;
    setCopyBusy(true);
    setCopyError('');
    setCopiedClient(null);
    try {
      await writeClipboardText(text);
      if (current()) setCopiedClient(client);
    } catch {
      if (current()) {
        setCopyError('mcp.copyFailed');
        setShowConfig(true);
      }
    } finally {
      if (current()) {
        copyInFlight.current = false;
        setCopyBusy(false);
      }
    }
  };

  let errorText: string | null = null;
  if (failure) {
    errorText = ownText(failure.cause) ? translateBackendError(failure.cause, t) : t(failure.fallback);
  } else if (status?.error) {
    errorText = translateBackendError(status.error, t);
  }

  const enableLabel = t('mcp.enable');
  return (
    <div className="mcp-settings space-y-2 py-1" data-mcp-settings>
      <p role="status" className="text-[12px] text-ink-soft" data-mcp-status>
        {t(statusLineKey(loading, status))}
      </p>
      <div className="flex min-h-9 items-center justify-between gap-3">
        <span className="text-[13px] text-ink">{enableLabel}</span>
        <Switch
          size="small"
          checked={status?.enabled ?? false}
          disabled={loading || !status?.supported}
          aria-label={enableLabel}
          onChange={setEnabled}
        />
      </div>

      {errorText !== null && (
        <div className="space-y-1.5">
          <p role="alert" className="text-[12px] text-red-700" data-mcp-error>
            {errorText}
          </p>
          <Button size="small" className="ai-pill-btn" disabled={loading} onClick={() => void reload()}>
            {t('mcp.retry')}
          </Button>
        </div>
      )}

      {status?.supported && (
        <div className="space-y-1.5">
          <p className="text-[12px] leading-snug text-ink-faint">{t('mcp.scope')}</p>
          <p className="text-[12px] leading-snug text-ink-faint">{t('mcp.runtime')}</p>
          <p className="text-[12px] leading-snug text-ink-faint">{t('mcp.privacy')}</p>
          <div className="flex flex-wrap gap-2">
            {CLIENTS.map(({ client, key, copyKey }) => (
              <Button
                key={client}
                size="small"
                className="ai-pill-btn"
                disabled={loading || copyBusy || !status[key]}
                onClick={() => void copy(client, status[key])}
              >
                {t(copyKey)}
              </Button>
            ))}
          </div>
          {copiedClient && (
            <p role="status" className="text-[12px] text-ink-soft">
              {t('mcp.copied', { client: copiedClient })}
            </p>
          )}
          {copyError && (
            <p role="alert" className="text-[12px] text-red-700">
              {t(copyError)}
            </p>
          )}
          <button
            type="button"
            className="text-[12px] text-bamboo-ink underline-offset-2 hover:underline"
            aria-expanded={showConfig}
            aria-controls={configId}
            onClick={() => setShowConfig((value) => !value)}
          >
            {t('mcp.viewConfig')}
          </button>
          {showConfig && (
            <div id={configId} className="space-y-2">
              {CLIENTS.map(({ client, key }) => (
                <label key={client} className="block space-y-1">
                  <span className="block text-[12px] text-ink-soft">{client}</span>
                  <textarea
                    readOnly
                    rows={5}
                    spellCheck={false}
                    aria-label={t('mcp.configLabel', { client })}
                    className="w-full resize-y rounded-lg border border-paper-deep bg-cloud p-2 font-mono text-[11.5px] text-ink"
                    value={status[key]}
                    onFocus={(event) => event.currentTarget.select()}
                  />
                </label>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
