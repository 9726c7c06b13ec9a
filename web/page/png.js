// PNG files of 8-bit RGB pictures, written by the browser's own deflate
// (CompressionStream): every pixel kept exactly, no colour profile added.
'use strict';

const PNG_CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function pngCrc(bytes, crc = 0xffffffff) {
  for (let i = 0; i < bytes.length; i++) crc = PNG_CRC_TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return crc;
}

function pngChunk(type, body) {
  const out = new Uint8Array(12 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, body.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  view.setUint32(8 + body.length, (pngCrc(out.subarray(4, 8 + body.length)) ^ 0xffffffff) >>> 0);
  return out;
}

// `pixels` holds width * height * `channels` bytes (3 RGB, 4 RGBA whose alpha
// is dropped), top row first. Resolves to the file's bytes.
async function encodePng(width, height, pixels, channels = 3) {
  const stride = width * 3 + 1;
  const raw = new Uint8Array(stride * height);
  // Each row filtered by its left neighbour ("sub"), which packs photos and
  // screens alike well enough at little cost.
  for (let y = 0; y < height; y++) {
    const row = y * stride;
    raw[row] = 1;
    let src = y * width * channels;
    let pr = 0, pg = 0, pb = 0;
    for (let x = 0; x < width; x++, src += channels) {
      const r = pixels[src], g = pixels[src + 1], b = pixels[src + 2];
      const at = row + 1 + x * 3;
      raw[at] = (r - pr) & 0xff;
      raw[at + 1] = (g - pg) & 0xff;
      raw[at + 2] = (b - pb) & 0xff;
      pr = r;
      pg = g;
      pb = b;
    }
  }
  const zipped = new Uint8Array(
    await new Response(new Blob([raw]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer());
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header[8] = 8;  // bits per sample
  header[9] = 2;  // RGB
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk('IHDR', header), pngChunk('IDAT', zipped),
                 pngChunk('IEND', new Uint8Array(0))];
  const total = parts.reduce((n, p) => n + p.length, 0);
  const file = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    file.set(p, at);
    at += p.length;
  }
  return file;
}

self.encodePng = encodePng;
