import { useId, useState, type KeyboardEvent, type ReactNode } from 'react';
import { ChevronDownIcon, Slider, Switch } from '../kit';
import { HelpTip } from './HelpTip';

export function ToggleRow({
  label,
  help,
  checked,
  onChange,
}: {
  label: string;
  help?: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}) {
  const labelId = useId();
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onChange(!checked);
    }
  };
  return (
    <div
      role="switch"
      tabIndex={0}
      aria-checked={checked}
      aria-labelledby={labelId}
      data-setting-row={label}
      className="toggle-row group flex min-h-11 w-full cursor-pointer items-center justify-between gap-3 px-4 py-2 transition-colors hover:bg-paper-warm/70"
      onClick={() => onChange(!checked)}
      onKeyDown={onKeyDown}
    >
      <span id={labelId} className="flex min-w-0 items-center gap-1.5 text-[13px] leading-snug text-ink">
        {label}
        {help && <HelpTip label={label} help={help} />}
      </span>
      {/* The row is the switch; a click on this picture of one reaches the row. */}
      <Switch size="small" checked={checked} decorative />
    </div>
  );
}

export function SliderRow({
  label,
  value,
  min,
  max,
  step,
  format,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  format: (value: number) => string;
  onChange: (value: number) => void;
}) {
  const id = useId();
  return (
    <div className="slider-row flex min-h-10 items-center gap-3 py-1">
      {/* Wraps rather than cuts a long label ("Quick note/tile font size"). */}
      <label htmlFor={id} className="w-28 shrink-0 text-[13px] leading-snug text-ink">
        {label}
      </label>
      <Slider id={id} className="flex-1" value={value} min={min} max={max} step={step} onChange={onChange} />
      <span className="w-10 shrink-0 text-right text-xs tabular-nums text-ink-faint">{format(value)}</span>
    </div>
  );
}

export function SettingsCard({ children }: { children: ReactNode }) {
  return (
    <div className="settings-card divide-y divide-paper-deep/60 overflow-hidden rounded-2xl border-2 border-paper-deep/70 bg-paper/60">
      {children}
    </div>
  );
}

export function SettingsGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-group space-y-2.5">
      <h3 className="px-1 text-[11px] font-display font-bold tracking-wide text-ink-faint">{title}</h3>
      {children}
    </section>
  );
}

// `keepMounted`: the body stays mounted (hidden) while closed, for sections that load on mount.
export function CollapsibleSection({
  title,
  children,
  keepMounted = false,
}: {
  title: string;
  children: ReactNode;
  keepMounted?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const bodyId = useId();
  return (
    <div className="collapsible-section">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={bodyId}
        className="flex h-11 w-full cursor-pointer items-center justify-between px-4 text-[13px] text-ink transition-colors hover:bg-paper-warm/70"
        onClick={() => setOpen((value) => !value)}
      >
        <span>{title}</span>
        <ChevronDownIcon
          size={14}
          className={`text-ink-faint transition-transform duration-200 ${open ? 'rotate-180' : ''}`}
        />
      </button>
      {(open || keepMounted) && (
        <div id={bodyId} hidden={!open} className="space-y-1 px-4 pb-3.5 pt-0.5">
          {children}
        </div>
      )}
    </div>
  );
}
