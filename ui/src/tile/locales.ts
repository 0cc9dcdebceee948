// Texts of pinned tiles, merged into the shared translation tables by the shell. The tile's
// buttons and menu share the shell's contextMenu.tile texts.
export const locales = {
  'zh-CN': { tile: { empty: '空', content: '钉签内容' } },
  'en-US': { tile: { empty: 'Empty', content: 'Tile content' } },
  'zh-HK': { tile: { empty: '空', content: '釘簽內容' } },
};
export default locales;
