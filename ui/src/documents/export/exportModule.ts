// The heavy half of note export, loaded on the first DOCX or PDF export: the note's Markdown tree,
// its local pictures as embeddable images, the print document for PDF and the DOCX file.
import type { Nodes, Parent, Root, RootContent, List, ListItem, Heading, Link, Image, Definition } from 'mdast';
import { unified } from 'unified';
import remarkParse from 'remark-parse';
import remarkGfm from 'remark-gfm';
import {
  Document,
  ExternalHyperlink,
  HeadingLevel,
  ImageRun,
  Packer,
  Paragraph,
  Table,
  TableCell,
  TableRow,
  TextRun,
  WidthType,
  type ParagraphChild,
} from 'docx';
import { translateBackendError } from '../../shell/errors';
import { readDocumentAttachment } from '../api';
import { documentKeyError, fileExtension } from '../documentError';
import { imagePixelSize, rasterizeAttachment } from './images';

export interface ExportImage {
  bytes: Uint8Array;
  extension: string;
  dataUri: string;
}
export type ExportImages = Map<string, ExportImage>;

export const EXPORT_MIME_TYPES: Readonly<Record<string, string>> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
};

// ---- Tree ---------------------------------------------------------------------------------------

export function exportMarkdownTree(text: string): Root {
  const tree = unified().use(remarkParse).use(remarkGfm).parse(text) as Root;
  const definitions = new Map<string, Definition>();
  const collect = (node: Nodes) => {
    if (node.type === 'definition') definitions.set(node.identifier.toLowerCase(), node);
    if ('children' in node) for (const child of node.children) collect(child as Nodes);
  };
  collect(tree);
  const resolve = (node: Nodes): Nodes => {
    if (node.type === 'imageReference') {
      const definition = definitions.get(node.identifier.toLowerCase());
      if (definition) return { type: 'image', url: definition.url, title: definition.title, alt: node.alt, position: node.position };
    }
    if (node.type === 'linkReference') {
      const definition = definitions.get(node.identifier.toLowerCase());
      if (definition) {
        return {
          type: 'link',
          url: definition.url,
          title: definition.title,
          children: node.children.map((child) => resolve(child) as Link['children'][number]),
          position: node.position,
        };
      }
    }
    if ('children' in node) (node as Parent).children = (node as Parent).children.map((child) => resolve(child as Nodes) as RootContent);
    return node;
  };
  return resolve(tree) as Root;
}

function walk(node: Nodes, visit: (node: Nodes) => void): void {
  visit(node);
  if ('children' in node) for (const child of node.children) walk(child as Nodes, visit);
}

// ---- Images -------------------------------------------------------------------------------------

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    text += String.fromCharCode(...bytes.subarray(i, i + 8192));
  }
  return btoa(text);
}

/** The link as the core reads it: a link written with backslashes names the same file. */
export function attachmentLinkForCore(url: string): string {
  return url.replace(/\\/g, '/');
}

export async function localDocumentImages(noteId: string, tree: Root): Promise<ExportImages> {
  const prefix = `images/${noteId}/`;
  const urls: string[] = [];
  walk(tree, (node) => {
    if (node.type === 'image' && attachmentLinkForCore(node.url).startsWith(prefix) && !urls.includes(node.url)) {
      urls.push(node.url);
    }
  });
  const images: ExportImages = new Map();
  for (const url of urls) {
    const link = attachmentLinkForCore(url);
    let file: Awaited<ReturnType<typeof readDocumentAttachment>>;
    try {
      file = await readDocumentAttachment(noteId, link);
    } catch (error) {
      // A picture the store would refuse is not handed out: the user is told which one, and why.
      const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
      if (code !== 'invalidImage' && code !== 'unsupportedImageFormat') throw error;
      throw documentKeyError('error.attachmentRefused', 'documentConversion', {
        name: link.slice(link.lastIndexOf('/') + 1),
        reason: translateBackendError(error),
      });
    }
    let extension = fileExtension(file.name);
    let bytes = file.bytes;
    if (!Object.hasOwn(EXPORT_MIME_TYPES, extension)) {
      throw documentKeyError('error.attachmentFormat', 'documentConversion', { name: file.name });
    }
    if (extension === 'svg' || extension === 'webp') {
      bytes = await rasterizeAttachment(bytes, extension);
      extension = 'png';
    }
    images.set(url, { bytes, extension, dataUri: `data:${EXPORT_MIME_TYPES[extension]};base64,${base64(bytes)}` });
  }
  return images;
}

// ---- PDF print document -------------------------------------------------------------------------

// WenQuanYi Micro Hei stands in where Microsoft YaHei is missing: unlike Noto Sans CJK it does
// not map the Kangxi radicals onto the ideographs' glyphs, so text copied out of the PDF is the
// note's text (文 and not ⽂).
export const PRINT_STYLE =
  "@page{size:A4;margin:20mm}body{font:12pt 'Microsoft YaHei','WenQuanYi Micro Hei',sans-serif;line-height:1.65;color:#111;overflow-wrap:anywhere}h1,h2,h3,h4,h5,h6{break-after:avoid}pre{white-space:pre-wrap;background:#f4f4f4;padding:8px}code{font-family:Consolas,'DejaVu Sans Mono','Noto Sans Mono','Noto Sans Mono CJK SC','Noto Sans Mono CJK TC',monospace}img{max-width:100%;height:auto}table{width:100%;border-collapse:collapse}td{border:1px solid #aaa;padding:5px}blockquote{border-left:3px solid #aaa;margin-left:0;padding-left:12px}";

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const isWebUrl = (url: string) => /^https?:\/\//i.test(url);

function htmlOf(node: Nodes, images: ExportImages): string {
  const children = () => ('children' in node ? (node.children as Nodes[]).map((child) => htmlOf(child, images)).join('') : '');
  switch (node.type) {
    case 'root':
      return children();
    case 'text':
      return escapeHtml(node.value);
    case 'paragraph':
      return `<p>${children()}</p>`;
    case 'heading':
      return `<h${node.depth}>${children()}</h${node.depth}>`;
    case 'strong':
      return `<strong>${children()}</strong>`;
    case 'emphasis':
      return `<em>${children()}</em>`;
    case 'delete':
      return `<del>${children()}</del>`;
    case 'inlineCode':
      return `<code>${escapeHtml(node.value)}</code>`;
    case 'code':
      return `<pre><code>${escapeHtml(node.value)}</code></pre>`;
    case 'blockquote':
      return `<blockquote>${children()}</blockquote>`;
    case 'list': {
      if (!node.ordered) return `<ul>${children()}</ul>`;
      // The start goes along, so that the PDF numbers a list like the DOCX does.
      const start = node.start ?? 1;
      return start === 1 ? `<ol>${children()}</ol>` : `<ol start="${start}">${children()}</ol>`;
    }
    case 'listItem': {
      const mark = node.checked === true ? '☑ ' : node.checked === false ? '☐ ' : '';
      return `<li>${mark}${children()}</li>`;
    }
    case 'break':
      return '<br>';
    case 'thematicBreak':
      return '<hr>';
    case 'table':
      return `<table>${children()}</table>`;
    case 'tableRow':
      return `<tr>${children()}</tr>`;
    case 'tableCell':
      return `<td>${children()}</td>`;
    case 'link':
      return isWebUrl(node.url) ? `<a href="${escapeHtml(node.url)}">${children()}</a>` : children();
    case 'image': {
      const image = images.get(node.url);
      return image ? `<img src="${image.dataUri}" alt="${escapeHtml(node.alt ?? '')}">` : escapeHtml(node.alt ?? '');
    }
    case 'definition':
      return '';
    case 'html':
      return `<pre>${escapeHtml(node.value)}</pre>`;
    default: {
      const inner = children();
      if (inner) return inner;
      return 'value' in node && typeof node.value === 'string' ? escapeHtml(node.value) : '';
    }
  }
}

export function documentHtml(tree: Root, images: ExportImages, title: string): string {
  return (
    '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src 'none';">` +
    `<title>${escapeHtml(title)}</title><style>${PRINT_STYLE}</style></head><body>${htmlOf(tree, images)}</body></html>`
  );
}

// ---- DOCX ---------------------------------------------------------------------------------------

interface Emphasis {
  bold?: boolean;
  italics?: boolean;
  strike?: boolean;
}

const INDENT = 360;
const HEADINGS = [
  HeadingLevel.HEADING_1,
  HeadingLevel.HEADING_2,
  HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4,
  HeadingLevel.HEADING_5,
  HeadingLevel.HEADING_6,
];

function plainText(node: Nodes): string {
  if ('value' in node && typeof node.value === 'string') return node.value;
  if (node.type === 'image' && node.alt) return node.alt;
  if ('children' in node) return (node.children as Nodes[]).map(plainText).join('');
  return '';
}

function imageType(extension: string): 'png' | 'jpg' | 'gif' | 'bmp' {
  if (extension === 'jpeg' || extension === 'jpg') return 'jpg';
  return extension as 'png' | 'gif' | 'bmp';
}

function runsOf(node: Nodes, images: ExportImages, emphasis: Emphasis = {}): ParagraphChild[] {
  if (node.type === 'image') {
    const image = images.get(node.url);
    if (!image) return [new TextRun({ text: node.alt ?? '', ...emphasis })];
    const size = imagePixelSize(image.bytes);
    const scale = Math.min(1, 600 / Math.max(1, size.width));
    return [
      new ImageRun({
        type: imageType(image.extension),
        data: image.bytes,
        transformation: { width: Math.max(1, Math.round(size.width * scale)), height: Math.max(1, Math.round(size.height * scale)) },
      }),
    ];
  }
  if (node.type === 'break') return [new TextRun({ text: '', break: 1 })];
  let next = emphasis;
  if (node.type === 'strong') next = { ...emphasis, bold: true };
  if (node.type === 'emphasis') next = { ...emphasis, italics: true };
  if (node.type === 'delete') next = { ...emphasis, strike: true };
  if ('children' in node && node.children.length > 0) {
    const runs = (node.children as Nodes[]).flatMap((child) => runsOf(child, images, next));
    if (node.type === 'link' && isWebUrl(node.url)) {
      return [new ExternalHyperlink({ link: node.url, children: runs })];
    }
    return runs;
  }
  return [new TextRun({ text: plainText(node), ...next, ...(node.type === 'inlineCode' ? { font: 'Consolas' } : {}) })];
}

function blocksOf(nodes: readonly Nodes[], images: ExportImages, level: number): (Paragraph | Table)[] {
  const out: (Paragraph | Table)[] = [];
  for (const node of nodes) {
    if (node.type === 'definition') continue;
    if (node.type === 'table') {
      out.push(
        new Table({
          width: { size: 100, type: WidthType.PERCENTAGE },
          rows: node.children.map(
            (row) =>
              new TableRow({
                children: row.children.map(
                  (cell) => new TableCell({ children: [new Paragraph({ children: runsOf(cell, images) })] }),
                ),
              }),
          ),
        }),
      );
      continue;
    }
    if (node.type === 'list') {
      const list = node as List;
      let counter = list.start ?? 1;
      for (const item of list.children as ListItem[]) {
        let prefix: string;
        if (item.checked === true) prefix = '☑ ';
        else if (item.checked === false) prefix = '☐ ';
        else if (list.ordered) prefix = `${counter++}. `;
        else prefix = '• ';
        const [first, ...rest] = item.children as Nodes[];
        out.push(
          new Paragraph({
            indent: { left: INDENT * (level + 1) },
            children: [new TextRun({ text: prefix }), ...runsOf(first ?? item, images)],
          }),
        );
        out.push(...blocksOf(rest, images, level + 1));
      }
      continue;
    }
    if (node.type === 'blockquote') {
      out.push(...blocksOf(node.children as Nodes[], images, level + 1));
      continue;
    }
    if (node.type === 'code' || node.type === 'html') {
      for (const line of node.value.split('\n')) out.push(new Paragraph({ children: [new TextRun({ text: line, font: 'Consolas' })] }));
      continue;
    }
    out.push(
      new Paragraph({
        children: runsOf(node, images),
        ...(node.type === 'heading' ? { heading: HEADINGS[(node as Heading).depth - 1] } : {}),
        ...(level > 0 ? { indent: { left: INDENT * level } } : {}),
      }),
    );
  }
  return out;
}

export async function documentDocx(tree: Root, images: ExportImages): Promise<Uint8Array> {
  const document = new Document({ sections: [{ children: blocksOf(tree.children as Nodes[], images, 0) }] });
  return new Uint8Array(await Packer.toArrayBuffer(document));
}

export type { Image };
