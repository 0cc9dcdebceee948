import { describe, expect, it } from 'vitest';
import { shortFileName } from './shortFileName';

describe('shortFileName', () => {
  it.each([
    ['long-500.pdf', 'long-500.pdf'],
    ['a'.repeat(28) + '.pdf', 'aaaaaaaaaaaaa…aaaaaaaaaa.pdf'],
    ['二〇二六年第四季度项目进度汇报与下一阶段工作计划草案.docx', '二〇二六年第四季度项目进度…一阶段工作计划草案.docx'],
    ['x'.repeat(28), 'x'.repeat(28)],
  ])('%s', (name, shown) => {
    const short = shortFileName(name);
    expect(short).toBe(shown);
    expect([...short].length).toBeLessThanOrEqual(28);
  });

  it('keeps a character of two code units whole', () => {
    const short = shortFileName('😀'.repeat(40));
    expect([...short].every((c) => c === '😀' || c === '…')).toBe(true);
  });
});
