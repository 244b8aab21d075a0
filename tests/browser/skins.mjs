// SPDX-License-Identifier: MIT
// Test skins made here, not downloaded: a PNG encoder (8-bit RGBA, no
// filtering), skins whose every pixel names its own position, and the front
// view the page must draw from them, worked out from the skin layout (which
// square of the skin goes where in the front view) independently of the
// page's renderer.
import zlib from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// pixel(x, y) -> [r, g, b, a]
export function encodePNG(width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 4 + 1);
    raw[row] = 0;  // filter: none
    for (let x = 0; x < width; x++) raw.set(pixel(x, y), row + 1 + x * 4);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);  // 8 bits, RGBA, deflate, no filter, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Overlay areas of the current format: the hat, jacket, sleeves and trousers.
const OVERLAYS = [[40, 8, 8, 8], [20, 36, 8, 12], [44, 36, 4, 12], [52, 52, 4, 12], [4, 36, 4, 12], [4, 52, 4, 12]];
const inRect = (x, y, [rx, ry, rw, rh]) => x >= rx && x < rx + rw && y >= ry && y < ry + rh;

// A skin's pixel at source position (x, y): red and green name the position,
// blue tells base (200) from overlay (90). Overlays are see-through except on
// every third pixel, so both layers can be checked in one picture.
export function skinPixel(x, y) {
  const overlay = OVERLAYS.some((r) => inRect(x, y, r));
  if (overlay) return (x + y) % 3 === 0 ? [x * 4, y * 4, 90, 255] : [0, 0, 0, 0];
  return [x * 4, y * 4, 200, 255];
}

// A drawn figure for the screenshots people look at: hair and face, a green
// tunic with a gold collar and belt, trousers and boots (base layer only).
export function heroPixel(x, y) {
  const SKIN = [224, 172, 130, 255], HAIR = [70, 45, 25, 255], TUNIC = [28, 84, 56, 255], GOLD = [214, 172, 84, 255];
  const TROUSERS = [62, 52, 44, 255], BOOTS = [38, 26, 18, 255], BELT = [96, 62, 30, 255];
  if (x >= 8 && x < 16 && y >= 8 && y < 16) {  // face
    const fx = x - 8, fy = y - 8;
    if (fy < 2 || (fy === 2 && (fx === 0 || fx === 7))) return HAIR;
    if (fy === 4 && (fx === 1 || fx === 6)) return [250, 250, 250, 255];
    if (fy === 4 && (fx === 2 || fx === 5)) return [48, 96, 170, 255];
    if (fy === 6 && (fx === 3 || fx === 4)) return [150, 92, 72, 255];
    return SKIN;
  }
  if (x >= 20 && x < 28 && y >= 20 && y < 32) {  // tunic
    if (y === 20 && x >= 22 && x < 26) return GOLD;
    if (y === 27) return x === 23 || x === 24 ? GOLD : BELT;
    return TUNIC;
  }
  const arm = (x >= 44 && x < 48 && y >= 20 && y < 32) || (x >= 36 && x < 40 && y >= 52 && y < 64);
  if (arm) return (y % 32) - 20 < 6 ? TUNIC : SKIN;
  const leg = (x >= 4 && x < 8 && y >= 20 && y < 32) || (x >= 20 && x < 24 && y >= 52 && y < 64);
  if (leg) return (y % 32) - 20 < 9 ? TROUSERS : BOOTS;
  return [0, 0, 0, 0];
}

// A skin of the given format, at `scale` times the size (nearest neighbour).
export function makeSkin({ height = 64, scale = 1, pixel = skinPixel } = {}) {
  return encodePNG(64 * scale, height * scale, (x, y) => pixel(Math.floor(x / scale), Math.floor(y / scale)));
}

// The 16 x 32 front view (row-major [r, g, b, a]) that the skin layout gives.
export function expectedFront(height, pixelAt = skinPixel) {
  const out = Array.from({ length: 16 * 32 }, () => [0, 0, 0, 0]);
  const put = (sx, sy, w, h, dx, dy, mirror = false) => {
    for (let j = 0; j < h; j++) {
      for (let i = 0; i < w; i++) {
        const p = pixelAt(sx + (mirror ? w - 1 - i : i), sy + j);
        if (p[3] === 255) out[(dy + j) * 16 + dx + i] = p;
      }
    }
  };
  put(8, 8, 8, 8, 4, 0);
  put(20, 20, 8, 12, 4, 8);
  put(44, 20, 4, 12, 0, 8);
  put(4, 20, 4, 12, 4, 20);
  if (height === 64) {
    put(36, 52, 4, 12, 12, 8);
    put(20, 52, 4, 12, 8, 20);
    put(40, 8, 8, 8, 4, 0);
    put(20, 36, 8, 12, 4, 8);
    put(44, 36, 4, 12, 0, 8);
    put(52, 52, 4, 12, 12, 8);
    put(4, 36, 4, 12, 4, 20);
    put(4, 52, 4, 12, 8, 20);
  } else {
    put(44, 20, 4, 12, 12, 8, true);
    put(4, 20, 4, 12, 8, 20, true);
    put(40, 8, 8, 8, 4, 0);
  }
  return out;
}
