// Texts of the quick-note pad, and the drop-import messages it shows.
export default {
  'zh-CN': {
    notepad: {
      button: { clear: '清空', confirmClear: '清空当前内容？' },
      emptyState: '还没有可打开的笔记',
      listUnreadable: '无法读取笔记列表，笔记并没有被删除。重新打开此标签时会再读一次。',
      search: { clear: '清空搜索', noResults: '没有匹配的笔记', placeholder: '搜索笔记…' },
      error: { copyUnsupported: '当前环境不支持复制' },
      placeholder: { content: '写点什么……', title: '标题（可选）' },
      status: {
        copied: '已复制',
        empty: '空',
        opened: '已打开',
        saveFailed: '保存失败',
        saved: '已保存',
        unsaved: '未保存',
      },
      tab: { edit: '编辑', new: '新建', open: '打开' },
      tooltip: { close: '关闭', openInEditor: '在编辑器中打开', pinToTile: '转为钉签', capture: '截图便签' },
      category: { label: '所属分类', placeholder: '分类名称' },
    },
    documents: {
      status: {
        busy: '正在保存或导入，请稍后再拖入',
        imagesSkipped: '未导入图片：{{names}}；请单独拖入正文',
        converting: '正在转换文档…',
        importedInOpen: '{{name}}: 已导入，可在“打开”中查看',
        importedInOpenWindowFailed: '{{name}}: 已导入，可在“打开”中查看；打开小窗失败：{{error}}',
      },
    },
  },
  'en-US': {
    notepad: {
      button: { clear: 'Clear', confirmClear: 'Clear the current content?' },
      emptyState: 'No notes to open yet',
      listUnreadable: 'The note list could not be read. No notes were deleted; it is read again when you open this tab again.',
      search: { clear: 'Clear search', noResults: 'No matching notes', placeholder: 'Search notes…' },
      error: { copyUnsupported: 'Copying is not supported here' },
      placeholder: { content: 'Write something…', title: 'Title (optional)' },
      status: {
        copied: 'Copied',
        empty: 'Empty',
        opened: 'Opened',
        saveFailed: 'Save failed',
        saved: 'Saved',
        unsaved: 'Unsaved',
      },
      tab: { edit: 'Edit', new: 'New', open: 'Open' },
      tooltip: { close: 'Close', openInEditor: 'Open in editor', pinToTile: 'Pin as tile', capture: 'Screenshot note' },
      category: { label: 'Category', placeholder: 'Category name' },
    },
    documents: {
      status: {
        busy: 'Saving or importing. Drop the file again in a moment.',
        imagesSkipped: 'Images not imported: {{names}}. Drop them into the content separately.',
        converting: 'Converting document…',
        importedInOpen: '{{name}}: Imported. View it in Open.',
        importedInOpenWindowFailed: '{{name}}: Imported. View it in Open. Failed to open the window: {{error}}',
      },
    },
  },
  'zh-HK': {
    notepad: {
      button: { clear: '清空', confirmClear: '清空目前內容？' },
      emptyState: '還沒有可開啟的筆記',
      listUnreadable: '無法讀取筆記列表，筆記並沒有被刪除。重新開啟此分頁時會再讀一次。',
      search: { clear: '清空搜尋', noResults: '沒有相符的筆記', placeholder: '搜尋筆記…' },
      error: { copyUnsupported: '目前環境不支援複製' },
      placeholder: { content: '寫點甚麼……', title: '標題（可選）' },
      status: {
        copied: '已複製',
        empty: '空',
        opened: '已開啟',
        saveFailed: '儲存失敗',
        saved: '已儲存',
        unsaved: '未儲存',
      },
      tab: { edit: '編輯', new: '新增', open: '開啟' },
      tooltip: { close: '關閉', openInEditor: '在編輯器中開啟', pinToTile: '轉為釘籤', capture: '截圖便籤' },
      category: { label: '所屬分類', placeholder: '分類名稱' },
    },
    documents: {
      status: {
        busy: '正在儲存或匯入，請稍後再拖入',
        imagesSkipped: '未匯入圖片：{{names}}；請單獨拖入正文',
        converting: '正在轉換文件…',
        importedInOpen: '{{name}}: 已匯入，可在「開啟」中查看',
        importedInOpenWindowFailed: '{{name}}: 已匯入，可在「開啟」中查看；開啟小窗失敗：{{error}}',
      },
    },
  },
};
