// Save states made by the page's tests: the video memory laid out as the
// emulators lay it, written from the formats' facts (as the native tests'
// tests/state_writer.cpp does, apart from the library's reader), and a
// scene of the test image's own tiles to draw: planes, window and sprites
// placing tiles of its runs (one set flipped as it was loaded), raw tiles
// and a tile found nowhere.

export function videoMemory() {
  return { registers: new Uint8Array(24), cram: new Uint16Array(64), vsram: new Uint16Array(40), vram: new Uint8Array(0x10000) };
}

// A GST state (Gens, Kega Fusion, BlastEm's gst setting): "GST\x40\xE0", the
// registers at 0xFA, CRAM and VSRAM as little-endian words at 0x112 and
// 0x192, the 68000's RAM at 0x2478 (zeros here), VRAM at 0x12478.
export function writeGst(m) {
  const out = Buffer.alloc(0x22478);
  Buffer.from([0x47, 0x53, 0x54, 0x40, 0xe0]).copy(out, 0);
  Buffer.from(m.registers).copy(out, 0xfa);
  m.cram.forEach((c, i) => out.writeUInt16LE(c, 0x112 + 2 * i));
  m.vsram.forEach((c, i) => out.writeUInt16LE(c, 0x192 + 2 * i));
  Buffer.from(m.vram).copy(out, 0x12478);
  return out;
}

// BlastEm's own state: "BLSTSZ\x01\x07", sections of a big-endian u16 id and
// u32 size: a 68000 section of no matter here, and section 3, the VDP:
// version 2, 64 (KiB of VRAM), VRAM, CRAM and 64 VSRAM words big-endian,
// 320 bytes of sprite cache, 39 registers.
export function writeBlastEm(m) {
  const vdp = Buffer.alloc(2 + 0x10000 + 128 + 128 + 320 + 39);
  vdp[0] = 2;
  vdp[1] = 64;
  Buffer.from(m.vram).copy(vdp, 2);
  m.cram.forEach((c, i) => vdp.writeUInt16BE(c, 2 + 0x10000 + 2 * i));
  m.vsram.forEach((c, i) => vdp.writeUInt16BE(c, 2 + 0x10000 + 128 + 2 * i));
  Buffer.from(m.registers).copy(vdp, 2 + 0x10000 + 256 + 320);
  const section = (id, body) => {
    const head = Buffer.alloc(6);
    head.writeUInt16BE(id, 0);
    head.writeUInt32BE(body.length, 2);
    return Buffer.concat([head, body]);
  };
  return Buffer.concat([Buffer.from("BLSTSZ\x01\x07", "latin1"), section(1, Buffer.alloc(10, 0x5a)), section(3, vdp)]);
}

// A tile's 32 bytes flipped (1 horizontally, 2 vertically, 3 both).
export function flipTile(tile, flip) {
  const out = Buffer.alloc(32);
  for (let y = 0; y < 8; ++y) {
    for (let x = 0; x < 8; ++x) {
      const fx = flip & 1 ? 7 - x : x, fy = flip & 2 ? 7 - y : y;
      const b = tile[fy * 4 + (fx >> 1)];
      const px = fx & 1 ? b & 15 : b >> 4;
      out[y * 4 + (x >> 1)] |= x & 1 ? px : px << 4;
    }
  }
  return out;
}

// A tile of a pattern no game draws: `k` picks it.
export function patternTile(k) {
  const out = Buffer.alloc(32);
  for (let y = 0; y < 8; ++y) {
    for (let x = 0; x < 8; ++x) {
      const px = (x * 3 + y * 5 + k * 7 + ((x * y) & 3)) % 15 + 1;
      out[y * 4 + (x >> 1)] |= x & 1 ? px : px << 4;
    }
  }
  return out;
}

const isBlank = (tile) => {
  const first = tile[0] >> 4;
  return tile.every((b) => b === ((first << 4) | first));
};

// The scene's places: the tables where the console reads them (H40, V28,
// planes of 64 x 32 cells).
export const Tables = { planeA: 0xc000, planeB: 0xe000, window: 0xb000, sprites: 0xd800, hscroll: 0xdc00 };

// A name table entry: priority, palette line, flips and tile.
const entry = (tile, line, hflip = false, vflip = false, priority = false) =>
  (priority ? 0x8000 : 0) | (line << 13) | (vflip ? 0x1000 : 0) | (hflip ? 0x800 : 0) | tile;

// The scene: `runTiles` (a run's first block's decoded tiles) at VRAM tiles
// 1-64 shown on plane A (line 1) and on the window (line 0); `flipTiles`
// (another block's tiles) loaded flipped horizontally at VRAM 128 on, shown
// on plane B (line 2) with the name table's horizontal flip; `rawTiles`
// (tiles lying unpacked in the image) at VRAM 300 on as a sprite of 2 x 4
// cells (line 3); a tile found nowhere at VRAM 400 as a second sprite;
// `laterTiles` (the run's second block's) at VRAM 200 on, on plane A with
// the name table's vertical flip (line 2).
// Returns { memory, places } with the screen pixels of each kind of tile.
export function scene(runTiles, flipTiles, rawTiles, laterTiles) {
  const m = videoMemory();
  const r = m.registers;
  r[0] = 0x04; r[1] = 0x44; r[2] = Tables.planeA >> 10; r[3] = Tables.window >> 10; r[4] = Tables.planeB >> 13;
  r[5] = Tables.sprites >> 9; r[7] = 0x05; r[10] = 0xff; r[12] = 0x81; r[13] = Tables.hscroll >> 10; r[15] = 2;
  r[16] = 0x01; r[17] = 0x02; r[18] = 0x00;
  for (let line = 0; line < 4; ++line) {
    for (let i = 0; i < 16; ++i) {
      const red = (i + line) & 7, green = (i >> 1) ^ line, blue = (7 - i + 2 * line) & 7;
      m.cram[line * 16 + i] = (blue << 9) | ((green & 7) << 5) | (red << 1);
    }
  }
  const put = (slot, tile) => Buffer.from(tile).copy(Buffer.from(m.vram.buffer), slot * 32);
  const word = (at, value) => { m.vram[at] = value >> 8; m.vram[at + 1] = value & 255; };
  const count = Math.min(64, runTiles.length / 32);
  for (let k = 0; k < count; ++k) put(1 + k, runTiles.subarray(k * 32, k * 32 + 32));
  for (let k = 0; k < 32 && k * 32 < flipTiles.length; ++k) put(128 + k, flipTile(flipTiles.subarray(k * 32, k * 32 + 32), 1));
  for (let k = 0; k < 8; ++k) put(300 + k, rawTiles.subarray(k * 32, k * 32 + 32));
  put(400, patternTile(99));
  for (let k = 0; k < 8; ++k) put(200 + k, laterTiles.subarray(k * 32, k * 32 + 32));
  // Plane A: rows 2-5, columns 8-23: VRAM 1-64, line 1.
  for (let row = 0; row < 4; ++row) {
    for (let col = 0; col < 16; ++col) word(Tables.planeA + ((2 + row) * 64 + 8 + col) * 2, entry(1 + row * 16 + col, 1));
  }
  // Plane A: row 8, columns 30-37: VRAM 200-207, line 2, flipped vertically.
  for (let col = 0; col < 8; ++col) word(Tables.planeA + (8 * 64 + 30 + col) * 2, entry(200 + col, 2, false, true));
  // Plane B: rows 12-15, columns 10-17: VRAM 128-159, line 2, flipped horizontally.
  for (let row = 0; row < 4; ++row) {
    for (let col = 0; col < 8; ++col) word(Tables.planeB + ((12 + row) * 64 + 10 + col) * 2, entry(128 + row * 8 + col, 2, true));
  }
  // The window (the left 32 pixels of every line): rows 20-21, VRAM 1-8, line 0.
  for (let row = 0; row < 2; ++row) {
    for (let col = 0; col < 4; ++col) word(Tables.window + ((20 + row) * 64 + col) * 2, entry(1 + row * 4 + col, 0));
  }
  // Sprite 0: 2 x 4 cells of the raw tiles at (240, 96), line 3, linked to
  // sprite 1: the tile found nowhere, 1 x 1 at (120, 176), line 0.
  const sprite = (n, x, y, w, h, attributes, link) => {
    const at = Tables.sprites + n * 8;
    word(at, y + 128);
    m.vram[at + 2] = ((w - 1) << 2) | (h - 1);
    m.vram[at + 3] = link;
    word(at + 4, attributes);
    word(at + 6, x + 128);
  };
  sprite(0, 240, 96, 2, 4, entry(300, 3), 1);
  sprite(1, 120, 176, 1, 1, entry(400, 0), 0);
  // A pixel of each: a tile's middle, on a pixel that is not colour 0.
  const inTile = (x0, y0, tile, hflip = false, vflip = false) => {
    for (let y = 0; y < 8; ++y) {
      for (let x = 0; x < 8; ++x) {
        const fx = hflip ? 7 - x : x, fy = vflip ? 7 - y : y;
        const b = tile[fy * 4 + (fx >> 1)];
        const colour = fx & 1 ? b & 15 : b >> 4;
        if (colour !== 0) return { x: x0 + x, y: y0 + y, colour };
      }
    }
    return null;
  };
  const vramTile = (slot) => m.vram.subarray(slot * 32, slot * 32 + 32);
  // The first tile of plane A that is not blank, and its place.
  let a = 0, later = 0;
  while (a < count - 1 && isBlank(vramTile(1 + a))) ++a;
  while (later < 7 && isBlank(vramTile(200 + later))) ++later;
  const places = {
    planeA: { ...inTile(64 + (a % 16) * 8, 16 + Math.floor(a / 16) * 8, vramTile(1 + a)), tile: 1 + a, layer: "plane A", line: 1 },
    later: { ...inTile(240 + later * 8, 64, vramTile(200 + later), false, true), tile: 200 + later, layer: "plane A", line: 2,
      vflip: true },
    planeB: { ...inTile(80 + 8, 96, vramTile(129), true), tile: 129, layer: "plane B", line: 2, hflip: true },
    sprite: { ...inTile(240, 96, vramTile(300)), tile: 300, layer: "sprite 0", line: 3 },
    nowhere: { ...inTile(120, 176, vramTile(400)), tile: 400, layer: "sprite 1", line: 0 },
    backdrop: { x: 300, y: 220, layer: "backdrop", line: 0, colour: 5 },
  };
  return { memory: m, places };
}
