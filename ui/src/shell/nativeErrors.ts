// Core messages the page recognises. Each row: key under "nativeErrors.", the core's own Chinese
// text (also the zh-CN translation), English, Traditional Chinese. Whole messages first, then the
// prefixes (their texts end in {{detail}}), then the texts of the four message patterns.
type Row = readonly [key: string, zhCN: string, enUS: string, zhHK: string];

export const nativeMessageRows: readonly Row[] = [
  // The bridge
  ['answerTooLarge', '结果过大，无法交给页面（上限 256 MiB）', 'The result is too large to hand to the page (maximum 256 MiB)', '結果過大，無法交給頁面（上限 256 MiB）'],
  // Document import and export
  ['documentImageInvalid', '文档图片标识或格式无效', 'The document image ID or format is invalid', '文件圖片標識或格式無效'],
  ['documentImageTooLarge', '文档图片为空或超过20 MiB', 'The document image is empty or exceeds 20 MiB', '文件圖片為空或超過20 MiB'],
  ['documentImagesTooLarge', '文档图片超过200张或64 MiB', 'Document images exceed 200 images or 64 MiB', '文件圖片超過200張或64 MiB'],
  ['chooseFile', '请选择文件', 'Choose a file', '請選擇檔案'],
  ['documentTooLarge', '文档超过64 MiB', 'The document exceeds 64 MiB', '文件超過64 MiB'],
  ['filePathInvalid', '文件路径无效', 'The file path is invalid', '檔案路徑無效'],
  ['noteIdInvalid', '便签标识无效', 'The note ID is invalid', '便箋標識無效'],
  ['imageSizeInvalid', '图片尺寸无效或过大', 'The picture is too large or its size is invalid', '圖片尺寸無效或過大'],
  ['svgRefused', 'SVG 图片过于复杂或引用了外部内容', 'The SVG picture is too complex or refers to outside content', 'SVG 圖片過於複雜或引用了外部內容'],
  ['imageInvalid', '图片为空或无效', 'The picture is empty or not a valid picture', '圖片為空或無效'],
  ['imageNotOwned', '图片不属于此便签', 'The image does not belong to this note', '圖片不屬於此便箋'],
  ['imagePathInvalid', '图片路径无效', 'The image path is invalid', '圖片路徑無效'],
  ['imageDirectoryOutside', '图片目录超出便签附件根', 'The image folder is outside the note attachment root', '圖片目錄超出便箋附件根目錄'],
  ['imagePathOutside', '图片路径超出便签目录', 'The image path is outside the note folder', '圖片路徑超出便箋目錄'],
  ['exportPathInvalid', '导出路径或格式无效', 'The export path or format is invalid', '匯出路徑或格式無效'],
  ['exportDirectoryMissing', '导出目录不存在', 'The export folder does not exist', '匯出目錄不存在'],
  ['exportDocumentTooLarge', '导出文档超过128 MiB', 'The exported document exceeds 128 MiB', '匯出文件超過128 MiB'],
  ['invalidLegacyDoc', '不是有效的旧版Word文档', 'Not a valid legacy Word document', '不是有效的舊版Word文件'],
  ['converterUnavailable', '导入旧版DOC需要本机安装LibreOffice，请先另存为DOCX', 'Importing legacy DOC files requires LibreOffice on this computer. Save the file as DOCX first', '匯入舊版DOC需要在本機安裝LibreOffice，請先另存為DOCX'],
  ['temporaryDocumentPathInvalid', '临时文档目录无效', 'The temporary document folder is invalid', '臨時文件目錄無效'],
  ['invalidConvertedDocx', '转换器没有生成有效DOCX', 'The converter did not produce a valid DOCX', '轉換器沒有產生有效DOCX'],
  ['docConversionFailed', '旧版DOC转换失败，请另存为DOCX', 'Legacy DOC conversion failed. Save the file as DOCX', '舊版DOC轉換失敗，請另存為DOCX'],
  ['docConversionTimeout', '旧版DOC转换超时，请另存为DOCX', 'Legacy DOC conversion timed out. Save the file as DOCX', '舊版DOC轉換逾時，請另存為DOCX'],
  ['exportContentTooLarge', '导出内容超过128 MiB', 'The export content exceeds 128 MiB', '匯出內容超過128 MiB'],
  ['pdfTimeout', 'PDF导出超时', 'PDF export timed out', 'PDF匯出逾時'],
  ['pdfResponseInterrupted', 'PDF导出回执中断', 'The PDF export response was interrupted', 'PDF匯出回應中斷'],
  ['printPathInvalid', '临时打印文件路径无效', 'The temporary print file path is invalid', '臨時列印檔案路徑無效'],
  ['exportImageFailed', '导出图片加载失败', 'Failed to load images for export', '匯出圖片載入失敗'],
  ['exportLoadTimeout', '导出内容加载超时', 'Loading the export content timed out', '匯出內容載入逾時'],
  ['pdfPrintFailed', '系统PDF打印失败', 'System PDF printing failed', '系統PDF列印失敗'],
  ['pdfInvalidOutput', '系统没有生成有效PDF', 'The system did not produce a valid PDF', '系統沒有產生有效PDF'],
  ['importTextTooLong', '导入文档文本过长', 'The imported document text is too long', '匯入文件文字過長'],
  // Screen capture
  ['captureSessionInvalid', '截图会话编号无效', 'The capture session ID is invalid', '截圖工作階段編號無效'],
  ['captureBusy', '截图会话暂不可用', 'The capture session is temporarily unavailable', '截圖工作階段暫不可用'],
  ['captureLoadTimeout', '截图画面加载超时，请重新截图', 'Loading the capture timed out. Capture again', '截圖畫面載入逾時，請重新截圖'],
  ['captureCreateFailed', '截图窗口创建失败', 'Failed to create the capture window', '截圖視窗建立失敗'],
  ['captureWindowInvalid', '截图窗口无效', 'The capture window is invalid', '截圖視窗無效'],
  ['captureSessionEnded', '截图会话已结束，请重新截图', 'The capture session has ended. Capture again', '截圖工作階段已結束，請重新截圖'],
  ['captureUnresponsive', '截图窗口未响应', 'The capture window is not responding', '截圖視窗沒有回應'],
  ['captureScreenUnavailable', '无法读取鼠标所在屏幕', 'Cannot read the screen under the pointer', '無法讀取滑鼠所在螢幕'],
  ['captureTooLarge', '截图文件过大（上限 32 MB）', 'The capture is too large (maximum 32 MB)', '截圖檔案過大（上限 32 MB）'],
  ['captureSessionMissing', '缺少截图会话编号', 'The capture session ID is missing', '缺少截圖工作階段編號'],
  ['capturePngRequired', '截图需要 PNG 二进制数据', 'The capture needs PNG binary data', '截圖需要 PNG 二進位資料'],
  ['captureNotEdited', '请先完成截图编辑', 'Finish editing the capture first', '請先完成截圖編輯'],
  ['pngSavePath', '请选择 PNG 文件的完整保存路径', 'Choose a full save path for the PNG file', '請選擇 PNG 檔案的完整儲存路徑'],
  ['captureNotPng', '截图数据不是 PNG 图片', 'The capture data is not a PNG image', '截圖資料不是 PNG 圖片'],
  ['pngUnreadable', 'PNG 图片无法读取', 'The PNG image cannot be read', 'PNG 圖片無法讀取'],
  ['pngCorrupt', 'PNG 图片不完整或已损坏', 'The PNG image is incomplete or damaged', 'PNG 圖片不完整或已損壞'],
  ['htmlSavePath', '请选择 HTML 文件的完整保存路径', 'Choose a full save path for the HTML file', '請選擇 HTML 檔案的完整儲存路徑'],
  ['htmlInvalid', 'HTML 内容无效或超过 48 MB', 'HTML content is invalid or exceeds 48 MB', 'HTML 內容無效或超過 48 MB'],
  ['captureTextTooLong', '截图便签文本过长', 'The capture note text is too long', '截圖便箋文字過長'],
  ['annotationTooLarge', '截图批注文件过大', 'The capture annotation file is too large', '截圖批註檔案過大'],
  ['annotationVersionUnsupported', '截图批注版本不受支持', 'The capture annotation version is not supported', '截圖批註版本不受支援'],
  ['captureImagePathInvalid', '截图图片路径无效', 'The capture image path is invalid', '截圖圖片路徑無效'],
  ['captureAttachmentOutside', '截图附件不在便签目录内', 'The capture attachment is not inside the note folder', '截圖附件不在便箋目錄內'],
  ['annotationMissing', '此便签没有截图批注', 'This note has no capture annotations', '此便箋沒有截圖批註'],
  ['annotationConflict', '批注已在其他窗口修改，请重新打开后再保存', 'Annotations were changed in another window. Reopen them before saving', '註解已在其他視窗修改，請重新開啟後再儲存'],
  ['annotationVersionInvalid', '截图批注版本无效', 'The capture annotation version is invalid', '截圖批註版本無效'],
  ['annotationStoreLock', '截图批注保存锁不可用', 'Capture annotations cannot be saved right now: the save lock is unavailable', '截圖批註儲存鎖不可用'],
  ['captureSizeInvalid', '截图尺寸无效或过大', 'The capture size is invalid or too large', '截圖尺寸無效或過大'],
  ['annotationRegionInvalid', '截图批注区域无效或超出图片', 'A capture annotation region is invalid or outside the image', '截圖批註區域無效或超出圖片'],
  ['annotationRegionsTooMany', '截图批注区域过多', 'The capture has too many annotation regions', '截圖批註區域過多'],
  ['annotationTextTooLong', '截图批注文本过长', 'The capture annotation text is too long', '截圖批註文字過長'],
  // Dictation and its credentials
  ['credentialAccess', '无法访问系统凭据库', 'Could not access the system credential store', '無法存取系統憑證庫'],
  ['voiceConfigCorrupt', '语音配置已损坏，请重新保存', 'Voice configuration is damaged. Save it again', '語音設定已損壞，請重新儲存'],
  ['credentialRead', '无法读取系统凭据库', 'Could not read the system credential store', '無法讀取系統憑證庫'],
  ['voiceCredentialsInvalid', '请填写有效的 AppID、APIKey 和 APISecret', 'Enter a valid AppID, APIKey and APISecret', '請填寫有效的 AppID、APIKey 和 APISecret'],
  ['voiceConfigSave', '无法保存语音配置', 'Could not save voice configuration', '無法儲存語音設定'],
  ['credentialSave', '无法保存到系统凭据库', 'Could not save to the system credential store', '無法儲存到系統憑證庫'],
  ['voiceStateUnavailable', '语音输入状态不可用', 'Voice input status is unavailable', '語音輸入狀態不可用'],
  ['credentialClear', '无法清除系统凭据', 'Could not clear system credentials', '無法清除系統憑證'],
  ['voiceBusy', '已有语音输入正在进行，请稍后重试', 'Voice input is already in progress. Try again shortly', '已有語音輸入正在進行，請稍後重試'],
  ['voiceNotConfigured', '请先在设置中配置讯飞语音输入', 'Configure iFLYTEK voice input in Settings first', '請先在設定中設定訊飛語音輸入'],
  ['voiceDataInvalid', '语音数据格式不正确', 'Invalid voice data format', '語音資料格式不正確'],
  ['voiceSessionMissing', '缺少语音会话', 'Missing voice session', '缺少語音工作階段'],
  ['voiceSessionEnded', '语音会话已结束', 'The voice session has ended', '語音工作階段已結束'],
  ['voiceTooLong', '语音最长 30 秒，请分段输入', 'Voice input is limited to 30 seconds. Record in shorter segments', '語音最長 30 秒，請分段輸入'],
  ['voiceConnectionSlow', '语音连接较慢，请重试', 'The voice connection is slow. Try again', '語音連線較慢，請重試'],
  ['voiceWrongWindow', '语音会话不属于当前窗口', 'The voice session belongs to a different window', '語音工作階段不屬於目前視窗'],
  ['voiceConnectionCreate', '无法创建语音连接', 'Could not create a voice connection', '無法建立語音連線'],
  ['voiceResponseInvalid', '语音识别返回异常，请重试', 'Speech recognition returned an invalid response. Try again', '語音辨識回應異常，請重試'],
  ['voiceDisconnected', '语音连接中断，请重试', 'The voice connection was interrupted. Try again', '語音連線中斷，請重試'],
  ['voiceConnectionFailed', '语音连接失败，请检查讯飞配置和网络', 'Voice connection failed. Check the iFLYTEK configuration and network', '語音連線失敗，請檢查訊飛設定和網絡'],
  ['voiceConnectionTimeout', '语音连接超时，请重试', 'The voice connection timed out. Try again', '語音連線逾時，請重試'],
  ['voiceRecognitionTimeout', '语音识别超时，请重试', 'Speech recognition timed out. Try again', '語音辨識逾時，請重試'],
  ['voiceNoAudio', '没有录到声音，请按住后说话', 'No audio was recorded. Hold the button and speak', '沒有錄到聲音，請按住後說話'],
  ['voiceRecognitionFailed', '语音识别失败，请检查讯飞账号后重试', 'Speech recognition failed. Check your iFLYTEK account and try again', '語音辨識失敗，請檢查訊飛帳號後重試'],
  ['voiceNotUnderstood', '没有听清，请重试', 'Speech could not be recognized. Try again', '沒有聽清，請重試'],
  ['voiceEndedEarly', '语音连接提前结束，请重试', 'The voice connection ended early. Try again', '語音連線提前結束，請重試'],
  ['microphoneUnsupported', '当前环境不支持麦克风录音', 'Microphone recording is not supported in this environment', '目前環境不支援麥克風錄音'],
  ['recordingIncomplete', '录音未完整结束，请重试', 'Recording did not finish completely. Try again', '錄音未完整結束，請重試'],
  ['microphonePermission', '请允许使用麦克风后重试', 'Allow microphone access and try again', '請允許使用麥克風後重試'],
  ['microphoneMissing', '未检测到麦克风', 'No microphone detected', '未偵測到麥克風'],
  ['microphoneBusy', '麦克风被占用，请重试', 'The microphone is in use. Try again', '麥克風被佔用，請重試'],
  ['voiceInputFailed', '语音输入失败，请重试', 'Voice input failed. Try again', '語音輸入失敗，請重試'],
  ['recordingInterrupted', '麦克风录音中断，请重试', 'Microphone recording was interrupted. Try again', '麥克風錄音中斷，請重試'],
  // MCP server
  ['mcpProgramPath', '程序路径不能编码为客户端配置', 'The program path cannot be encoded into a client configuration', '程式路徑不能編碼為用戶端設定'],
  ['mcpConfigPath', '配置目录不能编码为客户端配置', 'The configuration folder cannot be encoded into a client configuration', '設定目錄不能編碼為用戶端設定'],
  ['mcpState', 'MCP 状态不可用', 'MCP state is unavailable', 'MCP 狀態不可用'],
  ['mcpConnectionFailed', 'MCP 本机连接失败，请关闭后重新启用', 'The local MCP connection failed. Turn MCP off and on again', 'MCP 本機連線失敗，請關閉後重新啟用'],
  ['mcpListenFailed', 'MCP 监听失败，请关闭后重新启用', 'MCP could not listen. Turn MCP off and on again', 'MCP 監聽失敗，請關閉後重新啟用'],
  ['mcpDisabled', 'MCP 已关闭，请在便签设置中启用', "MCP is disabled. Enable it in the note app's settings", 'MCP 已關閉，請在便箋設定中啟用'],
  // Notes, recycle bin and data folder
  ['recycleCancelled', '移入回收站失败: 操作已取消', 'Could not move to the Recycle Bin: operation cancelled', '移至資源回收筒失敗: 操作已取消'],
  ['recycleUnknown', '移入回收站失败: 未知错误', 'Could not move to the Recycle Bin: unknown error', '移至資源回收筒失敗: 未知錯誤'],
  ['directoryInsideSource', '目标目录不能位于源目录内部', 'The target folder cannot be inside the source folder', '目標目錄不能位於來源目錄內部'],
  ['rootDataDirectory', '不能将磁盘根目录设为数据目录，请选择一个子文件夹', 'The drive root cannot be used as the data folder. Choose a subfolder', '不能將磁碟根目錄設為資料目錄，請選擇子資料夾'],
  ['dataDirectoryInvalid', '数据目录路径不合法，请选择一个具体的文件夹', 'The data folder path is not valid. Choose a specific folder', '資料目錄路徑不合法，請選擇一個具體的資料夾'],
  ['notePositionInvalid', '笔记排序位置无效', 'The note position is invalid', '筆記排序位置無效'],
  ['noteCategoryMismatch', '目标笔记不属于该分类', 'The target note is not in that category', '目標筆記不屬於該分類'],
  ['noteFileExists', '目标分类已有同名笔记文件', 'The target category already has a note file with that name', '目標分類已有同名筆記檔案'],
  ['noteTooLarge', '笔记文件超过 16 MiB，无法打开', 'The note file is larger than 16 MiB and cannot be opened', '筆記檔案超過 16 MiB，無法開啟'],
  ['noteTooLargeToSave', '笔记超过 16 MiB，无法保存', 'The note is larger than 16 MiB and cannot be saved', '筆記超過 16 MiB，無法儲存'],
  ['fileTooLargeToOpen', '文件超过 16 MiB，无法打开', 'The file is larger than 16 MiB and cannot be opened', '檔案超過 16 MiB，無法開啟'],
  ['fileTooLargeToSave', '文件超过 16 MiB，无法保存', 'The file is larger than 16 MiB and cannot be saved', '檔案超過 16 MiB，無法儲存'],
  ['noteMoveRecoveryFailed', '笔记移动失败且文件恢复失败', 'Moving the note failed and its file could not be restored', '筆記移動失敗且檔案復原失敗'],
  ['noteNumberInvalid', '便签编号无效', 'The note ID is not valid', '便箋編號無效'],
  ['noteFileOutside', '便签文件不在数据目录内', 'The note file is not inside the data folder', '便箋檔案不在資料目錄內'],
  ['noteStoreLock', '便签保存锁不可用', 'Notes cannot be saved right now: the save lock is unavailable', '便箋儲存鎖不可用'],
  ['attachmentDirectoryOutside', '附件目录不在数据目录内', 'The attachment folder is not inside the data folder', '附件目錄不在資料目錄內'],
  ['backgroundDirectoryOutside', '背景图片目录不在数据目录内', 'The background image folder is not inside the data folder', '背景圖片目錄不在資料目錄內'],
  ['dataDirectoryInsideCurrent', '新数据目录不能位于当前数据目录内部，请选择其他位置', 'The new data folder cannot be inside the current data folder. Choose another location', '新資料目錄不能位於目前資料目錄內部，請選擇其他位置'],
  // Language-model formatting
  ['llmCredentialAccess', '无法访问系统凭据库，请重试', 'Could not access the system credential store. Try again', '無法存取系統憑證庫，請重試'],
  ['llmConfigInvalid', '请填写有效的 HTTPS API 地址、模型名称和 API Key', 'Enter a valid HTTPS API URL, model name and API Key', '請填寫有效的 HTTPS API 地址、模型名稱和 API Key'],
  ['llmAddressChanged', 'API 地址已更改，请重新填写 API Key', 'The API URL has changed. Enter the API Key again', 'API 地址已更改，請重新填寫 API Key'],
  ['llmConfigCorrupt', '排版配置已损坏，请重新保存', 'Formatting configuration is damaged. Save it again', '排版設定已損壞，請重新儲存'],
  ['llmConfigRead', '无法读取排版配置，请重试', 'Could not read formatting configuration. Try again', '無法讀取排版設定，請重試'],
  ['llmConfigSave', '无法保存排版配置，请重试', 'Could not save formatting configuration. Try again', '無法儲存排版設定，請重試'],
  ['llmConfigClear', '无法清除排版配置，请重试', 'Could not clear formatting configuration. Try again', '無法清除排版設定，請重試'],
  ['llmNotConfigured', '请先在设置中配置 Markdown 排版 API', 'Configure the Markdown formatting API in Settings first', '請先在設定中設定 Markdown 排版 API'],
  ['llmFailed', 'Markdown 排版失败，请重试', 'Markdown formatting failed. Try again', 'Markdown 排版失敗，請重試'],
  ['llmContentRequired', '请输入需要排版的正文', 'Enter the text to format', '請輸入需要排版的正文'],
  ['llmContentTooLong', '正文过长，请分段排版（最多 12000 字符）', 'The text is too long. Format it in sections (maximum 12,000 characters)', '正文過長，請分段排版（最多 12000 字元）'],
  ['llmConnect', '无法建立排版服务连接，请重试', 'Could not establish a connection to the formatting service. Try again', '無法建立排版服務連線，請重試'],
  ['llmRequest', '无法准备排版请求，请重试', 'Could not prepare the formatting request. Try again', '無法準備排版請求，請重試'],
  ['llmRead', '读取排版结果失败，请重试', 'Could not read the formatting result. Try again', '讀取排版結果失敗，請重試'],
  ['llmTimeout', '排版请求超时，请重试', 'The formatting request timed out. Try again', '排版請求逾時，請重試'],
  ['llmConnectionFailed', '无法连接排版服务，请检查 API 地址和网络', 'Could not connect to the formatting service. Check the API URL and network', '無法連線排版服務，請檢查 API 地址和網絡'],
  ['llmAccessDenied', 'API Key 无效或无访问权限，请检查设置', 'The API Key is invalid or lacks access. Check Settings', 'API Key 無效或無存取權限，請檢查設定'],
  ['llmQuota', '排版服务请求过多或额度不足，请稍后重试', 'Too many formatting requests or insufficient quota. Try again later', '排版服務請求過多或額度不足，請稍後重試'],
  ['llmServiceFailed', '排版服务未能完成请求，请检查设置或稍后重试', 'The formatting service could not complete the request. Check Settings or try again later', '排版服務未能完成請求，請檢查設定或稍後重試'],
  ['llmResultInvalid', '排版结果不完整或无效，原文已保留，请重试', 'The formatting result is incomplete or invalid. Your original text was kept. Try again', '排版結果不完整或無效，原文已保留，請重試'],
  ['llmChangedContent', '排版结果改变了原文，已保留原文，请重试', 'Formatting changed the original content. Your original text was kept. Try again', '排版結果改變了原文，已保留原文，請重試'],
];

// Ordered: the Windows Shell prefix must be tried before the general recycle-bin prefix.
export const nativePrefixRows: readonly Row[] = [
  ['shortcutRegisterFailed', '快捷键注册失败：', 'Shortcut registration failed: ', '快捷鍵註冊失敗：'],
  ['shortcutReleaseFailed', '检测完成，但释放临时快捷键失败：', 'The check finished, but the temporary shortcut could not be released: ', '檢測完成，但釋放暫時快捷鍵失敗：'],
  ['captureTransitionFailed', '无法关闭截图窗口过渡: ', 'Could not disable capture window transitions: ', '無法關閉截圖視窗過渡: '],
  ['captureFrameFailed', '无法显示截图画面: ', 'Could not display the captured screen: ', '無法顯示截圖畫面: '],
  ['captureTaskFailed', '截图任务失败: ', 'Capture task failed: ', '截圖工作失敗: '],
  ['captureWindowTaskFailed', '截图窗口任务失败: ', 'Capture window task failed: ', '截圖視窗工作失敗: '],
  ['captureDisplayFailed', '显示截图失败: ', 'Could not display capture: ', '顯示截圖失敗: '],
  ['screenCaptureFailed', '屏幕捕获失败: ', 'Screen capture failed: ', '螢幕擷取失敗: '],
  ['captureEncodingFailed', '截图编码失败: ', 'Capture encoding failed: ', '截圖編碼失敗: '],
  ['recycleWindowsFailed', '移入回收站失败: Windows Shell 错误 ', 'Could not move to the Recycle Bin: Windows Shell error ', '移至資源回收筒失敗: Windows Shell 錯誤 '],
  ['recycleFailed', '移入回收站失败: ', 'Could not move to the Recycle Bin: ', '移至資源回收筒失敗: '],
  ['imageFormatUnsupported', '不支持的图片格式: ', 'Unsupported image format: ', '不支援的圖片格式: '],
];

export const nativePatternRows: readonly Row[] = [
  ['shortcutUnsupported', '快捷键 {{shortcut}} 不受支持', 'Shortcut {{shortcut}} is not supported', '不支援快捷鍵 {{shortcut}}'],
  ['shortcutInUse', '快捷键 {{shortcut}} 当前正在使用', 'Shortcut {{shortcut}} is currently in use', '快捷鍵 {{shortcut}} 目前正在使用'],
  ['shortcutAvailable', '快捷键 {{shortcut}} 未检测到冲突', 'No conflict detected for shortcut {{shortcut}}', '快捷鍵 {{shortcut}} 未偵測到衝突'],
  ['shortcutOccupied', '快捷键 {{shortcut}} 注册失败，可能已被系统或其他应用占用：{{detail}}', 'Shortcut {{shortcut}} could not be registered and may be used by the system or another app: {{detail}}', '快捷鍵 {{shortcut}} 註冊失敗，可能已被系統或其他應用程式佔用：{{detail}}'],
  ['systemDataDirectory', '不能将系统目录「{{path}}」设为数据目录', 'The system folder "{{path}}" cannot be used as the data folder', '不能將系統目錄「{{path}}」設為資料目錄'],
  ['outsideSaveKeptCopy', '文件没有完整写入（{{detail}}），原来的内容保存在「{{path}}」', 'The file was not written whole ({{detail}}); its previous text is kept in "{{path}}"', '檔案沒有完整寫入（{{detail}}），原來的內容保存在「{{path}}」'],
  ['deleteOutsideDirectory', '拒绝删除「{{path}}」：路径不在数据目录内', 'Refused to delete "{{path}}": the path is outside the data folder', '拒絕刪除「{{path}}」：路徑不在資料目錄內'],
];

type Table = Record<string, string>;

export function nativeErrorTables(): { 'zh-CN': Table; 'en-US': Table; 'zh-HK': Table } {
  const zh: Table = {};
  const en: Table = {};
  const hk: Table = {};
  for (const [key, a, b, c] of nativeMessageRows) {
    zh[key] = a;
    en[key] = b;
    hk[key] = c;
  }
  for (const [key, a, b, c] of nativePrefixRows) {
    zh[key] = `${a}{{detail}}`;
    en[key] = `${b}{{detail}}`;
    hk[key] = `${c}{{detail}}`;
  }
  for (const [key, a, b, c] of nativePatternRows) {
    zh[key] = a;
    en[key] = b;
    hk[key] = c;
  }
  return { 'zh-CN': zh, 'en-US': en, 'zh-HK': hk };
}
