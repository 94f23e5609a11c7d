// SPDX-License-Identifier: MIT
// zex for JavaScript: the entries of a ZIP archive and their bytes, for the legacy DOS methods
// (Stored, Shrunk, Reduced 1 to 4, Imploded) through libzex compiled to WebAssembly, and for
// Deflate through the platform's own DecompressionStream('deflate-raw').
//
// The module is instantiated once per realm from the bytes in ZEX_WASM_BASE64 (defined ahead of
// this file by the build). An open archive's bytes are copied into the module's memory, where the
// library's archive reader walks the central directory; each stream has a decoder of its own and
// pulls its member's output through zex_stream_read as the stream is read, so memory stays at
// one chunk per stream whatever the member's size. The module's memory can grow during any call,
// so views of it are made afresh after every call and never kept.
//
// This file is plain script (no import or export): the build puts it into the ES module of the
// npm package and into the page's Web Worker.

// Result codes of the library, as zex.h numbers them.
const ZEX_OK = 0;
const ZEX_CRC_MISMATCH = 1;
const ZEX_MORE = 5;
const ZEX_TRUNCATED = 6;
const ZEX_LIMIT_REACHED = 10;
const ZEX_NO_MEMORY = 12;
const ZEX_CODE_NAMES = {
    0: "OK",
    1: "CRC_MISMATCH",
    2: "UNSUPPORTED_METHOD",
    3: "STOPPED",
    4: "BAD_ARGUMENTS",
    5: "MORE",
    6: "TRUNCATED",
    7: "DAMAGED",
    8: "READ_ERROR",
    9: "SIZE_MISMATCH",
    10: "LIMIT_REACHED",
    11: "VERSION_MISMATCH",
    12: "NO_MEMORY",
    20: "NOT_AN_ARCHIVE",
    21: "BAD_ARCHIVE",
    22: "MULTI_DISK",
    23: "NOT_FOUND",
    24: "ENCRYPTED",
};

// Names of the compression methods of the ZIP format's application note.
const ZEX_METHOD_NAMES = {
    0: "Stored",
    1: "Shrunk",
    2: "Reduced (factor 1)",
    3: "Reduced (factor 2)",
    4: "Reduced (factor 3)",
    5: "Reduced (factor 4)",
    6: "Imploded",
    7: "Tokenized",
    8: "Deflated",
    9: "Deflate64",
    10: "PKWARE DCL Imploded",
    12: "BZIP2",
    14: "LZMA",
    18: "IBM TERSE",
    19: "IBM LZ77",
    93: "Zstandard",
    95: "XZ",
    96: "JPEG",
    97: "WavPack",
    98: "PPMd",
    99: "AES-encrypted",
};
const METHOD_DEFLATED = 8;
const LAST_LIBRARY_METHOD = 6;
const FLAG_UTF8 = 0x800;

// Word positions of the tables that the glue fills (zexweb_entry, zexweb_report).
const ENTRY_FIELDS = [
    "method", "flags", "compressedSize", "size", "crc32", "dosDate", "dosTime", "year", "month", "day", "hour",
    "minute", "second", "hostSystem", "versionMadeBy", "versionNeeded", "externalAttributes", "encrypted",
    "directory", "namePointer", "nameSize", "rawNamePointer", "rawNameSize", "commentPointer", "commentSize",
];
const REPORT_WORDS = 7;

const DEFAULT_CHUNK_SIZE = 65536;

/** The error of every refusal and failure: code names the cause (the library's result codes, by
 *  name, such as "CRC_MISMATCH", "DAMAGED", "NOT_AN_ARCHIVE"), member the entry's name when one
 *  entry is concerned. */
class ZexError extends Error {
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

// ---------------------------------------------------------------------------------------------
// CRC-32 of the ZIP format (reflected, polynomial 0xEDB88320), for the members that the
// platform's decompressor decodes and the library therefore does not check.

const CRC32_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        table[n] = c >>> 0;
    }
    return table;
})();

/** Folds bytes into a running CRC-32 (start with 0) and returns the new value. */
function crc32(bytes, crc = 0) {
    let c = ~crc;
    for (let i = 0; i < bytes.length; i++) c = CRC32_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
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
function decodeDosText(bytes, codepage = 437) {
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

// A code page given as a number or a name ("cp437", "IBM850", "866"); the same three as the
// library's archive reader knows, for which the tables above give comments and text.
function codepageNumber(codepage) {
    if (codepage === undefined || codepage === null) return 437;
    if (typeof codepage === "number" && DOS_CODEPAGES[codepage] !== undefined) return codepage;
    const digits = /^(?:cp|ibm)?-?(\d+)$/i.exec(String(codepage).trim());
    if (digits !== null && DOS_CODEPAGES[Number(digits[1])] !== undefined) return Number(digits[1]);
    throw new ZexError(`unknown code page ${JSON.stringify(codepage)}`, "BAD_ARGUMENTS");
}

// ---------------------------------------------------------------------------------------------
// The module.

let zexRuntime = null;

function base64Bytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}

// The instantiated module, made once. A trap inside the module (which the library never means
// to cause) leaves its memory in doubt, so the runtime is then dropped and the next open makes a
// fresh one.
function zexLoad() {
    if (zexRuntime === null) {
        zexRuntime = WebAssembly.compile(base64Bytes(ZEX_WASM_BASE64)).then(async (module) => {
            const instance = await WebAssembly.instantiate(module, moduleImports(module));
            instance.exports._initialize();
            return new ZexRuntime(instance.exports);
        });
        zexRuntime.catch(() => {
            zexRuntime = null;
        });
    }
    return zexRuntime;
}

// The module imports only what the C runtime may reach: a note that memory grew (views are
// made afresh after every call anyway) and, on paths the library never takes, an exit. Anything
// else it asks for becomes an error rather than a failure to load.
function moduleImports(module) {
    const imports = {};
    for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
        if (kind !== "function") continue;
        imports[from] ??= {};
        imports[from][name] =
            name === "emscripten_notify_memory_growth"
                ? () => {}
                : () => {
                      throw new Error(`the module called ${from}.${name}`);
                  };
    }
    return imports;
}

class ZexRuntime {
    constructor(exports) {
        this.x = exports;
        this.broken = false;
        this.scratch = this.alloc(4 * 32);
        this.utf8 = new TextDecoder("utf-8");
    }

    bytes() {
        return new Uint8Array(this.x.memory.buffer);
    }
    words(pointer, count) {
        return new Uint32Array(this.x.memory.buffer, pointer, count);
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

    // Every call into the module goes through here: a trap marks the runtime broken.
    call(name, ...args) {
        if (this.broken) throw new ZexError("the decoder module stopped after an internal fault", "INTERNAL");
        try {
            return this.x[name](...args);
        } catch (error) {
            this.broken = true;
            zexRuntime = null;
            throw new ZexError(`internal fault in the decoder module: ${error.message}`, "INTERNAL");
        }
    }

    alloc(size) {
        const pointer = this.call("malloc", Math.max(size, 1));
        if (pointer === 0) throw new ZexError(`out of memory (${size} bytes wanted)`, "NO_MEMORY");
        return pointer;
    }

    codeText(code) {
        return this.string(this.call("zex_code_text", code));
    }
}

// ---------------------------------------------------------------------------------------------
// Archives and entries.

const archiveCleanup =
    typeof FinalizationRegistry === "function"
        ? new FinalizationRegistry(({ runtime, handle, data }) => {
              if (runtime.broken) return;
              runtime.call("zex_archive_close", handle);
              runtime.call("free", data);
          })
        : null;

function asBytes(data) {
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    throw new TypeError("open() takes the archive's bytes: a Uint8Array, an ArrayBuffer or another view");
}

/**
 * Opens the ZIP archive in data (a Uint8Array, ArrayBuffer or other view; it is copied) and
 * reads its central directory. options.codepage says how names and comments not flagged UTF-8
 * are read: 437 (the default), 850 or 866, as a number or a name such as "cp850".
 */
async function open(data, options = {}) {
    const bytes = asBytes(data);
    const codepage = codepageNumber(options.codepage);
    const runtime = await zexLoad();
    return new Archive(runtime, bytes, codepage);
}

class Archive {
    constructor(runtime, bytes, codepage) {
        // The module's side of the archive stays out of sight of a user who prints it.
        const hidden = { writable: true, enumerable: false };
        Object.defineProperties(this, { runtime: hidden, handle: hidden, data: hidden, closed: hidden });
        this.runtime = runtime;
        this.codepage = codepage;
        const data = runtime.alloc(bytes.length);
        runtime.bytes().set(bytes, data);
        const codeWord = runtime.scratch;
        const handle = runtime.call("zexweb_open", data, bytes.length, codepage, codeWord);
        if (handle === 0) {
            const code = runtime.words(codeWord, 1)[0];
            runtime.call("free", data);
            throw new ZexError(`not a readable ZIP archive: ${runtime.codeText(code)}`, ZEX_CODE_NAMES[code] ?? code);
        }
        this.handle = handle;
        this.data = data;
        this.closed = false;
        if (archiveCleanup !== null) archiveCleanup.register(this, { runtime, handle, data }, this);

        const sizeWord = runtime.scratch;
        const commentPointer = runtime.call("zex_archive_comment", handle, sizeWord);
        /** The archive comment's bytes as stored, and as text in the archive's code page. */
        this.rawComment = runtime.copyOut(commentPointer, runtime.words(sizeWord, 1)[0]);
        this.comment = decodeDosText(this.rawComment, codepage);

        /** The entries in central-directory order. */
        this.entries = [];
        const count = runtime.call("zex_archive_count", handle);
        let words = 0;
        try {
            words = runtime.alloc(4 * ENTRY_FIELDS.length);
            for (let index = 0; index < count; index++) {
                const code = runtime.call("zexweb_entry", handle, index, words);
                if (code !== ZEX_OK) throw new ZexError(`entry ${index}: ${runtime.codeText(code)}`, ZEX_CODE_NAMES[code]);
                this.entries.push(new Entry(this, index, runtime.words(words, ENTRY_FIELDS.length)));
            }
        } catch (error) {
            this.close();
            throw error;
        } finally {
            if (words !== 0 && !runtime.broken) runtime.call("free", words);
        }
    }

    /** The first entry named name, or undefined. */
    find(name) {
        return this.entries.find((entry) => entry.name === name);
    }

    /** Releases the archive's memory; its entries can no longer be read. */
    close() {
        if (this.closed) return;
        this.closed = true;
        if (archiveCleanup !== null) archiveCleanup.unregister(this);
        if (this.runtime.broken) return;
        this.runtime.call("zex_archive_close", this.handle);
        this.runtime.call("free", this.data);
    }
}

class Entry {
    constructor(archive, index, words) {
        const runtime = archive.runtime;
        const field = {};
        ENTRY_FIELDS.forEach((name, i) => {
            field[name] = words[i];
        });
        Object.defineProperty(this, "archive", { value: archive, enumerable: false });
        this.index = index;
        this.name = runtime.utf8.decode(runtime.copyOut(field.namePointer, field.nameSize));
        this.rawName = runtime.copyOut(field.rawNamePointer, field.rawNameSize);
        this.method = field.method;
        this.methodName = ZEX_METHOD_NAMES[field.method] ?? `method ${field.method}`;
        this.flags = field.flags;
        this.compressedSize = field.compressedSize;
        this.size = field.size;
        this.crc32 = field.crc32;
        this.dosDate = field.dosDate;
        this.dosTime = field.dosTime;
        const pad = (n, width = 2) => String(n).padStart(width, "0");
        /** The DOS date and time as written, "YYYY-MM-DD hh:mm:ss" (DOS keeps no time zone). */
        this.modified =
            `${pad(field.year, 4)}-${pad(field.month)}-${pad(field.day)} ` +
            `${pad(field.hour)}:${pad(field.minute)}:${pad(field.second)}`;
        /** The same as a Date in the local time zone, as DOS meant it. */
        this.date = new Date(field.year, field.month - 1, field.day, field.hour, field.minute, field.second);
        this.hostSystem = field.hostSystem;
        this.versionMadeBy = field.versionMadeBy;
        this.versionNeeded = field.versionNeeded;
        this.externalAttributes = field.externalAttributes;
        this.encrypted = field.encrypted !== 0;
        this.directory = field.directory !== 0;
        this.rawComment = runtime.copyOut(field.commentPointer, field.commentSize);
        this.comment =
            this.flags & FLAG_UTF8 ? runtime.utf8.decode(this.rawComment) : decodeDosText(this.rawComment, archive.codepage);
    }

    /** Whether bytes() and stream() can decode this entry here (its method, not its data). */
    get supported() {
        if (this.encrypted) return false;
        if (this.method <= LAST_LIBRARY_METHOD) return true;
        return this.method === METHOD_DEFLATED && deflateRawAvailable();
    }

    /** The entry's bytes, decoded and checked (CRC-32 and size). */
    async bytes(options = {}) {
        const reader = this.stream(options).getReader();
        const chunks = [];
        let total = 0;
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            chunks.push(value);
            total += value.length;
        }
        if (chunks.length === 1) return chunks[0];
        const out = new Uint8Array(total);
        let at = 0;
        for (const chunk of chunks) {
            out.set(chunk, at);
            at += chunk.length;
        }
        return out;
    }

    /**
     * A ReadableStream of the entry's bytes that decodes as it is read, options.chunkSize bytes
     * (64 KB by default) at a time. It ends with an error when the CRC-32 or the size does not
     * match or the data is damaged. Throws at once for an encrypted entry or a method that cannot
     * be decoded here.
     */
    stream(options = {}) {
        const chunkSize = options.chunkSize ?? DEFAULT_CHUNK_SIZE;
        if (!Number.isInteger(chunkSize) || chunkSize < 1) throw new RangeError("chunkSize must be a positive integer");
        if (this.archive.closed) throw memberError(this, "CLOSED", "the archive is closed");
        if (this.encrypted) throw memberError(this, "ENCRYPTED", "the entry is encrypted");
        if (this.method <= LAST_LIBRARY_METHOD) return libraryStream(this, chunkSize, false);
        if (this.method === METHOD_DEFLATED && deflateRawAvailable()) {
            return checkedStream(this, libraryStream(this, chunkSize, true).pipeThrough(new DecompressionStream("deflate-raw")));
        }
        const why =
            this.method === METHOD_DEFLATED
                ? "needs DecompressionStream('deflate-raw'), which this platform lacks"
                : "is not supported";
        throw memberError(this, "UNSUPPORTED_METHOD", `method ${this.method} (${this.methodName}) ${why}`);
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

// The member's output (or, raw, its compressed bytes as stored) pulled from a decoder of its own,
// one chunk per read. The decoder's output limit, one byte above the declared size, stops a
// member whose data would make far more than it declares (a Shrink member can multiply its
// input many thousandfold) after that byte.
function libraryStream(entry, chunkSize, raw) {
    const archive = entry.archive;
    const runtime = archive.runtime;
    let decoder = runtime.call("zex_decoder_new");
    if (decoder === 0) throw memberError(entry, "NO_MEMORY", runtime.codeText(ZEX_NO_MEMORY));
    let buffer = 0;
    const release = () => {
        if (decoder === 0) return;
        if (!runtime.broken) {
            runtime.call("zex_decoder_free", decoder);
            runtime.call("free", buffer);
        }
        decoder = 0;
    };
    try {
        // The output chunk, and behind it (aligned) the word that receives the count produced.
        buffer = runtime.alloc(producedAt(chunkSize) + 4);
        const limit = raw ? entry.compressedSize + 1 : entry.size + 1;
        runtime.call("zexweb_set_limit", decoder, limit >>> 0, Math.floor(limit / 2 ** 32));
        const code = runtime.call(raw ? "zex_archive_open_raw" : "zex_archive_open_member", archive.handle, entry.index, decoder);
        if (code !== ZEX_OK) throw memberError(entry, ZEX_CODE_NAMES[code] ?? code, runtime.codeText(code));
    } catch (error) {
        release();
        throw error;
    }
    const producedWord = buffer + producedAt(chunkSize);
    let handedOut = 0;
    return new ReadableStream(
        {
            pull(controller) {
                try {
                    if (archive.closed) throw memberError(entry, "CLOSED", "the archive is closed");
                    let code = runtime.call("zex_stream_read", decoder, buffer, chunkSize, producedWord);
                    const produced = runtime.words(producedWord, 1)[0];
                    handedOut += produced;
                    if (code === ZEX_MORE) {
                        controller.enqueue(runtime.copyOut(buffer, produced));
                        return;
                    }
                    // Raw bytes have no CRC-32 of their own: they are whole when all the
                    // compressed bytes came (the decompressor that takes them checks the rest).
                    if (raw && (code === ZEX_OK || code === ZEX_CRC_MISMATCH || code === ZEX_TRUNCATED)) {
                        code = handedOut === entry.compressedSize ? ZEX_OK : ZEX_TRUNCATED;
                    }
                    if (code !== ZEX_OK) throw verdictError(entry, runtime, decoder, code);
                    if (produced > 0) controller.enqueue(runtime.copyOut(buffer, produced));
                    release();
                    controller.close();
                } catch (error) {
                    release();
                    controller.error(error);
                }
            },
            cancel() {
                release();
            },
        },
        { highWaterMark: 0 },
    );
}

function producedAt(chunkSize) {
    return (chunkSize + 3) & ~3;
}

function verdictError(entry, runtime, decoder, code) {
    let text = runtime.codeText(code);
    if (code === ZEX_LIMIT_REACHED) text = `the data makes more than the ${entry.size} bytes the entry declares`;
    const words = runtime.alloc(4 * REPORT_WORDS);
    try {
        runtime.call("zexweb_report", decoder, words);
        const reason = runtime.words(words, REPORT_WORDS)[1];
        if (reason !== 0) text += ` (${runtime.string(reason)})`;
    } finally {
        runtime.call("free", words);
    }
    return memberError(entry, ZEX_CODE_NAMES[code] ?? code, text);
}

// The platform decompressor's output, passed on with its CRC-32 and size checked against the
// entry's, and its errors named for the entry.
function checkedStream(entry, source) {
    const reader = source.getReader();
    let crc = 0;
    let total = 0;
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
                    reader.cancel().catch(() => {});
                    controller.error(memberError(entry, "LIMIT_REACHED", `the data makes more than the ${entry.size} bytes the entry declares`));
                    return;
                }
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

/** The version of the library inside, such as "1.1.0". */
async function libraryVersion() {
    const runtime = await zexLoad();
    return runtime.string(runtime.call("zex_version"));
}
