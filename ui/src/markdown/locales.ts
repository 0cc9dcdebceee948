// Texts of the Markdown preview, merged into the shared translation tables by the shell.
const zhCN = {
  markdown: {
    copy: '复制',
    copied: '已复制',
    emptyHint: '预览区会显示当前笔记内容',
    task: '任务',
    brokenImage: '图片无法显示：{{name}}',
    plainNotice: '这篇笔记的部分内容过于复杂，无法预览，以纯文本显示',
    alert: { note: '备注', tip: '提示', important: '重要', warning: '警告', caution: '注意' },
  },
};

const enUS = {
  markdown: {
    copy: 'Copy',
    copied: 'Copied',
    emptyHint: 'Preview of the current note',
    task: 'Task',
    brokenImage: 'The picture cannot be shown: {{name}}',
    plainNotice: 'Part of this note is too complex to preview and is shown as plain text',
    alert: { note: 'Note', tip: 'Tip', important: 'Important', warning: 'Warning', caution: 'Caution' },
  },
};

const zhHK = {
  markdown: {
    copy: '複製',
    copied: '已複製',
    emptyHint: '預覽區會顯示目前筆記內容',
    task: '任務',
    brokenImage: '圖片無法顯示：{{name}}',
    plainNotice: '這篇筆記的部分內容過於複雜，無法預覽，以純文字顯示',
    alert: { note: '備註', tip: '提示', important: '重要', warning: '警告', caution: '注意' },
  },
};

export const locales = { 'zh-CN': zhCN, 'en-US': enUS, 'zh-HK': zhHK };
export default locales;
