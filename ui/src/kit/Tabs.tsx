import { cx } from './cx';

export interface TabItem<V extends string> {
  value: V;
  label: string;
}

export function Tabs<V extends string>({
  items,
  value,
  onChange,
  className,
}: {
  items: readonly TabItem<V>[];
  value: V;
  onChange: (value: V) => void;
  className?: string;
}) {
  return (
    <div role="tablist" className={cx('animal-tabs', className)}>
      {items.map((item) => (
        <button
          key={item.value}
          type="button"
          role="tab"
          aria-selected={item.value === value}
          className={cx('animal-tab', item.value === value && 'animal-tab-active')}
          onClick={() => onChange(item.value)}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
