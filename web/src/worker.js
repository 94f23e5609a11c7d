// SPDX-License-Identifier: MIT
// The page's Web Worker: it holds the chosen file, reads it as the archive reader asks, and does
// all decoding, so that the page
// stays responsive while a large archive is tested. page.js sends requests { id, op, run, ... }
// and gets back { id, ok: true, result } or { id, ok: false, error: { message, code } }, with
// { id, progress: { done, total }, verdicts: [{ index, ok, message, code }, ...] } (the entries
// judged since the last such message) and, for the viewer, { id, preview } (the member's first
// bytes) on the way. Once
// the decoder is loaded and requests can be taken, the worker says { ready: true }.
//
// Each run (a test of all members, a save of all, one member's save or view) reads through an
// archive of its own, so that the package's output limit bounds each thing the user asks for
// and not the sum of everything asked since the archive was chosen. The page ends a run that
// takes too long by ending this worker and starting another.

import { open, crc32, ZexError } from "./core.js";

let workerFile = null;
let workerCodepage = 437;
// How the archive is opened: in salvage mode or not, and with the password the user gave.
let workerSalvage = false;
let workerPassword = null;
// The archives of the runs under way, by run number. Runs may overlap (a member saved while all
// are tested), so each has its own archive, closed when its request ends; a run of several
// requests (a save to a folder) asks to keep it, and ends it with the request endRun.
const runs = new Map();

// How often progress is reported at most, in milliseconds.
const PROGRESS_INTERVAL = 50;

function entrySummary(entry) {
    return {
        index: entry.index,
        name: entry.name,
        method: entry.method,
        methodName: entry.methodName,
        size: entry.size,
        compressedSize: entry.compressedSize,
        modified: entry.modified,
        crc32: entry.crc32,
        encrypted: entry.encrypted,
        directory: entry.directory,
        supported: entry.supported,
        comment: entry.comment,
        salvage: entry.salvage ? { verdict: entry.salvage.verdict, reason: entry.salvage.reason, goodSize: entry.salvage.goodSize, repairs: entry.salvage.repairs } : null,
    };
}

// The chosen file as the package reads an archive, a piece at a time: a large file is never read
// whole into memory. Reads come in many small pieces (records, then the member's data as it is
// decoded), and every read of a file costs a round trip to the browser's own process, so each
// read takes a window of READ_WINDOW bytes from the file (or the whole file, when smaller) and
// the next reads are answered from it. A window that would run past the file's end starts
// earlier instead: the first reads are the end record's and the directory's, and the members'
// data before them is then often in the window already. One source serves all the runs of a
// file, so a test after the listing reads nothing again.
const READ_WINDOW = 8 * 1024 * 1024;
let sourceOf = { file: null, source: null };
function fileSource(file) {
    if (sourceOf.file === file) return sourceOf.source;
    const reader = new FileReaderSync();
    let windowStart = 0;
    let window = new Uint8Array(0);
    const source = {
        size: file.size,
        read(offset, length) {
            if (offset < windowStart || offset + length > windowStart + window.length) {
                const start = Math.max(0, Math.min(offset, file.size - Math.max(length, READ_WINDOW)));
                const end = Math.min(file.size, start + Math.max(offset + length - start, READ_WINDOW));
                window = new Uint8Array(reader.readAsArrayBuffer(file.slice(start, end)));
                windowStart = start;
            }
            return window.subarray(offset - windowStart, offset - windowStart + length);
        },
    };
    sourceOf = { file, source };
    return source;
}

// The archive of run number run, opened from the file at its first request.
// The archive that the listing opened, kept for the first run (the test that follows the listing),
// which then need not read the directory again: it has decoded nothing, so its output limit is
// whole.
let listed = null;

async function archiveFor(run) {
    if (workerFile === null) throw new ZexError("no archive is open", "BAD_ARGUMENTS");
    let archive = runs.get(run);
    if (archive === undefined) {
        if (listed !== null) {
            archive = listed;
            listed = null;
        } else {
            archive = await open(fileSource(workerFile), { codepage: workerCodepage, salvage: workerSalvage, password: workerPassword });
        }
        runs.set(run, archive);
    }
    return archive;
}

function endRun(run) {
    const archive = runs.get(run);
    if (archive === undefined) return;
    runs.delete(run);
    archive.close();
}

// A stream whose source answers at once resolves its reads as microtasks, which run before any
// message: a long run would keep every other request (a member saved meanwhile) waiting until
// its end. So a run gives way to the messages waiting every BREATHE_INTERVAL ms. It waits for a
// message of its own through a MessageChannel, which comes behind those already queued: a timer
// would do the same, but nested timers are held back to 4 ms each, which would idle the decoder
// a fifth of the time.
const BREATHE_INTERVAL = 20;
let lastBreath = Date.now();
const breathing = new MessageChannel();
async function breathe() {
    if (Date.now() - lastBreath < BREATHE_INTERVAL) return;
    await new Promise((resolve) => {
        breathing.port1.onmessage = resolve;
        breathing.port2.postMessage(null);
    });
    lastBreath = Date.now();
}

// The worker reads entries in pieces of this size, fewer steps than the package's default; a
// test keeps none of them.
const PIECE_SIZE = 256 * 1024;

// Reads an entry's stream to its end, reporting the bytes done so far through progress(n), and
// returns its bytes, or (keep false) nothing.
async function readEntry(entry, progress, keep = true) {
    const reader = entry.stream({ chunkSize: PIECE_SIZE }).getReader();
    const chunks = [];
    let total = 0;
    for (;;) {
        await breathe();
        const { done, value } = await reader.read();
        if (done) break;
        if (keep) chunks.push(value);
        total += value.length;
        progress(value.length);
    }
    if (!keep) return null;
    const out = new Uint8Array(total);
    let at = 0;
    for (const chunk of chunks) {
        out.set(chunk, at);
        at += chunk.length;
    }
    return out;
}

// The first count bytes of chunks (of total bytes) in one new buffer.
function gather(chunks, total, count) {
    const out = new Uint8Array(Math.min(total, count));
    let at = 0;
    for (const chunk of chunks) {
        if (at >= out.length) break;
        const part = chunk.subarray(0, out.length - at);
        out.set(part, at);
        at += part.length;
    }
    return out;
}
const PREVIEW_BYTES = 64 * 1024;

// Runs fn over every entry's bytes (or, fn null, only reads and checks them) with a progress count
// in uncompressed bytes. Progress and the verdicts of the entries judged meanwhile go out in one
// message at most every PROGRESS_INTERVAL ms, and the last with the run's end, so that an archive
// of many small members is not sent a message per member.
async function overAllEntries(id, run, fn) {
    const entries = (await archiveFor(run)).entries;
    const total = entries.reduce((sum, entry) => sum + (entry.supported ? entry.size : 0), 0);
    let done = 0;
    let last = 0;
    let verdicts = [];
    const report = (end) => {
        const now = Date.now();
        if (!end && now - last < PROGRESS_INTERVAL) return;
        last = now;
        postMessage({ id, progress: { done: end ? total : Math.min(done, total), total }, verdicts });
        verdicts = [];
    };
    const progress = (n) => {
        done += n;
        report(false);
    };
    let failures = 0;
    for (const entry of entries) {
        let verdict;
        try {
            const bytes = await readEntry(entry, progress, fn !== null);
            if (fn !== null) await fn(entry, bytes);
            verdict = { index: entry.index, ok: true, message: "OK" };
        } catch (error) {
            failures++;
            verdict = { index: entry.index, ok: false, message: error.reason ?? error.message, code: error.code, name: entry.name };
        }
        verdicts.push(verdict);
        report(false);
    }
    report(true);
    return failures;
}

// A ZIP archive of the given members: each Stored, or Deflated (method 8, version needed 2.0)
// where it carries packed, its raw Deflate data; each member's DOS date and time, host system and
// external attributes kept. Names and comments are written as UTF-8 (flag bit 11); with
// keepRecords (the modern zip, the archive converted) as zextra convert keeps them instead: the
// stored bytes of the name and the comment, flagged UTF-8 only where they were, and the whole
// "version made by".
function zipOf(members, archiveComment, keepRecords = false) {
    const utf8 = new TextEncoder();
    const parts = [];
    const central = [];
    let offset = 0;
    for (const { entry, bytes, packed } of members) {
        const name = keepRecords ? entry.rawName : utf8.encode(entry.name);
        const data = packed ?? bytes;
        const method = packed ? 8 : 0;
        const needed = packed ? 20 : 10;
        const comment = keepRecords ? entry.rawComment : utf8.encode(entry.comment);
        const flags = keepRecords ? entry.flags & 0x800 : 0x800;
        const madeBy = keepRecords ? entry.versionMadeBy : ((entry.hostSystem & 0xff) << 8) | 20;
        const crc = crc32(bytes);
        const local = new DataView(new ArrayBuffer(30));
        local.setUint32(0, 0x04034b50, true);
        local.setUint16(4, needed, true);
        local.setUint16(6, flags, true);
        local.setUint16(8, method, true);
        local.setUint16(10, entry.dosTime, true);
        local.setUint16(12, entry.dosDate, true);
        local.setUint32(14, crc, true);
        local.setUint32(18, data.length, true);
        local.setUint32(22, bytes.length, true);
        local.setUint16(26, name.length, true);
        local.setUint16(28, 0, true);
        const header = new DataView(new ArrayBuffer(46));
        header.setUint32(0, 0x02014b50, true);
        header.setUint16(4, madeBy, true);
        header.setUint16(6, needed, true);
        header.setUint16(8, flags, true);
        header.setUint16(10, method, true);
        header.setUint16(12, entry.dosTime, true);
        header.setUint16(14, entry.dosDate, true);
        header.setUint32(16, crc, true);
        header.setUint32(20, data.length, true);
        header.setUint32(24, bytes.length, true);
        header.setUint16(28, name.length, true);
        header.setUint16(30, 0, true);
        header.setUint16(32, comment.length, true);
        header.setUint16(34, 0, true);
        header.setUint16(36, 0, true);
        header.setUint32(38, entry.externalAttributes, true);
        header.setUint32(42, offset, true);
        parts.push(new Uint8Array(local.buffer), name, data);
        central.push(new Uint8Array(header.buffer), name, comment);
        offset += 30 + name.length + data.length;
    }
    const centralSize = central.reduce((sum, part) => sum + part.length, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, members.length, true);
    end.setUint16(10, members.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    end.setUint16(20, archiveComment.length, true);
    return new Blob([...parts, ...central, new Uint8Array(end.buffer), archiveComment]);
}

async function deflateRaw(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate-raw"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
}

const workerOps = {
    async open({ file, codepage, salvage = false, password = null }) {
        for (const run of [...runs.keys()]) endRun(run);
        listed?.close();
        listed = null;
        workerFile = null;
        const archive = await open(fileSource(file), { codepage, salvage, password });
        const listing = { comment: archive.comment, entries: archive.entries.map(entrySummary), unreadableCentralEntries: archive.unreadableCentralEntries };
        listed = archive;
        workerFile = file;
        workerCodepage = codepage;
        workerSalvage = salvage;
        workerPassword = password;
        return listing;
    },
    async endRun({ run }) {
        endRun(run);
        return {};
    },
    async test({ id, run }) {
        return { failures: await overAllEntries(id, run, null) };
    },
    async bytes({ index, run }) {
        const entry = (await archiveFor(run)).entries[index];
        const bytes = await entry.bytes();
        return { bytes: bytes.buffer.byteLength === bytes.length ? bytes.buffer : bytes.slice().buffer };
    },
    // A member for the viewer: its first PREVIEW_BYTES as soon as they are decoded (so that
    // the first page of a large member shows at once), progress on the way, then all of it.
    // Bytes that fail their CRC-32 check are still given, with the verdict beside them, so that
    // such a member can be looked at and saved under a name that says so.
    async view({ id, index, run }) {
        const entry = (await archiveFor(run)).entries[index];
        // What salvage found partial: its good prefix, the rest is not proven.
        if (entry.salvage?.verdict === "partial") {
            const prefix = (await entry.bytes({ partial: true })).slice();
            return { bytes: prefix.buffer, failure: { code: "PARTIAL", message: `only the first ${entry.salvage.goodSize} bytes are good` } };
        }
        const chunks = [];
        let total = 0;
        let previewSent = false;
        let last = 0;
        const sendPreview = () => {
            previewSent = true;
            const preview = gather(chunks, total, PREVIEW_BYTES);
            postMessage({ id, preview: preview.buffer }, [preview.buffer]);
        };
        let failure = null;
        try {
            const reader = entry.stream({ chunkSize: PIECE_SIZE }).getReader();
            for (;;) {
                await breathe();
                const { done, value } = await reader.read();
                if (done) break;
                chunks.push(value);
                total += value.length;
                if (!previewSent && total >= PREVIEW_BYTES) sendPreview();
                const now = Date.now();
                if (now - last >= PROGRESS_INTERVAL) {
                    last = now;
                    postMessage({ id, progress: { done: Math.min(total, entry.size), total: entry.size } });
                }
            }
        } catch (error) {
            // Only a CRC-32 mismatch leaves the member whole (its check alone failed); other
            // failures leave no member to show or save.
            if (error.code !== "CRC_MISMATCH") throw error;
            failure = { message: error.reason ?? error.message, code: error.code };
        }
        const bytes = gather(chunks, total, total);
        return { bytes: bytes.buffer, failure };
    },
    // All members as a zip, Stored, or with deflate Deflated through the platform's
    // CompressionStream where that makes a member smaller.
    async zip({ id, run, deflate = false }) {
        const archive = await archiveFor(run);
        const members = [];
        const failures = await overAllEntries(id, run, async (entry, bytes) => {
            const packed = deflate && bytes.length > 0 ? await deflateRaw(bytes) : null;
            members.push({ entry, bytes, packed: packed !== null && packed.length < bytes.length ? packed : null });
        });
        return { zip: await zipOf(members, archive.rawComment, deflate).arrayBuffer(), failures };
    },
};

onmessage = async ({ data }) => {
    // The page's first message, the module, was taken before this worker was ready.
    if (data.zexWasmModule !== undefined) return;
    const { id, op, run, keep } = data;
    try {
        let result;
        try {
            result = await workerOps[op](data);
        } finally {
            if (run !== undefined && !keep) endRun(run);
        }
        const transfer = [];
        if (result.bytes instanceof ArrayBuffer) transfer.push(result.bytes);
        if (result.zip instanceof ArrayBuffer) transfer.push(result.zip);
        postMessage({ id, ok: true, result }, transfer);
    } catch (error) {
        postMessage({ id, ok: false, error: { message: error.message, code: error.code } });
    }
};
postMessage({ ready: true });
