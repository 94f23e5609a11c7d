// SPDX-License-Identifier: MIT
// The installed package held to its README: every error code the README names comes from a real
// case, compared with the README's word as a literal, and so do its RangeError for a size out of
// range; the last test reads the README as installed and finds exactly these codes there, so that
// a change on either side fails.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { open, ZexError } from "zex";
import { corpus, makeZip, readAll, crc32, encryptTraditional } from "./helpers.mjs";

const text = (s) => new TextEncoder().encode(s);
const implode = corpus().find((a) => a.file === "zip2__implode.zip");

// Each documented code with a way to meet it; `run` must reject or throw with that code.
const CASES = {
    NOT_AN_ARCHIVE: async () => open(text("no end record in here\n")),
    CRC_MISMATCH: async () => {
        const archive = await open(makeZip([{ name: "A.TXT", data: "text\r\n", crc32: 0x12345678 }]));
        return archive.entries[0].bytes();
    },
    UNSUPPORTED_METHOD: async () => {
        const archive = await open(makeZip([{ name: "PPMD.BIN", method: 98, compressed: Uint8Array.of(0, 0, 0, 0), size: 40 }]));
        return archive.entries[0].bytes();
    },
    DAMAGED: async () => {
        // A shrunk member whose first code is not a byte.
        const archive = await open(makeZip([{ name: "X.TXT", method: 1, compressed: new Uint8Array(64).fill(0xff),
                                              size: 5000, crc32: 0 }]));
        return archive.entries[0].bytes();
    },
    ENCRYPTED: async () => {
        const archive = await open(makeZip([{ name: "SECRET.TXT", flags: 1, data: "xxxxxxxxxxxxtext" }]));
        return archive.entries[0].bytes();
    },
    OVERLAPPING_ENTRIES: async () => {
        // Two central records of one local header.
        const zip = Buffer.from(makeZip([{ name: "A.TXT", data: "shared" }]));
        const end = zip.length - 22;
        const record = zip.subarray(zip.readUInt32LE(end + 16), end);
        const tail = Buffer.from(zip.subarray(end));
        tail.writeUInt16LE(2, 8);
        tail.writeUInt16LE(2, 10);
        tail.writeUInt32LE(record.length * 2, 12);
        return open(Buffer.concat([zip.subarray(0, end), record, tail]));
    },
    READ_ERROR: async () => open({ size: implode.bytes.length, read: () => { throw new Error("the disk is gone"); } }),
    OUTPUT_LIMIT: async () => {
        const archive = await open(implode.bytes, { outputLimit: 10 });
        return archive.entries[0].bytes();
    },
    TOO_MANY_STREAMS: async () => {
        const archive = await open(implode.bytes, { maxStreams: 1 });
        archive.entries[0].stream();
        return archive.entries[0].stream();
    },
    BAD_PASSWORD: async () => {
        const data = text("the member's text\r\n");
        const archive = await open(makeZip([{ name: "SECRET.TXT", flags: 1, data, compressed: encryptTraditional(data, "right", crc32(data) >>> 24) }]),
            { password: "wrong" });
        return archive.entries[0].bytes();
    },
    TOO_DEEP: async () => {
        let zip = makeZip([{ name: "CORE.TXT", data: "core" }]);
        for (let level = 0; level < 10; level++) zip = makeZip([{ name: "IN.ZIP", data: zip }]);
        let archive = await open(zip);
        for (;;) archive = await archive.entries[0].openArchive();
    },
    LIMIT_REACHED: async () => {
        const inner = makeZip([{ name: "CORE.TXT", data: "core" }]);
        const archive = await open(makeZip([{ name: "IN.ZIP", data: inner }]), { nestedLimit: inner.length - 1 });
        return archive.entries[0].openArchive();
    },
    CLOSED: async () => {
        const archive = await open(implode.bytes);
        archive.close();
        return readAll(archive.entries[0].stream());
    },
};

for (const [code, run] of Object.entries(CASES)) {
    test(`the documented code ${code} comes from a real case`, async () => {
        await assert.rejects(run(), (e) => e instanceof ZexError && e.code === code);
    });
}

test("a size out of the documented ranges is a RangeError, and nothing is decoded", async () => {
    const archive = await open(implode.bytes);
    const entry = archive.entries[0];
    for (const chunkSize of [0, 16 * 1024 * 1024 + 1, 2 ** 31, 2 ** 32, 1.5, -1]) {
        assert.throws(() => entry.stream({ chunkSize }), RangeError, `chunkSize ${chunkSize}`);
    }
    await assert.doesNotReject(readAll(entry.stream({ chunkSize: 16 * 1024 * 1024 })));
    for (const outputLimit of [-1, 2 ** 53, 0.5]) {
        await assert.rejects(open(implode.bytes, { outputLimit }), RangeError, `outputLimit ${outputLimit}`);
    }
    for (const maxStreams of [0, 4097]) {
        await assert.rejects(open(implode.bytes, { maxStreams }), RangeError, `maxStreams ${maxStreams}`);
    }
});

test("the installed README names exactly the codes tested here", () => {
    const readme = readFileSync(fileURLToPath(new URL("README.md", import.meta.resolve("zex"))), "utf8");
    const quoted = new Set([...readme.matchAll(/"([A-Z][A-Z_]+)"/g)].map((m) => m[1]));
    const tested = Object.keys(CASES);
    for (const code of tested) {
        if (code === "ENCRYPTED" || code === "CLOSED") continue;  // behind the README's "..."
        assert.ok(quoted.has(code), `the README does not name ${code}`);
    }
    for (const code of quoted) assert.ok(tested.includes(code), `the README names ${code}, which no case here meets`);
});
