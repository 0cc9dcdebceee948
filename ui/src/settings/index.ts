
export { SettingsPanel, BACKGROUND_NAME_KEY, type SettingsPanelProps } from './SettingsPanel';
export { useSettingsHost, recordToSave, CONFIG_SAVE_DELAY_MS, type SettingsHost, type SettingsHostCallbacks } from '../shell/useSettingsHost';
export { normalizeTileColor, DEFAULT_TILE_COLOR } from './tileColor';
export { ToggleRow, SliderRow } from './rows';
export { HelpTip } from './HelpTip';
