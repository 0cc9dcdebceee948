// Pictures that cost a page far more than they weigh, for the end-to-end tests and the bench.
import zlib from 'node:zlib';

function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

/** A PNG of `width` x `height`; the pixel data is true only for `real`, else a header that declares the size. */
export function png(width, height, real = true) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3, 90)]);
  const pixels = zlib.deflateSync(real ? Buffer.concat(Array.from({ length: height }, () => row)) : Buffer.alloc(64));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

export function useBomb() {
  let body = "<defs><rect id='l0' width='1' height='1'/>";
  for (let level = 1; level <= 9; level += 1) {
    body += `<g id='l${level}'>${Array.from({ length: 10 }, () => `<use href='#l${level - 1}'/>`).join('')}</g>`;
  }
  return Buffer.from(`<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>${body}</defs><use href='#l9'/></svg>`);
}

export const wrappedPng = () =>
  Buffer.from(
    `<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><image width='100' height='100' href='data:image/png;base64,${png(20000, 20000, false).toString('base64')}'/></svg>`,
  );
export const icon = () => Buffer.from([0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0, 0, 0, 22, 0, 0, 0]);
export const soundSvg = () => Buffer.from("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'><rect width='40' height='30' fill='teal'/></svg>");

// The pictures already in the data folder, as a sync would leave them, and each one's verdict.
export const LINKED = [
  { name: 'bomb.svg', bytes: useBomb, shown: false },
  { name: 'wrapped.svg', bytes: wrappedPng, shown: false },
  { name: 'huge.png', bytes: () => png(20000, 20000, false), shown: false },
  { name: 'icon.png', bytes: icon, shown: false },
  { name: 'fine.png', bytes: () => png(48, 32), shown: true },
  { name: 'fine.svg', bytes: soundSvg, shown: true },
];

