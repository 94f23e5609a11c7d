// SPDX-License-Identifier: MIT
// Shared by the package's tests: the corpus and its manifest, SHA-256, and a small ZIP writer
// for fixtures that the corpus lacks (Deflate members, code pages, damaged records).
import { createHash } from "node:crypto";
import { readFileSync, mkdtempSync, openSync, closeSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateRawSync } from "node:zlib";

export const corpusDir = process.env.ZEX_CORPUS;
if (!corpusDir) throw new Error("set ZEX_CORPUS to the corpus folder (tests/corpus)");

export function sha256(bytes) {
    return createHash("sha256").update(bytes).digest("hex");
}

// The manifest's name column: bytes outside printable ASCII and the backslash are \xHH.
function manifestName(text) {
    const bytes = [];
    for (let i = 0; i < text.length; i++) {
        if (text[i] === "\\" && text[i + 1] === "x") {
            bytes.push(parseInt(text.slice(i + 2, i + 4), 16));
            i += 3;
        } else {
            bytes.push(text.charCodeAt(i));
        }
    }
    return Uint8Array.from(bytes);
}

/** The manifest's archives: [{ file, bytes, members: [{ index, rawName, method, flags, host, size, crc32, sha256 }] }]. */
export function corpus() {
    const lines = readFileSync(join(corpusDir, "MANIFEST.tsv"), "utf8").trim().split("\n").slice(1);
    const archives = new Map();
    for (const line of lines) {
        const [file, index, name, method, flags, host, size, crc, sha] = line.split("\t");
        if (!archives.has(file)) archives.set(file, { file, bytes: readFileSync(join(corpusDir, file)), members: [] });
        archives.get(file).members.push({
            index: Number(index),
            rawName: manifestName(name),
            method: Number(method),
            flags: Number(flags),
            host: Number(host),
            size: Number(size),
            crc32: parseInt(crc, 16),
            sha256: sha,
        });
    }
    return [...archives.values()];
}

export function crc32(bytes) {
    let c = ~0;
    for (const b of bytes) {
        c ^= b;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return ~c >>> 0;
}

/**
 * A ZIP archive of the given members. Each member: { name (string or bytes), data (the
 * uncompressed bytes), method (0 or 8; 8 is deflated here), and overrides of the written
 * fields: compressed (the stored data), crc32, size, flags, dosDate, dosTime, comment }.
 */
export function makeZip(members, archiveComment = new Uint8Array(0)) {
    const parts = [];
    const central = [];
    let offset = 0;
    const bytesOf = (v) => (typeof v === "string" ? new TextEncoder().encode(v) : Uint8Array.from(v));
    for (const m of members) {
        const name = bytesOf(m.name);
        const data = bytesOf(m.data ?? []);
        const method = m.method ?? 0;
        const compressed = m.compressed ?? (method === 8 ? deflateRawSync(data) : data);
        const crc = m.crc32 ?? crc32(data);
        const size = m.size ?? data.length;
        const flags = m.flags ?? 0;
        const comment = bytesOf(m.comment ?? []);
        const local = Buffer.alloc(30);
        local.writeUInt32LE(0x04034b50, 0);
        local.writeUInt16LE(20, 4);
        local.writeUInt16LE(flags, 6);
        local.writeUInt16LE(method, 8);
        local.writeUInt16LE(m.dosTime ?? 0, 10);
        local.writeUInt16LE(m.dosDate ?? 0x21, 12);
        local.writeUInt32LE(crc, 14);
        local.writeUInt32LE(compressed.length, 18);
        local.writeUInt32LE(size, 22);
        local.writeUInt16LE(name.length, 26);
        const header = Buffer.alloc(46);
        header.writeUInt32LE(0x02014b50, 0);
        header.writeUInt16LE(20, 4);
        header.writeUInt16LE(20, 6);
        header.writeUInt16LE(flags, 8);
        header.writeUInt16LE(method, 10);
        header.writeUInt16LE(m.dosTime ?? 0, 12);
        header.writeUInt16LE(m.dosDate ?? 0x21, 14);
        header.writeUInt32LE(crc, 16);
        header.writeUInt32LE(compressed.length, 20);
        header.writeUInt32LE(size, 24);
        header.writeUInt16LE(name.length, 28);
        header.writeUInt16LE(comment.length, 32);
        header.writeUInt32LE(m.externalAttributes ?? 0, 38);
        header.writeUInt32LE(offset, 42);
        parts.push(local, name, compressed);
        central.push(header, name, comment);
        offset += 30 + name.length + compressed.length;
    }
    const centralBytes = Buffer.concat(central);
    const end = Buffer.alloc(22);
    end.writeUInt32LE(0x06054b50, 0);
    end.writeUInt16LE(members.length, 8);
    end.writeUInt16LE(members.length, 10);
    end.writeUInt32LE(centralBytes.length, 12);
    end.writeUInt32LE(offset, 16);
    end.writeUInt16LE(archiveComment.length, 20);
    return new Uint8Array(Buffer.concat([...parts, centralBytes, end, Buffer.from(archiveComment)]));
}

/** Reads a stream to its end: the chunks. */
export async function readAll(stream) {
    const chunks = [];
    const reader = stream.getReader();
    for (;;) {
        const { done, value } = await reader.read();
        if (done) return chunks;
        chunks.push(value);
    }
}

export function concat(chunks) {
    return new Uint8Array(Buffer.concat(chunks.map((c) => Buffer.from(c.buffer, c.byteOffset, c.byteLength))));
}

/**
 * The library's names as its C interface gives them, from the C program library-names.c (a WASI
 * module, its path in ZEX_LIBRARY_NAMES): { methods: { number: name }, codes: { number: [name,
 * text] }, codepages: [the code page of each of names, or 0] }.
 */
export async function libraryNames(names = []) {
    const path = process.env.ZEX_LIBRARY_NAMES;
    if (!path) throw new Error("set ZEX_LIBRARY_NAMES to the library's names program (build-wasm/library-names.wasm)");
    const { WASI } = await import("node:wasi");
    const dir = mkdtempSync(join(tmpdir(), "zex-names-"));
    const outPath = join(dir, "names.json");
    const out = openSync(outPath, "w");
    try {
        const wasi = new WASI({ version: "preview1", args: ["library-names", ...names], stdout: out, returnOnExit: true });
        const instance = await WebAssembly.instantiate(await WebAssembly.compile(readFileSync(path)), wasi.getImportObject());
        const status = wasi.start(instance);
        if (status !== 0) throw new Error(`library-names ended with status ${status}`);
    } finally {
        closeSync(out);
    }
    const names_ = JSON.parse(readFileSync(outPath, "utf8"));
    rmSync(dir, { recursive: true });
    return names_;
}

/** The members of an archive as stored, from its central directory and local headers: [{ name
 *  (bytes), method, flags, crc32, size, dosTime, dosDate, headerOffset, dataEnd, compressed }]. */
export function storedMembers(bytes) {
    const b = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let end = b.length - 22;
    while (end >= 0 && b.readUInt32LE(end) !== 0x06054b50) end--;
    if (end < 0) throw new Error("no end record");
    const count = b.readUInt16LE(end + 10);
    let at = b.readUInt32LE(end + 16);
    const members = [];
    for (let i = 0; i < count; i++) {
        const nameSize = b.readUInt16LE(at + 28);
        const headerOffset = b.readUInt32LE(at + 42);
        const compressedSize = b.readUInt32LE(at + 20);
        const dataStart = headerOffset + 30 + b.readUInt16LE(headerOffset + 26) + b.readUInt16LE(headerOffset + 28);
        members.push({
            name: Uint8Array.from(b.subarray(at + 46, at + 46 + nameSize)),
            method: b.readUInt16LE(at + 10),
            flags: b.readUInt16LE(at + 8),
            dosTime: b.readUInt16LE(at + 12),
            dosDate: b.readUInt16LE(at + 14),
            crc32: b.readUInt32LE(at + 16),
            size: b.readUInt32LE(at + 24),
            headerOffset,
            dataEnd: dataStart + compressedSize,
            compressed: Uint8Array.from(b.subarray(dataStart, dataStart + compressedSize)),
        });
        at += 46 + nameSize + b.readUInt16LE(at + 30) + b.readUInt16LE(at + 32);
    }
    return members;
}

/** The archive with member index's local header signature zeroed and four bytes of its central
 *  header's fixed part (its CRC-32) taken out, more than salvage puts back: a central header that
 *  cannot be read in line and names no member found. */
export function unreadableCentral(bytes, index) {
    const b = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const stored = storedMembers(bytes);
    let central = b.length - 22;
    while (central >= 0 && b.readUInt32LE(central) !== 0x06054b50) central--;
    central = b.readUInt32LE(central + 16);
    for (let i = 0; i < index; i++) central += 46 + b.readUInt16LE(central + 28) + b.readUInt16LE(central + 30) + b.readUInt16LE(central + 32);
    const out = Buffer.concat([b.subarray(0, central + 16), b.subarray(central + 20)]);
    out.fill(0, stored[index].headerOffset, stored[index].headerOffset + 4);
    return new Uint8Array(out);
}

const CRC_TABLE = Uint32Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

/**
 * PKWARE's traditional encryption of a member's compressed bytes with password (a string): a
 * 12-byte header, whose last byte is checkByte and the others fixed filler, then the data, all
 * enciphered by the three keys that each plain byte moves on.
 */
export function encryptTraditional(compressed, password, checkByte) {
    const keys = [0x12345678, 0x23456789, 0x34567890];
    const crcByte = (crc, byte) => (CRC_TABLE[(crc ^ byte) & 0xff] ^ (crc >>> 8)) >>> 0;
    const update = (byte) => {
        keys[0] = crcByte(keys[0], byte);
        keys[1] = (Math.imul((keys[1] + (keys[0] & 0xff)) >>> 0, 134775813) + 1) >>> 0;
        keys[2] = crcByte(keys[2], keys[1] >>> 24);
    };
    for (const byte of new TextEncoder().encode(password)) update(byte);
    const plain = new Uint8Array(12 + compressed.length);
    for (let i = 0; i < 11; i++) plain[i] = (i * 37 + 11) & 0xff;
    plain[11] = checkByte;
    plain.set(compressed, 12);
    const out = new Uint8Array(plain.length);
    for (let i = 0; i < plain.length; i++) {
        const t = (keys[2] | 2) & 0xffff;
        out[i] = plain[i] ^ ((Math.imul(t, t ^ 1) >>> 8) & 0xff);
        update(plain[i]);
    }
    return out;
}
