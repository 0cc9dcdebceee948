// Texts of the About panel, merged into the shared translation tables by the shell.
export const locales = {
  'zh-CN': {
    about: { title: '关于', closeTitle: '关闭关于', productName: 'Velm 便签', versionLabel: '版本', license: '许可证' },
  },
  'en-US': {
    about: { title: 'About', closeTitle: 'Close About', productName: 'Velm 便签', versionLabel: 'Version', license: 'License' },
  },
  'zh-HK': {
    about: { title: '關於', closeTitle: '關閉關於', productName: 'Velm 便签', versionLabel: '版本', license: '授權條款' },
  },
};
export default locales;
