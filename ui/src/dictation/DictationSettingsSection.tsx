// The speech account in the settings panel: AppID, API key and secret, saved into the system
// credential store or cleared. A stored key or secret is never shown; after loading the section
// knows only whether an account is stored and its AppID.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { clearDictationConfig, getDictationConfig, saveDictationConfig } from '../shell/commands';
import { showToast } from '../shell/toast';
import { Button, Input } from '../kit';
import { DictationTarget } from './DictationProvider';

export function DictationSettingsSection() {
  const { t } = useTranslation();
  const [configured, setConfigured] = useState(false);
  const [appId, setAppId] = useState('');
  const [apiKey, setApiKey] = useState('');
  const [apiSecret, setApiSecret] = useState('');
  const [busy, setBusy] = useState(true);
  const [errorKey, setErrorKey] = useState('');
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    getDictationConfig().then(
      (status) => {
        if (!mounted.current) return;
        setConfigured(status.configured);
        setAppId(status.appId);
        setBusy(false);
      },
      () => {
        if (!mounted.current) return;
        setErrorKey('dictation.loadFailed');
        setBusy(false);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    setErrorKey('');
    try {
      const status = await saveDictationConfig(appId.trim(), apiKey.trim(), apiSecret.trim());
      if (!mounted.current) return;
      setConfigured(status.configured);
      setAppId(status.appId);
      setApiKey('');
      setApiSecret('');
      showToast(t('dictation.saved', { defaultValue: '语音配置已保存' }), 'info');
    } catch {
      if (mounted.current) setErrorKey('dictation.saveFailed');
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const clear = async () => {
    if (busy) return;
    setBusy(true);
    setErrorKey('');
    try {
      await clearDictationConfig();
      if (!mounted.current) return;
      setConfigured(false);
      setAppId('');
      setApiKey('');
      setApiSecret('');
      showToast(t('dictation.cleared', { defaultValue: '语音配置已清除' }), 'info');
    } catch {
      if (mounted.current) setErrorKey('dictation.clearFailed');
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const complete = appId.trim() !== '' && apiKey.trim() !== '' && apiSecret.trim() !== '';
  const placeholder = configured ? t('dictation.replaceCredential', { defaultValue: '重新填写以替换' }) : '';

  return (
    <div className="dictation-settings space-y-2 py-1" data-dictation-settings="">
      <div className="flex items-center justify-between text-[13px]">
        <span className="font-semibold text-ink">{t('dictation.title', { defaultValue: '讯飞语音输入' })}</span>
        <span className={configured ? 'text-bamboo-ink' : 'text-ink-faint'} data-dictation-status="">
          {configured
            ? t('dictation.configured', { defaultValue: '已配置' })
            : t('dictation.notConfigured', { defaultValue: '未配置' })}
        </span>
      </div>
      <form className="space-y-2" autoComplete="off" onSubmit={save}>
        <label className="block text-[12px] text-ink-soft">
          AppID
          <DictationTarget targetKey="settings:dictation:appId" value={appId} onChange={setAppId} disabled={busy}>
            <Input
              type="text"
              name="appId"
              size="small"
              wrapperClassName="mt-1 w-full"
              value={appId}
              maxLength={128}
              required
              spellCheck={false}
              disabled={busy}
              onChange={(event) => setAppId(event.target.value)}
            />
          </DictationTarget>
        </label>
        <label className="block text-[12px] text-ink-soft">
          APIKey
          <Input
            type="password"
            name="apiKey"
            size="small"
            wrapperClassName="mt-1 w-full"
            value={apiKey}
            maxLength={128}
            required
            autoComplete="new-password"
            placeholder={placeholder}
            disabled={busy}
            onChange={(event) => setApiKey(event.target.value)}
          />
        </label>
        <label className="block text-[12px] text-ink-soft">
          APISecret
          <Input
            type="password"
            name="apiSecret"
            size="small"
            wrapperClassName="mt-1 w-full"
            value={apiSecret}
            maxLength={128}
            required
            autoComplete="new-password"
            placeholder={placeholder}
            disabled={busy}
            onChange={(event) => setApiSecret(event.target.value)}
          />
        </label>
        <p className="text-[11.5px] text-ink-faint">
          {t('dictation.credentialNotice', { defaultValue: '凭据仅保存在本机系统凭据库。' })}
        </p>
        {errorKey && (
          <p role="alert" className="text-[12px] text-red-600">
            {t(errorKey)}
          </p>
        )}
        <div className="flex gap-2">
          <Button htmlType="submit" type="primary" size="small" disabled={busy || !complete}>
            {busy ? t('dictation.busy', { defaultValue: '处理中…' }) : t('common.save', { defaultValue: '保存' })}
          </Button>
          <Button size="small" className="dictation-clear" disabled={busy || !configured} onClick={() => void clear()}>
            {t('settings.shortcut.clear', { defaultValue: '清除' })}
          </Button>
        </div>
      </form>
    </div>
  );
}
