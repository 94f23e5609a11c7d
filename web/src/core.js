// SPDX-License-Identifier: MIT
// zex for JavaScript: the entries of a ZIP archive and their bytes, for the legacy DOS methods
// (Stored, Shrunk, Reduced 1 to 4, Imploded) and Deflate through libzex compiled to WebAssembly
// (with zlib's inflate inside), encrypted entries with their password, archives inside
// archives, and damaged archives in the library's salvage mode. Under node, node's own zlib
// inflates Deflate entries, with the library as the judge of any it does not inflate whole (see
// "Deflate through the platform's native inflater" below). A module built without zlib leaves
// Deflate to the platform's own DecompressionStream('deflate-raw'), checked here.
//
// The module is compiled once per realm from the bytes in ZEX_WASM_BASE64 (or, in the page's
// Web Workers, handed over compiled by the page: ZEX_WASM_MODULE), and instantiated. An open
// archive's bytes stay on this side: the library's archive reader asks for the pieces it reads
// (the end record, the central directory, each member's local header and data) through the
// import zexweb_read_at, which copies just those bytes into the module's memory. Each stream
// has a decoder of its own and pulls its member's output through zex_stream_read as the stream
// is read, so memory stays at one chunk per stream whatever the member's size (a Deflate
// stream that node's zlib inflates holds at most RAW_AHEAD raw and INFLATED_AHEAD inflated
// bytes, or a member no larger than that whole). The module's
// memory can grow during any call, so views of it are made afresh after every call and never
// kept.
//
// Work is bounded: every member stops one byte past its declared size, all the entries of one
// archive together produce at most its output limit, and at most maxStreams decoders are open
// on one archive at a time. A stream that is dropped unread gives its decoder back when it is
// collected; one read to its end, cancelled, or whose archive is closed, at once.

import { ZEX_WASM_BASE64, ZEX_WASM_MODULE } from "./wasm.js";
import { base64Bytes } from "./base64.js";
import { DOS_CODEPAGES } from "./codepages.js";

// Result codes of the library, as zex.h numbers them.
const ZEX_OK = 0;
const ZEX_CRC_MISMATCH = 1;
const ZEX_MORE = 5;
const ZEX_TRUNCATED = 6;
const ZEX_LIMIT_REACHED = 10;
const ZEX_NO_MEMORY = 12;
const ZEX_READ_FAILED = 0xffffffff;
const METHOD_DEFLATED = 8;
const LAST_LIBRARY_METHOD = 6;
const FLAG_UTF8 = 0x800;

// The caller's sizes, and what they may be. A chunk is allocated in the module's memory, whose
// arithmetic is 32-bit: 16 MiB keeps it far from any wrap. The output limit is counted in
// JavaScript numbers, exact up to 2^53 - 1; Infinity means none.
const DEFAULT_CHUNK_SIZE = 65536;
// bytes() decodes in larger chunks (fewer calls into the module), into an array that starts at
// no more than 16 MiB, whatever size the entry declares.
const WHOLE_CHUNK_SIZE = 256 * 1024;
const WHOLE_FIRST_CAPACITY = 16 * 1024 * 1024;
const MAX_CHUNK_SIZE = 16 * 1024 * 1024;
const DEFAULT_OUTPUT_LIMIT = 1024 * 1024 * 1024;
const DEFAULT_MAX_STREAMS = 64;
// Decoders and output chunks kept for reuse, at most this many of each.
const SPARE_KEPT = 4;
const MAX_STREAMS = 4096;

/** The error of every refusal and failure: code names the cause (the library's result codes, by
 *  name, such as "CRC_MISMATCH", "DAMAGED", "NOT_AN_ARCHIVE"), member the entry's name when one
 *  entry is concerned. */
export class ZexError extends Error {
    constructor(message, code, member) {
        super(message);
        this.name = "ZexError";
        this.code = code;
        if (member !== undefined) this.member = member;
    }
}

// An error about one entry: the message names it; reason is the message without the name.
function memberError(entry, code, text) {
    const error = new ZexError(`"${entry.name}": ${text}`, code, entry.name);
    error.reason = text;
    return error;
}

// An invariant of this file: broken, it is an internal fault (code "INTERNAL"), never a call
// into the module with a released decoder.
function invariant(condition, what) {
    if (!condition) throw new ZexError(`internal fault: ${what} does not hold`, "INTERNAL");
}

// A whole number of the caller's from low to high (high may be Infinity, when allowed), or a
// RangeError that names it; undefined gives the default.
function checkedSize(value, what, low, high, fallback, infinityAllowed = false) {
    if (value === undefined) return fallback;
    if (infinityAllowed && value === Infinity) return value;
    if (typeof value !== "number" || !Number.isInteger(value) || value < low || value > high) {
        throw new RangeError(`${what} must be a whole number from ${low} to ${high}${infinityAllowed ? ", or Infinity" : ""}, not ${String(value)}`);
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// CRC-32 of the ZIP format, for the members that the platform's decompressor decodes and the
// library therefore does not check: the library's own (zex_crc32), over the bytes copied into
// the module a piece at a time.

/** Folds bytes into a running CRC-32 (start with 0) and returns the new value. */
export function crc32(bytes, crc = 0) {
    return namesRuntime.crc32(bytes, crc >>> 0);
}

// ---------------------------------------------------------------------------------------------
// DOS text: bytes of a code page to a string. Control bytes (CR, LF, tab, the end-of-file mark)
// stay as they are, so line ends are kept.

const DOS_CODEPAGE_CHARS = {};

// The 256 characters of a code page that codepageNumber has accepted.
function dosCodepageChars(codepage) {
    let chars = DOS_CODEPAGE_CHARS[codepage];
    if (chars === undefined) {
        const upper = DOS_CODEPAGES[codepage];
        chars = [];
        for (let b = 0; b < 0x80; b++) chars.push(String.fromCharCode(b));
        for (const c of upper) chars.push(c);
        DOS_CODEPAGE_CHARS[codepage] = chars;
    }
    return chars;
}

/** The text of bytes in a DOS code page (437, 850 or 866; 437 by default) as a string. */
export function decodeDosText(bytes, codepage = 437) {
    const chars = dosCodepageChars(codepageNumber(codepage));
    const parts = [];
    for (let i = 0; i < bytes.length; i += 8192) {
        const end = Math.min(bytes.length, i + 8192);
        let s = "";
        for (let j = i; j < end; j++) s += chars[bytes[j]];
        parts.push(s);
    }
    return parts.join("");
}

// A code page given as a number or a name ("cp437", "IBM-850", "866"), in the library's one
// grammar for names (zex_codepage_by_name): the code pages that the library's archive reader
// knows, for which the tables above give comments and text.
function codepageNumber(codepage) {
    if (codepage === undefined || codepage === null) return 437;
    let number = 0;
    if (typeof codepage === "number") {
        if (Number.isInteger(codepage) && codepage > 0 && codepage <= 0xffff && namesRuntime.codepageName(codepage) !== null) number = codepage;
    } else if (typeof codepage === "string") {
        number = namesRuntime.codepageByName(codepage);
    }
    if (number === 0 || DOS_CODEPAGES[number] === undefined) throw new ZexError(`unknown code page ${JSON.stringify(codepage)}`, "BAD_ARGUMENTS");
    return number;
}

// ---------------------------------------------------------------------------------------------
// The module.

let zexRuntime = null;

// The instantiated module, made once. A trap inside the module (which the library never means
// to cause) leaves its memory in doubt, so the runtime is then dropped and the next open makes a
// fresh one. The names (of methods, codes and code pages) are read from the first one, which
// this module waits for when it is imported, so that they can be had at once, at any time.
let namesRuntime = null;

// The compiled module, kept for the realm's life: a runtime made again after a trap is
// instantiated from it without compiling anew. ZEX_WASM_MODULE, where the bytes come with one (a
// promise of a module compiled elsewhere: the page compiles it once for all the workers it
// starts, as a cancel ends a worker and starts another), stands in for compiling them here.
let compiledModule = null;
function moduleCompiled() {
    if (compiledModule === null) {
        compiledModule = ZEX_WASM_MODULE ?? WebAssembly.compile(base64Bytes(ZEX_WASM_BASE64));
        compiledModule.catch(() => {
            compiledModule = null;
        });
    }
    return compiledModule;
}

function zexLoad() {
    if (zexRuntime === null) {
        zexRuntime = moduleCompiled().then(async (module) => {
            const box = { runtime: null };
            const instance = await WebAssembly.instantiate(module, moduleImports(module, box));
            instance.exports._initialize();
            box.runtime = new ZexRuntime(instance.exports);
            namesRuntime = box.runtime;
            return box.runtime;
        });
        zexRuntime.catch(() => {
            zexRuntime = null;
        });
    }
    return zexRuntime;
}

// The module imports the archive reads (zexweb_read_at) and what the C runtime may reach: a note
// that memory grew (views are made afresh after every call anyway) and, on paths the library
// never takes, an exit. Anything else it asks for becomes an error rather than a failure to load.
function moduleImports(module, box) {
    const imports = {};
    for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
        if (kind !== "function") continue;
        imports[from] ??= {};
        if (name === "zexweb_read_at") {
            imports[from][name] = (source, low, high, buffer, size) => box.runtime.readAt(source, low, high, buffer, size);
        } else if (name === "emscripten_notify_memory_growth") {
            imports[from][name] = () => {};
        } else {
            imports[from][name] = () => {
                throw new Error(`the module called ${from}.${name}`);
            };
        }
    }
    return imports;
}

// What each field of a structure that the library fills is read as, by its size in the
// module's tables: "u32" and "i32" words, "u64" double words, "ptr" pointers and "size" size_t.
const FIELD_SIZES = { u32: 4, i32: 4, ptr: 4, size: 4, u64: 8, u64x8: 64 };
const STRUCT_FIELDS = {
    zex_entry: {
        raw_name: "ptr", raw_name_size: "size", name: "ptr", comment: "ptr", comment_size: "size",
        method: "i32", flags: "u32", compressed_size: "u32", uncompressed_size: "u32", crc32: "u32",
        dos_date: "u32", dos_time: "u32", year: "i32", month: "i32", day: "i32", hour: "i32",
        minute: "i32", second: "i32", host_system: "i32", version_made_by: "u32", version_needed: "u32",
        external_attributes: "u32", local_header_offset: "u64", encrypted: "i32", is_directory: "i32",
    },
    zex_report: { code: "i32", reason: "ptr", bytes_out: "u64", bytes_in: "u64", crc32: "u32" },
    zex_salvage_info: {
        verdict: "i32", reason: "ptr", header_offset: "u64", data_offset: "u64", has_central: "i32", method: "i32",
        crc32: "u32", compressed_size: "u32", uncompressed_size: "u32", compressed_found: "u32", output_crc32: "u32",
        good_size: "u64", repair_kind: "i32", repair_count: "size", repair_offsets: "u64x8", search_gave_up: "i32",
    },
    zex_salvage_summary: { unreadable_centrals: "size" },
};

const STRUCT_FIELDS_LIST = Object.fromEntries(Object.entries(STRUCT_FIELDS).map(([struct, kinds]) => [struct, Object.keys(kinds)]));

class ZexRuntime {
    constructor(exports) {
        this.x = exports;
        this.broken = false;
        this.utf8 = new TextDecoder("utf-8");
        // Decoders and output chunks given back by streams, for the next ones (see takeDecoder).
        this.spareDecoders = [];
        this.spareChunks = [];
        // The archives' bytes that zexweb_read_at reads, by the number the module knows them by.
        this.sources = new Map();
        this.nextSource = 1;
        this.layouts = this.readLayouts();
        // Room for the structures and the words that calls fill.
        this.scratch = this.alloc(Math.max(this.layouts.zex_entry.size, this.layouts.zex_report.size, this.layouts.zex_salvage_info.size, this.layouts.zex_salvage_summary.size, 16));
        this.deflate = this.hasDeflate();
    }

    bytes() {
        return new Uint8Array(this.x.memory.buffer);
    }
    view() {
        return new DataView(this.x.memory.buffer);
    }
    word(pointer) {
        return this.view().getUint32(pointer, true);
    }
    string(pointer) {
        if (pointer === 0) return "";
        const memory = this.bytes();
        let end = pointer;
        while (memory[end] !== 0) end++;
        return this.utf8.decode(memory.subarray(pointer, end));
    }
    copyOut(pointer, size) {
        return this.bytes().slice(pointer, pointer + size);
    }

    // The layouts of the structures, from the module's own tables (see glue.c), checked against
    // what this side reads: a field missing or of another size stops the load.
    readLayouts() {
        const count = this.scratchWord((at) => this.call("zexweb_layouts", at));
        const table = count.result;
        const layouts = {};
        for (let i = 0; i < count.word; i++) {
            const at = table + 16 * i;
            const name = this.string(this.word(at));
            const fields = {};
            const fieldTable = this.word(at + 12);
            for (let f = 0; f < this.word(at + 8); f++) {
                const fieldAt = fieldTable + 12 * f;
                fields[this.string(this.word(fieldAt))] = { offset: this.word(fieldAt + 4), size: this.word(fieldAt + 8) };
            }
            layouts[name] = { size: this.word(at + 4), fields };
        }
        for (const [struct, kinds] of Object.entries(STRUCT_FIELDS)) {
            const layout = layouts[struct];
            if (layout === undefined) throw new Error(`the module describes no ${struct}`);
            for (const [field, kind] of Object.entries(kinds)) {
                const found = layout.fields[field];
                if (found === undefined || found.size !== FIELD_SIZES[kind] || found.offset + found.size > layout.size) {
                    throw new Error(`the module's ${struct}.${field} is not the ${FIELD_SIZES[kind]}-byte field read here`);
                }
                found.kind = kind;
            }
            // The fields read, in a list made once: readStruct runs for every entry of every
            // archive opened.
            layout.read = STRUCT_FIELDS_LIST[struct].map((field) => [field, layout.fields[field].offset, layout.fields[field].kind]);
        }
        return layouts;
    }

    // Runs fn(pointer to a fresh word) and returns { result, word }; the word is freed.
    scratchWord(fn) {
        const at = this.alloc(4);
        try {
            const result = fn(at);
            return { result, word: this.word(at) };
        } finally {
            this.call("free", at);
        }
    }

    // A structure of the library's at pointer, as an object of its fields by their C names.
    readStruct(name, pointer) {
        const view = this.view();
        const out = {};
        for (const [field, offset, kind] of this.layouts[name].read) {
            const at = pointer + offset;
            if (kind === "i32") out[field] = view.getInt32(at, true);
            else if (kind === "u64") out[field] = view.getBigUint64(at, true);
            else if (kind === "u64x8") out[field] = Array.from({ length: 8 }, (_, i) => view.getBigUint64(at + 8 * i, true));
            else out[field] = view.getUint32(at, true);
        }
        return out;
    }

    // The import behind the library's positioned reads: size bytes at offset (in two halves) of
    // source into the module's memory at buffer.
    // A source's answer counts only as far as it is bytes and no longer than asked for: fewer
    // bytes are a short read (the archive's end), anything else, a throw among them, a read
    // error. The source may not call into the module meanwhile (call() refuses).
    readAt(id, low, high, buffer, size) {
        const source = this.sources.get(id);
        const offset = (high >>> 0) * 2 ** 32 + (low >>> 0);
        if (source === undefined || offset > source.size) return ZEX_READ_FAILED | 0;
        const wanted = Math.min(size >>> 0, source.size - offset);
        let piece;
        this.reading = true;
        try {
            piece = source.read(offset, wanted);
        } catch {
            return ZEX_READ_FAILED | 0;
        } finally {
            this.reading = false;
        }
        if (piece instanceof ArrayBuffer) piece = new Uint8Array(piece);
        if (!(piece instanceof Uint8Array)) return ZEX_READ_FAILED | 0;
        if (piece.length > wanted) piece = piece.subarray(0, wanted);
        this.bytes().set(piece, buffer);
        return piece.length;
    }

    // Every call into the module goes through here: a trap marks the runtime broken.
    call(name, ...args) {
        if (this.broken) throw new ZexError("the decoder module stopped after an internal fault", "INTERNAL");
        if (this.reading) throw new ZexError("a source's read() may not use the package", "BAD_ARGUMENTS");
        try {
            return this.x[name](...args);
        } catch (error) {
            this.broken = true;
            zexRuntime = null;
            // A fresh runtime at once, for the names too.
            zexLoad().catch(() => {});
            throw new ZexError(`internal fault in the decoder module: ${error.message}`, "INTERNAL");
        }
    }

    // Whether the module decodes Deflate itself (a build with zlib): it inflates the smallest
    // Deflate stream, one empty stored block that is the last (bits 1, 00, then LEN 0 and NLEN
    // 0xffff), to nothing with the CRC-32 0, where a build without zlib finds the method
    // unsupported.
    hasDeflate() {
        const decoder = this.call("zex_decoder_new");
        if (decoder === 0) throw new Error("no memory for a decoder");
        const member = this.alloc(20 + 5);
        try {
            const view = this.view();
            for (let i = 0; i < 20; i += 4) view.setUint32(member + i, 0, true);
            view.setInt32(member, METHOD_DEFLATED, true);
            view.setUint32(member + 8, 5, true);
            this.bytes().set([0x01, 0x00, 0x00, 0xff, 0xff], member + 20);
            const code = this.call("zex_decode_buffer2", decoder, member, member + 20, 5, member, 0, this.scratch, this.layouts.zex_report.size);
            return code === ZEX_OK;
        } finally {
            this.call("free", member);
            this.call("zex_decoder_free", decoder);
        }
    }

    // Runs fn(pointer, size) with bytes (or null, for none: pointer 0) copied into the module,
    // and frees them after.
    withBytes(bytes, fn) {
        if (bytes === null) return fn(0, 0);
        const at = this.alloc(bytes.length);
        try {
            this.bytes().set(bytes, at);
            return fn(at, bytes.length);
        } finally {
            this.call("free", at);
        }
    }

    // A decoder holds the tables of every method, and making one afresh (and clearing it) for
    // each of thousands of small entries costs more than decoding them: so the decoders and the
    // output chunks that streams give back are kept, up to SPARE_KEPT of each, for the streams
    // that follow. A decoder is opened afresh for every member (its state, its output limit and
    // its keys set again), so one that ended in any way serves the next member as a new one does.
    takeDecoder() {
        return this.spareDecoders.pop() ?? this.call("zex_decoder_new");
    }
    giveDecoder(decoder) {
        if (this.spareDecoders.length < SPARE_KEPT) this.spareDecoders.push(decoder);
        else this.call("zex_decoder_free", decoder);
    }
    takeChunk(size) {
        const at = this.spareChunks.findIndex((chunk) => chunk.size === size);
        if (at < 0) return this.alloc(size);
        return this.spareChunks.splice(at, 1)[0].pointer;
    }
    giveChunk(pointer, size) {
        this.spareChunks.push({ pointer, size });
        if (this.spareChunks.length > SPARE_KEPT) this.call("free", this.spareChunks.shift().pointer);
    }

    alloc(size) {
        const pointer = this.call("malloc", Math.max(size, 1));
        if (pointer === 0) throw new ZexError(`out of memory (${size} bytes wanted)`, "NO_MEMORY");
        return pointer;
    }

    codeText(code) {
        return this.string(this.call("zex_code_text", code));
    }
    crc32(bytes, crc) {
        const piece = 65536;
        this.crcBuffer ??= this.alloc(piece);
        for (let at = 0; at < bytes.length; at += piece) {
            const part = bytes.subarray(at, Math.min(bytes.length, at + piece));
            this.bytes().set(part, this.crcBuffer);
            crc = this.call("zex_crc32", crc, this.crcBuffer, part.length) >>> 0;
        }
        return crc;
    }

    // The names are the library's: a result code's without its "ZEX_" (the number for one
    // without a name), a method's ("method N" for one without), a code page's.
    codeName(code) {
        const name = this.call("zex_code_name", code);
        return name === 0 ? String(code) : this.string(name).replace(/^ZEX_/, "");
    }
    methodName(method) {
        this.methodNames ??= new Map();
        let name = this.methodNames.get(method);
        if (name === undefined) {
            const pointer = this.call("zex_method_name", method);
            name = pointer === 0 ? `method ${method}` : this.string(pointer);
            this.methodNames.set(method, name);
        }
        return name;
    }
    codepageName(codepage) {
        const name = this.call("zex_codepage_name", codepage);
        return name === 0 ? null : this.string(name);
    }
    // The code page that the library makes of a name, or 0. A name that the C side would see
    // cut short (at a NUL) or that no code page's name is near in length is none.
    codepageByName(name) {
        const bytes = new TextEncoder().encode(name);
        if (bytes.includes(0) || bytes.length > 64) return 0;
        const at = this.alloc(bytes.length + 1);
        try {
            const memory = this.bytes();
            memory.set(bytes, at);
            memory[at + bytes.length] = 0;
            return this.call("zex_codepage_by_name", at);
        } finally {
            this.call("free", at);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Archives and entries.

const archiveCleanup =
    typeof FinalizationRegistry === "function"
        ? new FinalizationRegistry(({ runtime, handle, source }) => {
              if (source !== null) runtime.sources.delete(source);
              if (!runtime.broken) runtime.call("zex_archive_close", handle);
          })
        : null;

// A stream dropped before its end gives its decoder back once it is collected.
const streamCleanup = typeof FinalizationRegistry === "function" ? new FinalizationRegistry((decoder) => decoder.release()) : null;

// The archive as the library's reads take it: { size, read(offset, length) }. Bytes are read
// in place; a source of the caller's is checked once here, and each of its answers at each read.
function asSource(data) {
    let bytes = null;
    if (data instanceof Uint8Array) bytes = data;
    else if (data instanceof ArrayBuffer) bytes = new Uint8Array(data);
    else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (bytes !== null) return { size: bytes.length, read: (offset, length) => bytes.subarray(offset, offset + length) };
    if (data !== null && typeof data === "object" && typeof data.read === "function" && "size" in data) {
        const size = checkedSize(data.size ?? NaN, "the source's size", 0, Number.MAX_SAFE_INTEGER, undefined);
        return { size, read: (offset, length) => data.read(offset, length) };
    }
    throw new TypeError("open() takes the archive's bytes (a Uint8Array, an ArrayBuffer or another view) or a source { size, read(offset, length) }");
}

// A password as the library takes it: its bytes. A string is taken as UTF-8 (which is ASCII for
// the passwords DOS users typed); other bytes can be given as a Uint8Array. undefined and null
// are none.
function passwordBytes(password, what) {
    if (password === undefined || password === null) return null;
    if (typeof password === "string") return new TextEncoder().encode(password);
    if (password instanceof Uint8Array) return password;
    throw new TypeError(`${what} must be a string or a Uint8Array`);
}

// The library's open flags (ZEX_OPEN_SALVAGE).
const OPEN_SALVAGE = 0x2;

// The options that an archive, outer or inner, is opened with.
function archiveOptions(options) {
    return {
        codepage: codepageNumber(options.codepage),
        outputLimit: checkedSize(options.outputLimit, "outputLimit", 0, Number.MAX_SAFE_INTEGER, DEFAULT_OUTPUT_LIMIT, true),
        maxStreams: checkedSize(options.maxStreams, "maxStreams", 1, MAX_STREAMS, DEFAULT_MAX_STREAMS),
        password: passwordBytes(options.password, "password"),
        salvage: options.salvage === true,
    };
}

/**
 * Opens the ZIP archive in data (a Uint8Array, ArrayBuffer or other view; read in place, so it
 * must stay unchanged while the archive is open), or read through data.read(offset, length),
 * which returns up to length of the data.size bytes at offset as a Uint8Array, and reads its
 * central directory.
 * options.codepage says how names and comments not flagged UTF-8 are read: 437 (the default),
 * 850 or 866, as a number or a name such as "cp850". options.outputLimit bounds the bytes that
 * all the archive's entries produce together (1 GiB by default; Infinity for no bound), and
 * options.maxStreams the decoders open on it at a time (64 by default). options.password opens
 * its encrypted entries; options.salvage opens a damaged archive for what it still holds;
 * options.nestedLimit bounds the bytes its inner archives hold together.
 */
export async function open(data, options = {}) {
    const source = asSource(data);
    const opts = archiveOptions(options);
    const nestedLimit = checkedSize(options.nestedLimit, "nestedLimit", 1, Number.MAX_SAFE_INTEGER, 0);
    const runtime = await zexLoad();
    const id = runtime.nextSource++;
    runtime.sources.set(id, source);
    const size = source.size;
    const flags = opts.salvage ? OPEN_SALVAGE : 0;
    const opened = runtime.withBytes(opts.password, (password, passwordSize) =>
        runtime.scratchWord((at) =>
            runtime.call("zexweb_open", id, size >>> 0, Math.floor(size / 2 ** 32), opts.codepage, flags, password, passwordSize,
                nestedLimit >>> 0, Math.floor(nestedLimit / 2 ** 32), at)));
    if (opened.result === 0) {
        runtime.sources.delete(id);
        throw openError(runtime, opened.word);
    }
    return new Archive(runtime, opened.result, id, opts);
}

function openError(runtime, code) {
    const name = runtime.codeName(code);
    // Entries that share or overlap their data would make a small archive decode the same
    // bytes again and again: the library refuses such an archive, and so does this.
    const why = name === "OVERLAPPING_ENTRIES" ? "refused, its entries' data overlap" : "not a readable ZIP archive";
    return new ZexError(`${why}: ${runtime.codeText(code)}`, name);
}

// The words of the library's salvage verdicts (ZEX_SALVAGE_*), and of its kinds of repair
// (ZEX_REPAIR_*), by their numbers in zex.h.
const SALVAGE_VERDICTS = { 1: "recovered", 2: "repaired", 3: "partial", 4: "lost", 5: "unchecked" };
const REPAIR_KINDS = [
    [0x1, "CR restored"],
    [0x2, "NUL restored"],
    [0x4, "CR removed"],
    [0x8, "NUL removed"],
];

class Archive {
    // An archive the library has opened (handle), read through source (the number of its bytes
    // on this side; null for an inner archive, whose bytes the library holds).
    constructor(runtime, handle, source, opts) {
        // The module's side of the archive stays out of sight of a user who prints it.
        const hidden = { writable: true, enumerable: false };
        Object.defineProperties(this, {
            runtime: hidden, handle: hidden, source: hidden, closed: hidden, decoders: hidden, maxStreams: hidden, outputLeft: hidden,
            password: hidden,
        });
        this.runtime = runtime;
        this.codepage = opts.codepage;
        /** The bound on the bytes that all entries produce together, and what is left of it. */
        this.outputLimit = opts.outputLimit;
        this.outputLeft = opts.outputLimit;
        this.maxStreams = opts.maxStreams;
        this.password = opts.password;
        /** Whether the archive was opened in salvage mode (each entry then has its salvage). */
        this.salvaged = opts.salvage;
        this.decoders = new Set();
        this.handle = handle;
        this.source = source;
        this.closed = false;
        if (archiveCleanup !== null) archiveCleanup.register(this, { runtime, handle, source }, this);

        try {
            const comment = runtime.scratchWord((at) => runtime.call("zex_archive_comment", handle, at));
            /** The archive comment's bytes as stored, and as text in the archive's code page. */
            this.rawComment = runtime.copyOut(comment.result, comment.word);
            this.comment = decodeDosText(this.rawComment, this.codepage);

            /** The entries in central-directory order (salvaged: in the order found). */
            this.entries = [];
            const count = runtime.call("zex_archive_count", handle);
            for (let index = 0; index < count; index++) {
                const code = runtime.call("zex_archive_entry2", handle, index, runtime.scratch, runtime.layouts.zex_entry.size);
                if (code !== ZEX_OK) throw new ZexError(`entry ${index}: ${runtime.codeText(code)}`, runtime.codeName(code));
                const entry = new Entry(this, index, runtime.readStruct("zex_entry", runtime.scratch));
                if (this.salvaged) entry.salvage = this.salvageInfo(index);
                this.entries.push(entry);
            }
            /** Salvaged: the central headers found that could not be read in line and name no
             *  member found, left out of the entries (a name read from them may be made of their
             *  neighbours' bytes); null for an archive not opened in salvage mode. */
            this.unreadableCentralEntries = this.salvaged ? this.salvageSummary().unreadable_centrals : null;
        } catch (error) {
            this.close();
            throw error;
        }
    }

    // What salvage found of the archive as a whole, from zex_archive_salvage_summary.
    salvageSummary() {
        const runtime = this.runtime;
        const code = runtime.call("zex_archive_salvage_summary", this.handle, runtime.scratch, runtime.layouts.zex_salvage_summary.size);
        if (code !== ZEX_OK) throw new ZexError(`salvage summary: ${runtime.codeText(code)}`, runtime.codeName(code));
        return runtime.readStruct("zex_salvage_summary", runtime.scratch);
    }

    // Entry index's salvage verdict and its evidence, from zex_archive_salvage_info.
    salvageInfo(index) {
        const runtime = this.runtime;
        const code = runtime.call("zex_archive_salvage_info", this.handle, index, runtime.scratch, runtime.layouts.zex_salvage_info.size);
        if (code !== ZEX_OK) throw new ZexError(`entry ${index}: ${runtime.codeText(code)}`, runtime.codeName(code));
        const i = runtime.readStruct("zex_salvage_info", runtime.scratch);
        const none = 0xffffffffffffffffn;
        const count = i.repair_count;
        return {
            verdict: SALVAGE_VERDICTS[i.verdict] ?? `verdict ${i.verdict}`,
            reason: i.reason === 0 ? null : runtime.string(i.reason),
            headerOffset: i.header_offset === none ? null : Number(i.header_offset),
            dataOffset: i.data_offset === none ? null : Number(i.data_offset),
            hasCentral: i.has_central !== 0,
            crc32: i.crc32,
            compressedSize: i.compressed_size,
            size: i.uncompressed_size,
            compressedFound: i.compressed_found,
            outputCrc32: i.output_crc32,
            goodSize: Number(i.good_size),
            repairs: REPAIR_KINDS.filter(([bit]) => i.repair_kind & bit).map(([, word]) => word),
            repairCount: count,
            repairOffsets: i.repair_offsets.slice(0, Math.min(count, i.repair_offsets.length)).map(Number),
            searchGaveUp: i.search_gave_up !== 0,
        };
    }

    /** The first entry named name, or undefined. */
    find(name) {
        return this.entries.find((entry) => entry.name === name);
    }

    /** Releases the archive's memory and its open streams' decoders; its entries can no longer
     *  be read. */
    close() {
        if (this.closed) return;
        this.closed = true;
        if (archiveCleanup !== null) archiveCleanup.unregister(this);
        for (const decoder of [...this.decoders]) decoder.release();
        if (this.source !== null) this.runtime.sources.delete(this.source);
        if (this.runtime.broken) return;
        this.runtime.call("zex_archive_close", this.handle);
    }
}

class Entry {
    constructor(archive, index, e) {
        const runtime = archive.runtime;
        Object.defineProperty(this, "archive", { value: archive, enumerable: false });
        this.index = index;
        this.name = runtime.string(e.name);
        this.rawName = runtime.copyOut(e.raw_name, e.raw_name_size);
        this.method = e.method;
        this.methodName = runtime.methodName(e.method);
        this.flags = e.flags;
        this.compressedSize = e.compressed_size;
        this.size = e.uncompressed_size;
        this.crc32 = e.crc32;
        this.dosDate = e.dos_date;
        this.dosTime = e.dos_time;
        const pad = (n, width = 2) => String(n).padStart(width, "0");
        /** The DOS date and time as written, "YYYY-MM-DD hh:mm:ss" (DOS keeps no time zone). */
        this.modified = `${pad(e.year, 4)}-${pad(e.month)}-${pad(e.day)} ${pad(e.hour)}:${pad(e.minute)}:${pad(e.second)}`;
        /** The same as a Date in the local time zone, as DOS meant it. */
        this.date = new Date(e.year, e.month - 1, e.day, e.hour, e.minute, e.second);
        this.hostSystem = e.host_system;
        this.versionMadeBy = e.version_made_by;
        this.versionNeeded = e.version_needed;
        this.externalAttributes = e.external_attributes;
        this.encrypted = e.encrypted !== 0;
        this.directory = e.is_directory !== 0;
        this.rawComment = runtime.copyOut(e.comment, e.comment_size);
        this.comment = this.flags & FLAG_UTF8 ? runtime.utf8.decode(this.rawComment) : decodeDosText(this.rawComment, archive.codepage);
    }

    /** Whether bytes() and stream() can decode this entry's method here (encrypted ones with a
     *  password); not whether its data is sound. */
    get supported() {
        if (this.method <= LAST_LIBRARY_METHOD || (this.method === METHOD_DEFLATED && this.archive.runtime.deflate)) return true;
        return this.method === METHOD_DEFLATED && !this.encrypted && deflateRawAvailable();
    }

    /** The entry's bytes, decoded and checked (CRC-32 and size). With options.partial, an entry
     *  that salvage found partial gives its good prefix (salvage.goodSize bytes) instead of
     *  failing. */
    async bytes(options = {}) {
        const partial = options.partial === true && this.salvage?.verdict === "partial";
        const chunkSize = checkedSize(options.chunkSize, "chunkSize", 1, MAX_CHUNK_SIZE, WHOLE_CHUNK_SIZE);
        if (this.archive.closed) throw memberError(this, "CLOSED", "the archive is closed");
        if (!partial && platformInflates(this)) {
            const out = platformWhole(this, nodeZlibLoaded);
            if (out !== null) return out;
        }
        if (partial || this.method <= LAST_LIBRARY_METHOD || (this.method === METHOD_DEFLATED && this.archive.runtime.deflate)) {
            // The partial prefix alone: what the decoder made past the damage is not proven.
            const wanted = partial ? this.salvage.goodSize : this.size;
            return libraryWhole(this, chunkSize, passwordBytes(options.password, "password"), partial, wanted);
        }
        const reader = this.stream(options).getReader();
        const out = new GrowingBuffer(this.size);
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            out.append(value);
        }
        return out.result();
    }

    /**
     * A ReadableStream of the entry's bytes that decodes as it is read, options.chunkSize bytes
     * (64 KiB by default, at most 16 MiB) at a time. It ends with an error when the CRC-32 or
     * the size does not match, the data is damaged or the archive's output limit is reached.
     * Throws at once for an encrypted entry, a method that cannot be decoded here, or when
     * maxStreams streams of the archive are open.
     */
    stream(options = {}) {
        const chunkSize = checkedSize(options.chunkSize, "chunkSize", 1, MAX_CHUNK_SIZE, DEFAULT_CHUNK_SIZE);
        const password = passwordBytes(options.password, "password");
        if (this.archive.closed) throw memberError(this, "CLOSED", "the archive is closed");
        if (platformInflates(this)) return platformStream(this, chunkSize, nodeZlibLoaded);
        if (this.method <= LAST_LIBRARY_METHOD || (this.method === METHOD_DEFLATED && this.archive.runtime.deflate)) {
            return libraryStream(this, chunkSize, false, password);
        }
        if (this.encrypted) throw memberError(this, "ENCRYPTED", "the entry is encrypted");
        if (this.method === METHOD_DEFLATED && deflateRawAvailable()) {
            return checkedStream(this, libraryStream(this, chunkSize, true).pipeThrough(new DecompressionStream("deflate-raw")));
        }
        const why = this.method === METHOD_DEFLATED ? "needs DecompressionStream('deflate-raw'), which this platform lacks" : "is not supported";
        throw memberError(this, "UNSUPPORTED_METHOD", `method ${this.method} (${this.methodName}) ${why}`);
    }

    // A partial entry's output as far as the decoder goes, its verdict not an error: bytes()
    // keeps the good prefix of it.
    partialStream(options) {
        const chunkSize = checkedSize(options.chunkSize, "chunkSize", 1, MAX_CHUNK_SIZE, DEFAULT_CHUNK_SIZE);
        if (this.archive.closed) throw memberError(this, "CLOSED", "the archive is closed");
        return libraryStream(this, chunkSize, false, passwordBytes(options.password, "password"), true);
    }

    /**
     * Opens the entry as a ZIP archive of its own (an archive inside the archive): the entry is
     * decoded whole and checked (deciphered with options.entryPassword, else the archive's
     * password), and its bytes, held by the inner archive, are opened with options.codepage (the
     * outer archive's by default), options.password (the outer's by default), outputLimit,
     * maxStreams and salvage as open() takes them. The inner archive lives until it is closed,
     * apart from this one. Nesting is bounded: an entry of an archive 8 levels deep is not
     * opened ("TOO_DEEP"), and the inner archives along one chain hold at most the outermost
     * archive's nestedLimit bytes together ("LIMIT_REACHED"), so an archive that holds itself
     * ends cleanly. An entry that does not decode is refused with its verdict, one that is no
     * archive with "NOT_AN_ARCHIVE".
     */
    async openArchive(options = {}) {
        const archive = this.archive;
        const runtime = archive.runtime;
        const opts = archiveOptions({ codepage: archive.codepage, ...options });
        if (options.password === undefined) opts.password = archive.password;
        const entryPassword = passwordBytes(options.entryPassword, "entryPassword");
        if (archive.closed) throw memberError(this, "CLOSED", "the archive is closed");
        const decoder = runtime.call("zex_decoder_new");
        if (decoder === 0) throw memberError(this, "NO_MEMORY", runtime.codeText(ZEX_NO_MEMORY));
        let opened;
        try {
            const limit = this.size + 1;
            runtime.call("zexweb_set_limit", decoder, limit >>> 0, Math.floor(limit / 2 ** 32));
            opened = runtime.withBytes(entryPassword, (ep, epSize) =>
                runtime.withBytes(opts.password, (p, pSize) =>
                    runtime.scratchWord((at) =>
                        runtime.call("zexweb_open_nested", archive.handle, this.index, decoder, ep, epSize, opts.codepage,
                            opts.salvage ? OPEN_SALVAGE : 0, p, pSize, at))));
            if (opened.result === 0) {
                const code = opened.word;
                const text = code === ZEX_LIMIT_REACHED ? "a bound is reached (the entry makes more than it declares, or the inner archives would hold more than the outermost archive's nestedLimit)" : runtime.codeText(code);
                throw memberError(this, runtime.codeName(code), `cannot be opened as an archive: ${text}`);
            }
        } finally {
            runtime.call("zex_decoder_free", decoder);
        }
        return new Archive(runtime, opened.result, null, opts);
    }
}

let deflateRaw = null;
function deflateRawAvailable() {
    if (deflateRaw === null) {
        try {
            new DecompressionStream("deflate-raw");
            deflateRaw = true;
        } catch {
            deflateRaw = false;
        }
    }
    return deflateRaw;
}

function outputLimitError(entry) {
    return memberError(entry, "OUTPUT_LIMIT", `the archive's output limit of ${entry.archive.outputLimit} bytes is reached`);
}

// One stream's decoder and output chunk in the module, counted among its archive's open ones.
// release() gives them back, once; it is called at the stream's end, when it is cancelled, when
// its archive is closed, and by streamCleanup when the stream is collected unfinished.
class StreamDecoder {
    constructor(entry, chunkSize) {
        const archive = entry.archive;
        const runtime = archive.runtime;
        if (archive.decoders.size >= archive.maxStreams) {
            throw memberError(entry, "TOO_MANY_STREAMS",
                `${archive.maxStreams} streams of this archive are open (read them to their end, cancel them, or close the archive)`);
        }
        this.runtime = runtime;
        this.archive = archive;
        this.buffer = 0;
        this.decoder = runtime.takeDecoder();
        if (this.decoder === 0) throw memberError(entry, "NO_MEMORY", runtime.codeText(ZEX_NO_MEMORY));
        archive.decoders.add(this);
        try {
            // The output chunk, and behind it (aligned) the word that receives the count produced.
            this.producedAt = chunkSize + ((4 - (chunkSize % 4)) % 4);
            this.buffer = runtime.takeChunk(this.producedAt + 4);
        } catch (error) {
            this.release();
            throw error;
        }
    }

    release() {
        if (this.decoder === 0) return;
        this.archive.decoders.delete(this);
        if (!this.runtime.broken) {
            this.runtime.giveDecoder(this.decoder);
            if (this.buffer !== 0) this.runtime.giveChunk(this.buffer, this.producedAt + 4);
        }
        this.decoder = 0;
        this.buffer = 0;
    }
}

// The member's output (or, raw, its compressed bytes as stored) pulled from a decoder of its own,
// one chunk per read. The decoder's output limit, one byte above the declared size, stops a
// member whose data would make far more than it declares (a Shrink member can multiply its
// input many thousandfold) after that byte. Output counts against the archive's limit: a read
// asks for at most one byte more than is left of it, and that byte, if it comes, is refused.
//
// memberPull opens the member on a decoder of its own and returns the puller: each call of
// pull(sink) decodes one chunk and hands sink a view of it in the module's memory (valid only
// until the next call into the module), and returns true at the member's end, when the decoder
// is already given back; a failure throws with the decoder given back.
function memberPull(entry, chunkSize, raw, password, anyVerdict) {
    const archive = entry.archive;
    const runtime = archive.runtime;
    const state = new StreamDecoder(entry, chunkSize);
    try {
        const limit = raw ? entry.compressedSize + 1 : entry.size + 1;
        runtime.call("zexweb_set_limit", state.decoder, limit >>> 0, Math.floor(limit / 2 ** 32));
        const code = raw
            ? runtime.call("zex_archive_open_raw", archive.handle, entry.index, state.decoder)
            : runtime.withBytes(password, (p, size) => runtime.call("zexweb_open_member", archive.handle, entry.index, state.decoder, p, size));
        if (code !== ZEX_OK) throw memberError(entry, runtime.codeName(code), runtime.codeText(code));
    } catch (error) {
        state.release();
        throw error;
    }
    let handedOut = 0;
    const pull = (sink) => {
        try {
            if (archive.closed) throw memberError(entry, "CLOSED", "the archive is closed");
            invariant(state.decoder !== 0, "a stream being read has its decoder");
            const capacity = raw || archive.outputLeft >= chunkSize ? chunkSize : archive.outputLeft + 1;
            const producedWord = state.buffer + state.producedAt;
            let code = runtime.call("zex_stream_read", state.decoder, state.buffer, capacity, producedWord);
            const produced = runtime.word(producedWord);
            if (!raw) {
                if (produced > archive.outputLeft) throw outputLimitError(entry);
                archive.outputLeft -= produced;
            }
            handedOut += produced;
            if (code === ZEX_MORE) {
                sink(runtime.bytes().subarray(state.buffer, state.buffer + produced));
                return false;
            }
            // Raw bytes have no CRC-32 of their own: they are whole when all the
            // compressed bytes came (the decompressor that takes them checks the rest).
            if (raw && (code === ZEX_OK || code === ZEX_CRC_MISMATCH || code === ZEX_TRUNCATED)) {
                code = handedOut === entry.compressedSize ? ZEX_OK : ZEX_TRUNCATED;
            }
            // A CRC-32 mismatch comes after the member's last bytes: they are handed out before
            // the error, so that a reader may keep what was decoded.
            if (code === ZEX_CRC_MISMATCH && !anyVerdict && produced > 0) sink(runtime.bytes().subarray(state.buffer, state.buffer + produced));
            if (code !== ZEX_OK && !anyVerdict) throw verdictError(entry, runtime, state.decoder, code);
            if (produced > 0) sink(runtime.bytes().subarray(state.buffer, state.buffer + produced));
            state.release();
            return true;
        } catch (error) {
            state.release();
            throw error;
        }
    };
    return { state, pull };
}

function libraryStream(entry, chunkSize, raw, password = null, anyVerdict = false) {
    const { state, pull } = memberPull(entry, chunkSize, raw, password, anyVerdict);
    // The stream's source, which the stream holds for as long as it can be read. It, not the
    // stream, is what streamCleanup watches: a platform may drop the script object of a stream
    // it implements natively and make another while the stream lives on, and its decoder must
    // not go with it. Each piece is copied out of the module's memory once, into the array that
    // the reader receives.
    const source = {
        pull(controller) {
            try {
                if (pull((view) => controller.enqueue(view.slice()))) controller.close();
            } catch (error) {
                controller.error(error);
            }
        },
        cancel() {
            state.release();
        },
    };
    if (streamCleanup !== null) streamCleanup.register(source, state);
    return new ReadableStream(source, { highWaterMark: 0 });
}

// A whole member's output, decoded straight into one array (its first `wanted` bytes: the
// declared size, or a partial entry's good prefix; the rest is decoded, and checked, but not
// kept). A declared size is not trusted with memory: the array starts at no more than
// WHOLE_FIRST_CAPACITY bytes and grows only as data arrives.
async function libraryWhole(entry, chunkSize, password, anyVerdict, wanted) {
    const { pull } = memberPull(entry, chunkSize, false, password, anyVerdict);
    const out = new GrowingBuffer(wanted);
    let done = false;
    while (!done) {
        done = pull((view) => out.append(view));
        // Other pending work of the realm (other entries being read) goes on between chunks.
        if (!done) await null;
    }
    return out.result();
}

// An array that takes pieces up to `wanted` bytes in all (pieces past that are dropped), first
// allocated at the smaller of wanted and WHOLE_FIRST_CAPACITY, then doubled as needed (never past
// wanted), so that memory follows the bytes that came, not the bytes announced.
class GrowingBuffer {
    constructor(wanted) {
        this.wanted = wanted;
        this.array = new Uint8Array(Math.min(wanted, WHOLE_FIRST_CAPACITY));
        this.length = 0;
    }

    append(piece) {
        const take = Math.min(piece.length, this.wanted - this.length);
        if (take <= 0) return;
        const needed = this.length + take;
        if (needed > this.array.length) {
            const grown = new Uint8Array(Math.min(this.wanted, Math.max(needed, 2 * this.array.length)));
            grown.set(this.array.subarray(0, this.length));
            this.array = grown;
        }
        this.array.set(take === piece.length ? piece : piece.subarray(0, take), this.length);
        this.length = needed;
    }

    result() {
        return this.length === this.array.length ? this.array : this.array.slice(0, this.length);
    }
}

function verdictError(entry, runtime, decoder, code) {
    let text = runtime.codeText(code);
    if (code === ZEX_LIMIT_REACHED) text = `the data makes more than the ${entry.size} bytes the entry declares`;
    runtime.call("zex_decoder_report", decoder, runtime.scratch);
    const reason = runtime.readStruct("zex_report", runtime.scratch).reason;
    if (reason !== 0) text += ` (${runtime.string(reason)})`;
    return memberError(entry, runtime.codeName(code), text);
}

// The platform decompressor's output, passed on with its CRC-32 and size checked against the
// entry's, counted against the archive's output limit, and its errors named for the entry.
function checkedStream(entry, source) {
    const archive = entry.archive;
    const reader = source.getReader();
    let crc = 0;
    let total = 0;
    const fail = (controller, error) => {
        reader.cancel().catch(() => {});
        controller.error(error);
    };
    return new ReadableStream(
        {
            async pull(controller) {
                let result;
                try {
                    result = await reader.read();
                } catch (error) {
                    // The library's own errors (raw data cut short) come through the decompressor
                    // unchanged; the decompressor's are about the data.
                    const damaged = memberError(entry, "DAMAGED", `damaged data (${error.message})`);
                    controller.error(error instanceof ZexError ? error : damaged);
                    return;
                }
                if (result.done) {
                    if (crc !== entry.crc32) controller.error(memberError(entry, "CRC_MISMATCH", "CRC-32 mismatch"));
                    else if (total !== entry.size) controller.error(memberError(entry, "SIZE_MISMATCH", "size mismatch"));
                    else controller.close();
                    return;
                }
                total += result.value.length;
                if (total > entry.size) {
                    fail(controller, memberError(entry, "LIMIT_REACHED", `the data makes more than the ${entry.size} bytes the entry declares`));
                    return;
                }
                if (archive.closed) {
                    fail(controller, memberError(entry, "CLOSED", "the archive is closed"));
                    return;
                }
                if (result.value.length > archive.outputLeft) {
                    fail(controller, outputLimitError(entry));
                    return;
                }
                archive.outputLeft -= result.value.length;
                crc = crc32(result.value, crc);
                controller.enqueue(result.value);
            },
            cancel(reason) {
                return reader.cancel(reason);
            },
        },
        { highWaterMark: 0 },
    );
}

// ---------------------------------------------------------------------------------------------
// Deflate through the platform's native inflater. Under node, node's own zlib inflates several
// times faster than the module's zlib does in WebAssembly, and its stream form works in node's
// thread pool, so that one piece is inflated while this thread checks and hands on the one
// before. So an unencrypted Deflate entry of an archive not opened in salvage mode is read raw
// through the library (which finds its data) and inflated by node's zlib, its CRC-32 taken here
// by the library's own function and its size counted. The library stays the judge: an entry
// that node's zlib does not inflate to exactly its declared size and CRC-32, or whose raw bytes
// cannot be read whole, is decoded again by the library, whose verdict and bytes count. A
// stream then goes on with the library's output past the bytes it has handed on already
// (inflating the same Deflate data gives the same bytes), so every entry still gets the
// library's one verdict. Such a stream may have handed on a few more of the member's bytes
// before its error than the library alone would have, which hands on no part of a read that
// fails; they are the same bytes.

// node's zlib module, loaded with this module under node; null elsewhere. It is taken through
// process.getBuiltinModule where node has it (20.16 and later), and otherwise imported by a name
// held in a variable: a bundler that packs this module for a browser must not try to resolve it.
let nodeZlibLoaded = null;
const NODE_ZLIB = "node:zlib";
async function loadNodeZlib() {
    if (typeof process !== "object" || process === null || typeof process.versions?.node !== "string") return;
    try {
        const zlib = typeof process.getBuiltinModule === "function"
            ? process.getBuiltinModule(NODE_ZLIB)
            : await import(/* webpackIgnore: true */ /* @vite-ignore */ NODE_ZLIB);
        if (typeof zlib?.inflateRawSync === "function" && typeof zlib.createInflateRaw === "function") nodeZlibLoaded = zlib;
    } catch {
        nodeZlibLoaded = null;
    }
}

function platformInflates(entry) {
    return nodeZlibLoaded !== null && entry.method === METHOD_DEFLATED && !entry.encrypted && !entry.archive.salvaged;
}

// The raw bytes are read in pieces of RAW_PIECE bytes, and given to the inflater up to RAW_AHEAD
// bytes ahead of what it has taken; it inflates INFLATED_PIECE bytes a step (fewer steps, fewer
// round trips to the thread pool), and its output is held for the reader up to INFLATED_AHEAD
// bytes.
const RAW_PIECE = 256 * 1024;
const INFLATED_PIECE = 256 * 1024;
const RAW_AHEAD = 512 * 1024;
const INFLATED_AHEAD = 1024 * 1024;

// A Uint8Array of exactly a Buffer's bytes, copied unless it is the whole of its memory. node
// hands out slices of larger (and, past the slice, uninitialised) memory, which a reader must
// not reach through .buffer.
function ownBytes(buffer) {
    if (buffer.byteOffset === 0 && buffer.byteLength === buffer.buffer.byteLength) return new Uint8Array(buffer.buffer);
    return new Uint8Array(buffer);
}

// All that a raw puller of entry gives, in one array.
function pullAll(entry, pull) {
    const out = new GrowingBuffer(entry.compressedSize);
    while (!pull((view) => out.append(view)));
    return out.result();
}

// The entry's raw bytes, whole, or null when they cannot be read whole (the library's decode then
// says why).
function rawWhole(entry) {
    try {
        return pullAll(entry, memberPull(entry, Math.max(1, Math.min(entry.compressedSize, RAW_PIECE)), true, null, false).pull);
    } catch {
        return null;
    }
}

// The entry's bytes from node's zlib, checked, or null for the library to decode it. The output
// is allocated as one piece of the declared size up to WHOLE_FIRST_CAPACITY, and may grow only as
// far as one byte past it, which is refused.
function platformWhole(entry, zlib) {
    const raw = rawWhole(entry);
    if (raw === null) return null;
    let out;
    try {
        out = zlib.inflateRawSync(raw, {
            chunkSize: Math.max(zlib.constants.Z_MIN_CHUNK, Math.min(entry.size, WHOLE_FIRST_CAPACITY)),
            maxOutputLength: entry.size + 1,
        });
    } catch {
        return null;
    }
    const archive = entry.archive;
    if (archive.closed || out.length !== entry.size || out.length > archive.outputLeft || crc32(out) !== entry.crc32) return null;
    archive.outputLeft -= out.length;
    return ownBytes(out);
}

// The entry's output as a stream from node's zlib, handed on as it was asked for (chunkSize bytes
// at most a piece), or past a fault from the library.
function platformStream(entry, chunkSize, zlib) {
    const archive = entry.archive;
    const raw = memberPull(entry, Math.max(1, Math.min(entry.compressedSize, RAW_PIECE)), true, null, false);
    // An entry no larger than the output held anyway is inflated at once, at its first read, which
    // spares it the round trips to the thread pool.
    const whole = entry.size <= INFLATED_AHEAD;
    // node's inflater, made at the first read (a stream dropped unread makes none).
    let inflater = null;
    const pieces = [];
    let held = 0;
    let rawDone = false;
    let ended = false;
    let faulted = false;
    let wake = null;
    const wakeUp = () => {
        const resolve = wake;
        wake = null;
        if (resolve !== null) resolve();
    };
    const startInflater = () => {
        inflater = zlib.createInflateRaw({ chunkSize: INFLATED_PIECE });
        inflater.on("data", (piece) => {
            pieces.push(piece);
            held += piece.length;
            if (held >= INFLATED_AHEAD) inflater.pause();
            feed();
            wakeUp();
        });
        inflater.on("end", () => {
            ended = true;
            wakeUp();
        });
        inflater.on("error", () => {
            faulted = true;
            wakeUp();
        });
    };
    let handed = 0;
    let crc = 0;
    // Once node's zlib is given up: the library's puller, and its first bytes still to skip.
    let library = null;
    let skip = 0;
    const stop = () => {
        raw.state.release();
        inflater?.destroy();
        pieces.length = 0;
    };
    const toLibrary = () => {
        stop();
        // What was handed on is made again by the library, and counted again.
        archive.outputLeft += handed;
        skip = handed;
        library = memberPull(entry, chunkSize, false, null, false);
        if (streamCleanup !== null) streamCleanup.register(source, library.state);
    };
    // Feeds the inflater raw pieces until it holds RAW_AHEAD bytes unread, or all are given, so
    // that it never waits for this thread. Raw bytes that cannot be read whole (cut short, say)
    // are left to the library, which says what is wrong with them.
    let rawFault = null;
    function feed() {
        try {
            if (whole) {
                if (rawDone) return;
                const bytes = pullAll(entry, raw.pull);
                rawDone = true;
                try {
                    const out = zlib.inflateRawSync(bytes, { maxOutputLength: entry.size + 1 });
                    if (out.length > 0) pieces.push(out);
                    held += out.length;
                    ended = true;
                } catch {
                    faulted = true;
                }
                return;
            }
            if (inflater === null) startInflater();
            while (!rawDone && rawFault === null && library === null && inflater.writableLength < RAW_AHEAD) {
                rawDone = raw.pull((view) => inflater.write(view.slice()));
                if (rawDone) inflater.end();
            }
        } catch (error) {
            rawFault = error;
        }
    }
    const source = {
        async pull(controller) {
            try {
                while (library === null) {
                    feed();
                    if (rawFault !== null && rawFault.code === "CLOSED") throw rawFault;
                    if (faulted || rawFault !== null) {
                        toLibrary();
                        break;
                    }
                    if (pieces.length > 0) {
                        // A piece of at most chunkSize bytes (node's zlib makes none smaller than
                        // Z_MIN_CHUNK).
                        let next = pieces[0];
                        if (next.length > chunkSize) {
                            pieces[0] = next.subarray(chunkSize);
                            next = next.subarray(0, chunkSize);
                        } else {
                            pieces.shift();
                        }
                        const piece = ownBytes(next);
                        held -= piece.length;
                        if (held < INFLATED_AHEAD && inflater?.isPaused()) inflater.resume();
                        if (archive.closed) throw memberError(entry, "CLOSED", "the archive is closed");
                        if (handed + piece.length > entry.size || piece.length > archive.outputLeft) {
                            toLibrary();
                            break;
                        }
                        handed += piece.length;
                        archive.outputLeft -= piece.length;
                        crc = crc32(piece, crc);
                        controller.enqueue(piece);
                        return;
                    }
                    if (ended) {
                        if (handed === entry.size && crc === entry.crc32) {
                            stop();
                            controller.close();
                            return;
                        }
                        toLibrary();
                        break;
                    }
                    await new Promise((resolve) => {
                        wake = resolve;
                    });
                }
                // The library's output, from where node's zlib left off.
                for (;;) {
                    let given = false;
                    const done = library.pull((view) => {
                        if (skip >= view.length) {
                            skip -= view.length;
                            return;
                        }
                        controller.enqueue(view.slice(skip));
                        skip = 0;
                        given = true;
                    });
                    if (done) {
                        controller.close();
                        return;
                    }
                    if (given) return;
                }
            } catch (error) {
                stop();
                controller.error(error);
            }
        },
        cancel() {
            stop();
            if (library !== null) library.state.release();
        },
    };
    if (streamCleanup !== null) streamCleanup.register(source, raw.state);
    return new ReadableStream(source, { highWaterMark: 0 });
}

await Promise.all([zexLoad(), loadNodeZlib()]);

/** The version of the library inside, such as "1.1.0". */
export async function libraryVersion() {
    const runtime = await zexLoad();
    return runtime.string(runtime.call("zex_version"));
}
