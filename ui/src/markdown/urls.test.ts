import { describe, expect, it } from 'vitest';
import {
  captureNoteIdFromPath,
  isCaptureExportImage,
  linkAction,
  previewUrlTransform,
  resolvePreviewImageSrc,
} from './urls';

describe('previewUrlTransform', () => {
  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['HTTP://EXAMPLE.COM', 'HTTP://EXAMPLE.COM'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['ircs://irc.example', 'ircs://irc.example'],
    ['xmpp:me@host', 'xmpp:me@host'],
    ['images/abc/x.png', 'images/abc/x.png'],
    ['images\\abc\\x.png', 'images\\abc\\x.png'],
    ['#heading', '#heading'],
    ['./rel/a:b', './rel/a:b'],
    ['page?x=a:b', 'page?x=a:b'],
    ['#a:b', '#a:b'],
    ['javascript:alert(1)', ''],
    ['JaVaScRiPt:alert(1)', ''],
    ['data:text/html,<script>', ''],
    ['file:///etc/passwd', ''],
    ['C:\\Users\\me\\pic.png', ''],
    ['vbscript:x', ''],
    ['', ''],
  ])('%j -> %j', (url, expected) => {
    expect(previewUrlTransform(url)).toBe(expected);
  });
});

describe('linkAction', () => {
  it.each([
    ['https://example.com', { kind: 'external', url: 'https://example.com' }],
    ['HTTPS://EXAMPLE.COM', { kind: 'external', url: 'HTTPS://EXAMPLE.COM' }],
    ['http://x', { kind: 'external', url: 'http://x' }],
    ['#%E6%A0%87%E9%A2%98-1', { kind: 'anchor', id: '标题-1' }],
    ['#bad%E0', { kind: 'anchor', id: 'bad%E0' }],
    ['mailto:a@b.c', { kind: 'none' }],
    ['notes/other.md', { kind: 'none' }],
    ['', { kind: 'none' }],
    [undefined, { kind: 'none' }],
  ])('%j', (href, expected) => {
    expect(linkAction(href)).toEqual(expected);
  });
});

describe('image sources', () => {
  const asset = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;
  it.each([
    ['images/n1/a.png', '/data', asset('/data/images/n1/a.png')],
    ['images\\n1\\a.png', '/data', asset('/data/images/n1/a.png')],
    ['images/n1/a.png', undefined, 'images/n1/a.png'],
    ['images%5Cn1%5Cmy%20pic.png', '/data', asset('/data/images/n1/my pic.png')],
    ['https://example.com/a.png', '/data', 'https://example.com/a.png'],
    ['other/a.png', '/data', 'other/a.png'],
    ['', '/data', ''],
  ])('%j with base %j', (source, base, expected) => {
    expect(resolvePreviewImageSrc(source, base, asset)).toBe(expected);
  });

  it.each([
    ['images/3f1c-ab_9/capture.png', '3f1c-ab_9'],
    ['images\\abc\\capture.png', 'abc'],
    ['images/abc/capture.PNG', null],
    ['images/a.b/capture.png', null],
    ['images//capture.png', null],
    ['x/images/abc/capture.png', null],
    ['images/abc/other.png', null],
  ])('captureNoteIdFromPath(%j) = %j', (source, expected) => {
    expect(captureNoteIdFromPath(source)).toBe(expected);
  });

  it('matches the capture export picture with either slash', () => {
    expect(isCaptureExportImage('images\\id\\capture.png', 'images/id/capture.png')).toBe(true);
    expect(isCaptureExportImage('images/id/other.png', 'images/id/capture.png')).toBe(false);
  });
});
