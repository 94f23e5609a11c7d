// SPDX-License-Identifier: MIT
// The page's viewers: how a member's bytes are shown as they were seen in DOS. Pure functions of
// the bytes, so that they can be tried without a browser's screen:
//   viewerKind     which viewer a member gets, from its name and its first bytes;
//   dosText        DOS text: the bytes up to the end-of-file mark ^Z, in a code page's glyphs;
//   readSauce      the SAUCE record that art tools append after ^Z (title, width, font, iCE);
//   ansiScreen     ANSI art played onto a grid of cells (colours, iCE colours, blink, moves);
//   decodePcx      a PCX image (ZSoft's run-length format) to RGBA pixels;
//   hexLines       a page of a hex view: offset, 16 bytes, their CP437 glyphs.
import { DOS_CODEPAGES } from "../src/codepages.js";

// The glyphs the VGA font draws for the bytes 0x00 to 0x1F and 0x7F: in DOS text shown on the
// screen, these bytes are pictures (a smiley, card suits, arrows), the same in every code page.
const LOW_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
const DEL_GLYPH = "⌂";

const glyphTables = new Map();
/** The 256 glyphs of a code page (437, 850 or 866) as the screen shows them. */
export function glyphs(codepage = 437) {
    let table = glyphTables.get(codepage);
    if (table === undefined) {
        const upper = DOS_CODEPAGES[codepage] ?? DOS_CODEPAGES[437];
        table = [...LOW_GLYPHS];
        for (let b = 0x20; b < 0x7f; b++) table.push(String.fromCharCode(b));
        table.push(DEL_GLYPH, ...upper);
        glyphTables.set(codepage, table);
    }
    return table;
}

const EOF_MARK = 0x1a;
const ESC = 0x1b;

/** The bytes up to the first ^Z (DOS's end of a text file), or all of them. */
export function beforeEof(bytes) {
    const end = bytes.indexOf(EOF_MARK);
    return end < 0 ? bytes : bytes.subarray(0, end);
}

/**
 * DOS text as the screen showed it: the bytes before ^Z, CR, LF and tab kept as line ends and
 * tab, every other byte as its code page's glyph (control bytes are pictures on the screen).
 */
export function dosText(bytes, codepage = 437) {
    const table = glyphs(codepage);
    const text = beforeEof(bytes);
    const parts = [];
    for (let i = 0; i < text.length; i += 8192) {
        let s = "";
        const end = Math.min(text.length, i + 8192);
        for (let j = i; j < end; j++) {
            const b = text[j];
            s += b === 0x0d || b === 0x0a || b === 0x09 ? String.fromCharCode(b) : table[b];
        }
        parts.push(s);
    }
    return parts.join("");
}

// --- SAUCE: a 128-byte record at the very end of the file ("SAUCE" "00", then title 35, author
// 20, group 20, date 8, file size 4, data type 1, file type 1, TInfo1..4 2 each, comment count 1,
// TFlags 1, TInfoS 22), optionally after a ^Z and a comment block ("COMNT" + 64-byte lines).

const SAUCE_SIZE = 128;
function latinField(bytes, start, length) {
    const table = glyphs(437);
    let s = "";
    for (let i = start; i < start + length; i++) s += bytes[i] === 0 ? " " : table[bytes[i]];
    return s.trimEnd();
}

/** The SAUCE record of bytes, or null: { title, author, group, dataType, fileType, width, height, iceColours, font, size }. */
export function readSauce(bytes) {
    if (bytes.length < SAUCE_SIZE) return null;
    const at = bytes.length - SAUCE_SIZE;
    const id = String.fromCharCode(...bytes.subarray(at, at + 7));
    if (id !== "SAUCE00") return null;
    const view = new DataView(bytes.buffer, bytes.byteOffset + at, SAUCE_SIZE);
    const comments = bytes[at + 104];
    let contentEnd = at;
    const commentStart = at - 5 - 64 * comments;
    if (comments > 0 && commentStart >= 0 && String.fromCharCode(...bytes.subarray(commentStart, commentStart + 5)) === "COMNT") contentEnd = commentStart;
    return {
        title: latinField(bytes, at + 7, 35),
        author: latinField(bytes, at + 42, 20),
        group: latinField(bytes, at + 62, 20),
        dataType: bytes[at + 94],
        fileType: bytes[at + 95],
        width: view.getUint16(96, true),
        height: view.getUint16(98, true),
        iceColours: (bytes[at + 105] & 1) !== 0,
        font: latinField(bytes, at + 106, 22),
        contentEnd,
    };
}

/** The code page a SAUCE font name asks for ("IBM VGA 866"), or null for the default. */
export function sauceCodepage(font) {
    const m = /^IBM (?:VGA|EGA)(?:50|43|25)? (\d+)$/.exec(font ?? "");
    return m && DOS_CODEPAGES[Number(m[1])] ? Number(m[1]) : null;
}

// --- Which viewer.

const ART_NAMES = /\.(ans|asc|nfo|diz|ice|cia)$/i;
const IMAGE_MAGIC = [
    { type: "image/bmp", magic: [0x42, 0x4d] },
    { type: "image/gif", magic: [0x47, 0x49, 0x46, 0x38] },
    { type: "image/png", magic: [0x89, 0x50, 0x4e, 0x47] },
    { type: "image/jpeg", magic: [0xff, 0xd8, 0xff] },
];

function startsWith(bytes, magic) {
    return magic.every((b, i) => bytes[i] === b);
}

/** Whether bytes look like a PCX header: ZSoft's mark, a known version, run-length encoding. */
export function isPcx(bytes) {
    return bytes.length >= 128 && bytes[0] === 0x0a && [0, 2, 3, 4, 5].includes(bytes[1]) && bytes[2] === 1 && [1, 2, 4, 8].includes(bytes[3]);
}

// Text is what has no NUL and few control bytes other than the ones text uses (CR, LF, tab,
// form feed, ESC of ANSI sequences, ^Z) in its first bytes.
function looksLikeText(head) {
    let odd = 0;
    for (const b of head) {
        if (b === 0) return false;
        if (b < 0x20 && b !== 0x0d && b !== 0x0a && b !== 0x09 && b !== 0x0c && b !== ESC && b !== EOF_MARK) odd++;
    }
    return odd * 50 <= head.length;
}
function hasAnsiSequence(head) {
    for (let i = 0; i + 1 < head.length; i++) if (head[i] === ESC && head[i + 1] === 0x5b) return true;
    return false;
}

/**
 * The viewer for a member: { kind: "image", type } for what the browser draws, { kind: "pcx" },
 * { kind: "archive" } for a ZIP inside, { kind: "ansi" }, { kind: "text" } or { kind: "hex" }.
 * head is the member's first bytes (at least 4 KiB when it has them); the name decides among
 * what the bytes allow, and bytes that do not fit a name's kind get the hex view.
 */
export function viewerKind(name, head) {
    for (const { type, magic } of IMAGE_MAGIC) if (startsWith(head, magic)) return { kind: "image", type };
    if (/\.pcx$/i.test(name) && isPcx(head)) return { kind: "pcx" };
    if (startsWith(head, [0x50, 0x4b, 0x03, 0x04]) || (/\.zip$/i.test(name) && startsWith(head, [0x50, 0x4b]))) return { kind: "archive" };
    // The art scene's own names are art whatever their bytes (art uses the control glyphs);
    // other text is judged by what comes before ^Z, behind which a SAUCE record may follow.
    if (ART_NAMES.test(name)) return { kind: "ansi" };
    const sample = beforeEof(head.subarray(0, 4096));
    if (!looksLikeText(sample)) return { kind: "hex" };
    if (hasAnsiSequence(sample)) return { kind: "ansi" };
    return { kind: "text" };
}

// --- ANSI art. The sixteen colours of the VGA text screen, in the order of their attribute
// numbers (not ANSI's: SGR 31 is red, attribute 4); SGR_TO_VGA turns one into the other.
export const VGA_PALETTE = [
    [0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170], [170, 85, 0], [170, 170, 170],
    [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255], [255, 85, 85], [255, 85, 255], [255, 255, 85], [255, 255, 255],
];
const SGR_TO_VGA = [0, 4, 2, 6, 1, 5, 3, 7];
// A screen longer than this is cut (a canvas has a largest height).
export const ANSI_MAX_ROWS = 2000;

/**
 * Plays ANSI art onto a grid: { width, rows, cells: Uint16Array (glyph byte | attribute << 8
 * per cell), iceColours, cut }. The attribute is the VGA one: foreground in bits 0-3, background
 * in 4-6, blink in 7; with iCE colours bit 7 makes the background bright instead. Understood:
 * CR, LF, tab, ^Z (the end), and ESC [ with m (colours), H and f (place), A B C D (moves), s and
 * u (save and restore the place), J (2J clears), K (clears to the line's end), ?33h/l (iCE on
 * and off); other sequences are skipped. Text wraps at width columns, as the screen did.
 */
export function ansiScreen(bytes, { width = 80, iceColours = false } = {}) {
    width = Math.max(1, Math.min(width, 1000));
    const text = beforeEof(bytes);
    let rows = 1;
    let cells = new Uint16Array(width * 64).fill(0x0720);
    let x = 0;
    let y = 0;
    let saved = [0, 0];
    let fg = 7;
    let bg = 0;
    let bold = false;
    let blink = false;
    let inverse = false;
    let cut = false;
    const attribute = () => {
        let f = fg | (bold ? 8 : 0);
        let b = bg;
        if (inverse) [f, b] = [b, f & 7];
        return (f | (b << 4) | (blink ? 0x80 : 0)) << 8;
    };
    const ensureRow = (row) => {
        if (row >= ANSI_MAX_ROWS) {
            cut = true;
            return false;
        }
        if ((row + 1) * width > cells.length) {
            const grown = new Uint16Array(Math.max(cells.length * 2, (row + 1) * width)).fill(0x0720);
            grown.set(cells);
            cells = grown;
        }
        rows = Math.max(rows, row + 1);
        return true;
    };
    const put = (b) => {
        if (x >= width) {
            x = 0;
            y++;
        }
        if (!ensureRow(y)) return;
        cells[y * width + x] = b | attribute();
        x++;
    };
    for (let i = 0; i < text.length && !cut; i++) {
        const b = text[i];
        if (b === 0x0d) {
            x = 0;
        } else if (b === 0x0a) {
            y++;
            x = 0;
            ensureRow(y);
        } else if (b === 0x09) {
            const stop = Math.min(width, (Math.floor(x / 8) + 1) * 8);
            while (x < stop) put(0x20);
        } else if (b === ESC && text[i + 1] === 0x5b) {
            let j = i + 2;
            let params = "";
            while (j < text.length && text[j] >= 0x20 && text[j] <= 0x3f) params += String.fromCharCode(text[j++]);
            if (j >= text.length) break;
            const final = String.fromCharCode(text[j]);
            i = j;
            const numbers = params.replace(/^\?/, "").split(";").map((p) => (p === "" ? NaN : Number(p)));
            const n = (k, fallback) => (Number.isFinite(numbers[k]) ? numbers[k] : fallback);
            if (final === "m") {
                for (const p of numbers.length === 0 ? [0] : numbers.map((v) => (Number.isFinite(v) ? v : 0))) {
                    if (p === 0) [fg, bg, bold, blink, inverse] = [7, 0, false, false, false];
                    else if (p === 1) bold = true;
                    else if (p === 5 || p === 6) blink = true;
                    else if (p === 7) inverse = true;
                    else if (p === 22) bold = false;
                    else if (p === 25) blink = false;
                    else if (p === 27) inverse = false;
                    else if (p >= 30 && p <= 37) fg = SGR_TO_VGA[p - 30];
                    else if (p === 39) fg = 7;
                    else if (p >= 40 && p <= 47) bg = SGR_TO_VGA[p - 40];
                    else if (p === 49) bg = 0;
                }
            } else if (final === "H" || final === "f") {
                y = Math.max(0, n(0, 1) - 1);
                x = Math.min(width - 1, Math.max(0, n(1, 1) - 1));
                ensureRow(y);
            } else if (final === "A") y = Math.max(0, y - n(0, 1));
            else if (final === "B") {
                y += n(0, 1);
                ensureRow(y);
            } else if (final === "C") x = Math.min(width - 1, x + n(0, 1));
            else if (final === "D") x = Math.max(0, x - n(0, 1));
            else if (final === "s") saved = [x, y];
            else if (final === "u") [x, y] = saved;
            else if (final === "J" && n(0, 0) === 2) {
                cells.fill(0x0720);
                rows = 1;
                x = 0;
                y = 0;
            } else if (final === "K") {
                for (let k = x; k < width; k++) cells[y * width + k] = 0x20 | attribute();
            } else if (final === "h" && params === "?33") iceColours = true;
            else if (final === "l" && params === "?33") iceColours = false;
        } else {
            put(b);
        }
    }
    // A last line end leaves an empty row behind it, which the screen would not show.
    while (rows > 1 && y < rows - 1 && cells.subarray((rows - 1) * width, rows * width).every((c) => c === 0x0720)) rows--;
    return { width, rows, cells: cells.subarray(0, rows * width), iceColours, cut };
}

/** A cell's colours as [foreground, background, blinks] palette indexes. */
export function cellColours(cell, iceColours) {
    const attr = cell >> 8;
    const fg = attr & 15;
    const bg = iceColours ? (attr >> 4) & 15 : (attr >> 4) & 7;
    return [fg, bg, !iceColours && (attr & 0x80) !== 0];
}

// --- PCX: a 128-byte header (mark 0x0A, version, encoding 1, bits per pixel, xmin ymin xmax
// ymax, resolution, a 16-colour palette at 16, planes at 65, bytes per line at 66), then the
// scan lines run-length encoded (a byte 0xC0 | n repeats the next byte n times), each line
// planes × bytes-per-line bytes; an 8-bit image ends with 0x0C and a 256-colour palette.

export const PCX_MAX_PIXELS = 64 * 1024 * 1024;
const EGA_PALETTE = VGA_PALETTE;

/** The image of PCX bytes, { width, height, rgba: Uint8ClampedArray }, or { error } for bytes that are not one this decodes. */
export function decodePcx(bytes) {
    if (!isPcx(bytes)) return { error: "not a PCX image" };
    const h = new DataView(bytes.buffer, bytes.byteOffset, 128);
    const bits = bytes[3];
    const width = h.getUint16(8, true) - h.getUint16(4, true) + 1;
    const height = h.getUint16(10, true) - h.getUint16(6, true) + 1;
    const planes = bytes[65];
    const perLine = h.getUint16(66, true);
    if (width <= 0 || height <= 0 || width * height > PCX_MAX_PIXELS) return { error: `an image of ${width} by ${height} pixels` };
    const layout = `${bits}x${planes}`;
    if (!["1x1", "1x4", "4x1", "8x1", "8x3", "1x3", "2x1"].includes(layout)) return { error: `${planes} planes of ${bits} bits per pixel` };
    if (perLine * 8 < width * (planes === 1 ? bits : 1) || perLine === 0) return { error: "lines shorter than the image" };
    const lineBytes = perLine * planes;
    // Decode the run-length data into lines.
    const data = new Uint8Array(lineBytes * height);
    let at = 128;
    let out = 0;
    while (out < data.length && at < bytes.length) {
        const b = bytes[at++];
        if (b >= 0xc0) {
            const count = b & 0x3f;
            const value = at < bytes.length ? bytes[at++] : 0;
            const end = Math.min(data.length, out + count);
            data.fill(value, out, end);
            out = end;
        } else {
            data[out++] = b;
        }
    }
    let palette;
    if (bits === 8 && planes === 1) {
        const p = bytes.length - 769;
        palette = [];
        if (p >= 128 && bytes[p] === 0x0c) for (let i = 0; i < 256; i++) palette.push([bytes[p + 1 + 3 * i], bytes[p + 2 + 3 * i], bytes[p + 3 + 3 * i]]);
        else for (let i = 0; i < 256; i++) palette.push([i, i, i]);
    } else if (bits === 1 && planes === 1) {
        palette = [[0, 0, 0], [255, 255, 255]];
    } else {
        palette = [];
        const header = [];
        for (let i = 0; i < 16; i++) header.push([bytes[16 + 3 * i], bytes[17 + 3 * i], bytes[18 + 3 * i]]);
        const blank = header.every(([r, g, b]) => r === 0 && g === 0 && b === 0);
        for (let i = 0; i < 16; i++) palette.push(blank ? EGA_PALETTE[i] : header[i]);
    }
    const rgba = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y++) {
        const line = data.subarray(y * lineBytes, (y + 1) * lineBytes);
        for (let x = 0; x < width; x++) {
            let rgb;
            if (bits === 8 && planes === 3) {
                rgb = [line[x], line[perLine + x], line[2 * perLine + x]];
            } else if (planes === 1) {
                const bit = x * bits;
                const index = (line[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
                rgb = palette[index];
            } else {
                let index = 0;
                for (let p = 0; p < planes; p++) index |= ((line[p * perLine + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
                rgb = palette[index];
            }
            const o = (y * width + x) * 4;
            rgba[o] = rgb[0];
            rgba[o + 1] = rgb[1];
            rgba[o + 2] = rgb[2];
            rgba[o + 3] = 255;
        }
    }
    return { width, height, rgba };
}

// --- Hex: 16 bytes a line, "00000000  4d 5a 90 00 ...  MZ.." with the bytes' CP437 glyphs.

export const HEX_PAGE_BYTES = 4096;

/** The lines of the hex view of bytes from offset start (a page's worth at most), as one string. */
export function hexLines(bytes, start, length = HEX_PAGE_BYTES) {
    const table = glyphs(437);
    const end = Math.min(bytes.length, start + length);
    const lines = [];
    for (let at = start; at < end; at += 16) {
        let hex = "";
        let shown = "";
        for (let i = 0; i < 16; i++) {
            if (at + i < end) {
                hex += bytes[at + i].toString(16).padStart(2, "0") + (i === 7 ? "  " : " ");
                shown += table[bytes[at + i]];
            } else {
                hex += i === 7 ? "    " : "   ";
            }
        }
        lines.push(`${at.toString(16).padStart(8, "0")}  ${hex} ${shown}`);
    }
    return lines.join("\n");
}
