// Texts of pinned tiles, merged into the shared translation tables by the shell. The tile's
// buttons and menu share the shell's contextMenu.tile texts.
export const locales = {
  'zh-CN': { tile: { empty: '空' } },
  'en-US': { tile: { empty: 'Empty' } },
  'zh-HK': { tile: { empty: '空' } },
};
export default locales;
