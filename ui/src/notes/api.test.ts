import { describe, expect, it } from 'vitest';
import { applyLocale } from '../shell/i18n';
import { imageSaveFailureText } from './api';

describe('imageSaveFailureText', () => {
  it('tells why the store refused a picture, in the interface language, and else that the paste failed', async () => {
    const cases: [string, unknown, string][] = [
      ['zh-CN', { code: 'invalidImage', message: '图片尺寸无效或过大' }, '图片尺寸无效或过大'],
      ['en-US', { code: 'invalidImage', message: '图片尺寸无效或过大' }, 'The picture is too large or its size is invalid'],
      ['zh-HK', { code: 'invalidImage', message: 'SVG 图片过于复杂或引用了外部内容' }, 'SVG 圖片過於複雜或引用了外部內容'],
      ['en-US', { code: 'unsupportedImageFormat', message: '不支持的图片格式: ico' }, 'Unsupported image format: ico'],
      ['en-US', { code: 'io', message: 'No space left on device' }, 'Image paste failed'],
      ['zh-CN', new Error('null is not an object'), '图片粘贴失败'],
    ];
    for (const [locale, error, want] of cases) {
      await applyLocale(locale);
      expect(imageSaveFailureText(error), `${locale} ${JSON.stringify(error)}`).toBe(want);
    }
  });
});
