// SPDX-License-Identifier: MIT
// The npm package as its users get it: these tests import "zex" from the tarball installed into
// a scratch folder (web/ci-test does that), and run with node's own test runner, offline.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { deflateRawSync, inflateRawSync } from "node:zlib";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { open, decodeDosText, crc32 as zexCrc32, libraryVersion, visibleName, ZexError } from "zex";
import { corpus, sha256, makeZip, readAll, concat, crc32, encryptTraditional } from "./helpers.mjs";

const run = promisify(execFile);
const CORPUS = corpus();
const archiveOf = (file) => CORPUS.find((a) => a.file === file);

// Asserts that promise (or fn) fails with a ZexError of that code, naming the member if given.
async function rejectsWith(promiseOrFn, code, member) {
    await assert.rejects(promiseOrFn, (error) => {
        assert.ok(error instanceof ZexError, `a ZexError, not ${error}`);
        assert.equal(error.code, code, error.message);
        if (member !== undefined) {
            assert.equal(error.member, member);
            assert.equal(error.message, `"${member}": ${error.reason}`);
        }
        return true;
    });
}

describe("every member of the corpus", () => {
    for (const { file, bytes, members } of CORPUS) {
        test(file, async () => {
            const archive = await open(bytes);
            assert.equal(archive.entries.length, members.length);
            for (const m of members) {
                const entry = archive.entries[m.index];
                assert.deepEqual(entry.rawName, m.rawName, `name of ${m.index}`);
                assert.equal(entry.method, m.method, entry.name);
                assert.equal(entry.size, m.size, entry.name);
                assert.equal(entry.crc32, m.crc32, entry.name);
                assert.equal(entry.hostSystem, m.host, entry.name);
                if (m.method <= 6) {
                    assert.equal(entry.supported, true);
                    const data = await entry.bytes();
                    assert.equal(data.length, m.size, entry.name);
                    assert.equal(sha256(data), m.sha256, entry.name);
                } else {
                    assert.equal(entry.supported, false);
                    assert.throws(() => entry.stream(), (e) => e.code === "UNSUPPORTED_METHOD" && e.message.includes(entry.name));
                    await rejectsWith(entry.bytes(), "UNSUPPORTED_METHOD", entry.name);
                }
            }
            archive.close();
        });
    }

    test("directory entries and names", async () => {
        const archive = await open(archiveOf("libarchive__test_read_format_zip_msdos.zip").bytes);
        // Directories by a trailing slash or by the MS-DOS directory attribute (0x10) alone.
        const dirs = archive.entries.filter((e) => e.directory).map((e) => e.name);
        assert.deepEqual(dirs, ["def", "ghi/", "jkl", "mno/"]);
        assert.equal(archive.find("jkl").externalAttributes, 0x10);
        assert.deepEqual(await archive.find("jkl").bytes(), new Uint8Array(0));
        assert.equal(archive.find("def/foo").index, 2);
        assert.equal(archive.find("nothing"), undefined);
        archive.close();
    });
});

describe("the stream at small read sizes", () => {
    // One member of each method and flag set, small enough for reads of one byte.
    const picks = [
        ["commons-compress__SHRUNK.ZIP", 1],
        ["sharpcompress__Zip.reduce1.zip", 1],
        ["sharpcompress__Zip.reduce2.zip", 1],
        ["sharpcompress__Zip.reduce3.zip", 1],
        ["zip2__reduce.zip", 0],
        ["commons-compress__imploding-4Kdict-2trees.zip", 0],
        ["commons-compress__imploding-8Kdict-3trees.zip", 0],
        ["defacto2-server__PKZ110.ZIP", 1],
    ];
    for (const [file, index] of picks) {
        test(`${file} #${index}`, async () => {
            const { bytes, members } = archiveOf(file);
            const m = members.find((x) => x.index === index);
            const archive = await open(bytes);
            const entry = archive.entries[index];
            for (const chunkSize of [1, 7, 8191, 8192, 65536]) {
                if (chunkSize === 1 && m.size > 40000) continue;
                const chunks = await readAll(entry.stream({ chunkSize }));
                // Every chunk is full but the last.
                chunks.slice(0, -1).forEach((c) => assert.equal(c.length, chunkSize));
                assert.ok(chunks.at(-1).length <= chunkSize);
                assert.equal(sha256(concat(chunks)), m.sha256, `${entry.name} at ${chunkSize}`);
            }
            archive.close();
        });
    }

    test("a large member read in pieces, and a stream cancelled half-way", async () => {
        const { bytes, members } = archiveOf("defacto2-server__PKZ80B1.ZIP");
        const archive = await open(bytes);
        const big = members.reduce((a, b) => (b.size > a.size ? b : a));
        const entry = archive.entries[big.index];
        assert.equal(sha256(concat(await readAll(entry.stream({ chunkSize: 1000 })))), big.sha256);
        const reader = entry.stream({ chunkSize: 4096 }).getReader();
        assert.equal((await reader.read()).value.length, 4096);
        await reader.cancel();
        // The entry reads whole again after the cancel.
        assert.equal(sha256(await entry.bytes()), big.sha256);
        archive.close();
    });

    test("a chunk size that is not a positive integer is refused", async () => {
        const archive = await open(archiveOf("zip2__shrink.zip").bytes);
        for (const chunkSize of [0, -1, 1.5, NaN]) assert.throws(() => archive.entries[0].stream({ chunkSize }), RangeError);
        archive.close();
    });
});

describe("Deflate members", () => {
    const text = new TextEncoder().encode("The quick brown fox jumps over the lazy dog.\r\n".repeat(2000));

    test("decoded and checked beside a Stored member", async () => {
        const archive = await open(makeZip([
            { name: "FOX.TXT", data: text, method: 8 },
            { name: "PLAIN.TXT", data: text.subarray(0, 100) },
        ]));
        assert.equal(archive.entries[0].methodName, "Deflated");
        assert.equal(archive.entries[0].supported, true);
        assert.deepEqual(await archive.entries[0].bytes(), text);
        assert.deepEqual(concat(await readAll(archive.entries[0].stream({ chunkSize: 7 }))), text);
        assert.deepEqual(await archive.entries[1].bytes(), text.subarray(0, 100));
        archive.close();
    });

    // Under node, node's zlib inflates and the library judges what it does not inflate to the
    // entry's size and CRC-32; a stream then goes on with the library's output. Each fault is
    // tried on a small member and on one of 3 MB (which node inflates a piece at a time), through
    // bytes() and through streams of 7 bytes and of 64 KiB a piece: the code is the documented
    // one, no piece is larger than asked for, and what a stream hands on before its error is the
    // member's own bytes from its start, none twice and none left out.
    const large = new Uint8Array(3 << 20);
    for (let i = 0, x = 1; i < large.length; i++) {
        x = (x * 1103515245 + 12345) >>> 0;
        large[i] = 0x41 + ((x >>> 27) & 7);
    }
    const faults = (data) => {
        const deflated = deflateRawSync(data);
        const stored = deflateRawSync(data, { level: 0 });
        const flipped = Uint8Array.from(stored);
        flipped[stored.length - 100] ^= 0x20;
        return [
            ["a wrong CRC-32", { crc32: (crc32(data) ^ 1) >>> 0 }, "CRC_MISMATCH", data.length],
            ["a byte changed in stored blocks", { compressed: flipped }, "CRC_MISMATCH", data.length],
            ["a declared size too small (stopped there)", { size: data.length - 2000 }, "LIMIT_REACHED"],
            ["a declared size far too small (stopped there)", { size: 1000 }, "LIMIT_REACHED"],
            ["a declared size too large", { size: data.length + 1 }, "SIZE_MISMATCH", data.length],
            ["data cut short", { compressed: deflated.subarray(0, deflated.length >> 1) }, "TRUNCATED"],
            ["data that is not Deflate", { compressed: Uint8Array.from([0xff, 0xff, 0xff, 0xff]) }, "DAMAGED", 0],
        ];
    };
    // What a stream hands on, its largest piece, and the code it ends with.
    async function streamed(entry, chunkSize) {
        const pieces = [];
        let largest = 0;
        const reader = entry.stream({ chunkSize }).getReader();
        try {
            for (;;) {
                const { done, value } = await reader.read();
                if (done) return { bytes: concat(pieces), code: null, largest };
                pieces.push(value);
                largest = Math.max(largest, value.length);
            }
        } catch (error) {
            assert.ok(error instanceof ZexError, `a ZexError, not ${error}`);
            assert.equal(error.member, entry.name);
            return { bytes: concat(pieces), code: error.code, largest };
        }
    }
    const sizes = [["small", text, [7, 65536]], ["3 MB", large, [4093, 65536]]];
    for (const [size, data, chunkSizes] of sizes) {
        for (const [what, fields, code, handed] of faults(data)) {
            test(`${size}: ${what}: ${code}`, async () => {
                const archive = await open(makeZip([{ name: "BAD.TXT", data, method: 8, ...fields }]));
                await rejectsWith(archive.entries[0].bytes(), code, "BAD.TXT");
                for (const chunkSize of chunkSizes) {
                    const got = await streamed(archive.entries[0], chunkSize);
                    assert.equal(got.code, code, `a stream of ${chunkSize}-byte pieces`);
                    assert.ok(got.largest <= chunkSize, `a piece of ${got.largest} bytes, ${chunkSize} asked for`);
                    if (handed !== undefined) assert.equal(got.bytes.length, handed, `bytes handed on in ${chunkSize}-byte pieces`);
                    // The library stops a member one byte past its declared size.
                    assert.ok(got.bytes.length <= (fields.size ?? data.length) + 1);
                    const expected = fields.compressed === undefined || code !== "CRC_MISMATCH" ? data : inflateRawSync(fields.compressed);
                    assert.ok(Buffer.from(got.bytes).equals(expected.subarray(0, got.bytes.length)), `the bytes handed on in ${chunkSize}-byte pieces`);
                }
                archive.close();
            });
        }
        test(`${size}: the archive's output limit, in a stream and whole`, async () => {
            const limit = data.length - 5000;
            const archive = await open(makeZip([{ name: "BAD.TXT", data, method: 8 }]), { outputLimit: limit });
            const got = await streamed(archive.entries[0], 65536);
            assert.equal(got.code, "OUTPUT_LIMIT");
            assert.ok(got.bytes.length <= limit);
            assert.ok(Buffer.from(got.bytes).equals(data.subarray(0, got.bytes.length)));
            await rejectsWith(archive.entries[0].bytes(), "OUTPUT_LIMIT", "BAD.TXT");
            archive.close();
            const whole = await open(makeZip([{ name: "BAD.TXT", data, method: 8 }]), { outputLimit: data.length });
            assert.ok(Buffer.from(await whole.entries[0].bytes()).equals(data));
            assert.equal((await streamed(whole.entries[0], 65536)).code, "OUTPUT_LIMIT");
        });
    }
    test("under node, node's zlib inflates plain Deflate entries, and the library those encrypted or in salvage mode", async () => {
        // In a node of its own, whose zlib is watched before the package is imported: each call
        // that the package makes of its inflaters is counted, by entry.
        const secret = "zex-secret";
        const deflated = deflateRawSync(text);
        const zip = makeZip([
            { name: "SMALL.TXT", data: text, method: 8 },
            { name: "LARGE.TXT", data: large, method: 8 },
            { name: "SECRET.TXT", method: 8, crc32: crc32(text), size: text.length, flags: 1,
                compressed: encryptTraditional(deflated, secret, crc32(text) >>> 24) },
        ]);
        const script = `
            const zlib = process.getBuiltinModule?.("node:zlib") ?? (await import("node:zlib")).default;
            const calls = { inflateRawSync: 0, createInflateRaw: 0 };
            for (const name of Object.keys(calls)) {
                const platform = zlib[name];
                Object.defineProperty(zlib, name, { value: (...args) => (calls[name]++, platform(...args)), writable: true, configurable: true });
            }
            const { open } = await import(${JSON.stringify(import.meta.resolve("zex"))});
            const { createHash } = await import("node:crypto");
            const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");
            const readStream = async (entry) => {
                const pieces = [];
                for await (const piece of entry.stream()) pieces.push(piece);
                return Buffer.concat(pieces);
            };
            const seen = [];
            for (const options of [{ password: ${JSON.stringify(secret)} }, { password: ${JSON.stringify(secret)}, salvage: true }]) {
                const archive = await open(Buffer.from(process.argv[1], "base64"), options);
                for (const entry of archive.entries) {
                    for (const [way, read] of [["bytes", (e) => e.bytes()], ["stream", readStream]]) {
                        const before = { ...calls };
                        const sha = digest(await read(entry));
                        seen.push({ name: entry.name, salvage: options.salvage === true, way, sha,
                            whole: calls.inflateRawSync - before.inflateRawSync, pieces: calls.createInflateRaw - before.createInflateRaw });
                    }
                }
                archive.close();
            }
            console.log(JSON.stringify(seen));`;
        const { stdout } = await run(process.execPath, ["--input-type=module", "-e", script, Buffer.from(zip).toString("base64")], { maxBuffer: 1 << 20 });
        const seen = JSON.parse(stdout);
        const expected = [];
        for (const salvage of [false, true]) {
            for (const [name, data] of [["SMALL.TXT", text], ["LARGE.TXT", large], ["SECRET.TXT", text]]) {
                const platform = !salvage && name !== "SECRET.TXT";
                expected.push({ name, salvage, way: "bytes", sha: sha256(data), whole: platform ? 1 : 0, pieces: 0 });
                // A stream of a member over a megabyte goes through the stream form, a piece at a time.
                const pieces = platform && name === "LARGE.TXT";
                expected.push({ name, salvage, way: "stream", sha: sha256(data), whole: platform && !pieces ? 1 : 0, pieces: pieces ? 1 : 0 });
            }
        }
        assert.deepEqual(seen, expected);
    });

    test("sound members read alike through bytes() and streams of every piece size", async () => {
        const archive = await open(makeZip([
            { name: "LARGE.TXT", data: large, method: 8 },
            { name: "EMPTY.TXT", data: new Uint8Array(0), method: 8 },
            { name: "FOX.TXT", data: text, method: 8 },
        ]));
        const [big, empty, fox] = archive.entries;
        assert.ok(Buffer.from(await big.bytes()).equals(large));
        assert.equal((await empty.bytes()).length, 0);
        for (const chunkSize of [1, 7, 4093, 65536, 1 << 20]) {
            for (const [entry, data] of [[big, large], [empty, new Uint8Array(0)], [fox, text]]) {
                if (entry === big && chunkSize < 4093) continue;
                const got = await streamed(entry, chunkSize);
                assert.equal(got.code, null);
                assert.ok(got.largest <= chunkSize);
                assert.ok(Buffer.from(got.bytes).equals(data), `${entry.name} in ${chunkSize}-byte pieces`);
            }
        }
        archive.close();
    });

    // A platform whose DecompressionStream lacks 'deflate-raw' (older browsers and node) or that
    // has none: node run with it taken away, the package imported after. The library inflates,
    // so Deflate needs nothing of the platform's.
    const platforms = [
        ["no DecompressionStream at all", "delete globalThis.DecompressionStream;"],
        ["a DecompressionStream without 'deflate-raw'", `const Platform = DecompressionStream;
            globalThis.DecompressionStream = class extends Platform {
                constructor(format) {
                    if (format === "deflate-raw") throw new TypeError("unsupported format");
                    super(format);
                }
            };`],
    ];
    for (const [what, takeAway] of platforms) {
        test(`${what}: Deflate still decodes, beside the other methods`, async () => {
            const zip = makeZip([{ name: "FOX.TXT", data: text, method: 8 }, { name: "PLAIN.TXT", data: text.subarray(0, 100) }]);
            const script = `${takeAway}
                const { open } = await import(${JSON.stringify(import.meta.resolve("zex"))});
                const { createHash } = await import("node:crypto");
                const [deflated, plain] = (await open(Buffer.from(process.argv[1], "base64"))).entries;
                const digest = createHash("sha256").update(await deflated.bytes()).digest("hex");
                const plainSize = (await plain.bytes()).length;
                console.log(JSON.stringify({ supported: deflated.supported, digest, plainSize }));`;
            const { stdout } = await run(process.execPath, ["--input-type=module", "-e", script, Buffer.from(zip).toString("base64")]);
            assert.deepEqual(JSON.parse(stdout), { supported: true, digest: sha256(text), plainSize: 100 });
        });
    }

    test("other methods are refused with their name", async () => {
        for (const [method, name] of [[9, "Deflate64"], [12, "BZip2"], [14, "LZMA"], [77, "method 77"]]) {
            const archive = await open(makeZip([{ name: "X.BIN", data: text, method, compressed: text }]));
            const entry = archive.entries[0];
            assert.equal(entry.supported, false);
            assert.throws(() => entry.stream(), (e) => e instanceof ZexError && e.code === "UNSUPPORTED_METHOD" &&
                e.message.includes(name) && e.member === "X.BIN");
            archive.close();
        }
    });
});

describe("damaged archives give errors, never a hang or a crash", () => {
    // Opens the bytes and reads every entry; only ZexErrors may come out.
    async function readEverything(bytes) {
        let archive;
        try {
            archive = await open(bytes);
        } catch (error) {
            assert.ok(error instanceof ZexError, `open: ${error}`);
            return "refused";
        }
        for (const entry of archive.entries) {
            try {
                await entry.bytes();
            } catch (error) {
                assert.ok(error instanceof ZexError, `${entry.name}: ${error}`);
            }
        }
        archive.close();
        return "read";
    }

    test("not archives", async () => {
        for (const bytes of [new Uint8Array(0), new Uint8Array(21), new TextEncoder().encode("PK\x05\x06 but no more")]) {
            await rejectsWith(open(bytes), "NOT_AN_ARCHIVE");
        }
        await assert.rejects(open("not bytes"), TypeError);
    });

    test("every truncation of two small archives", async () => {
        for (const file of ["zip2__shrink.zip", "commons-compress__imploding-4Kdict-2trees.zip"]) {
            const bytes = archiveOf(file).bytes;
            for (let n = 0; n < bytes.length; n++) await readEverything(bytes.subarray(0, n));
        }
    });

    test("bytes flipped all over archives of each method", async () => {
        let seed = 12345;
        const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 2 ** 24;
        const outcomes = { read: 0, refused: 0 };
        for (const file of ["zip2__shrink.zip", "zip2__reduce.zip", "zip2__implode.zip", "commons-compress__SHRUNK.ZIP"]) {
            const original = archiveOf(file).bytes;
            for (let trial = 0; trial < 150; trial++) {
                const bytes = Uint8Array.from(original);
                for (let k = 0; k < 1 + trial % 4; k++) bytes[Math.floor(random() * bytes.length)] ^= 1 + Math.floor(random() * 255);
                outcomes[await readEverything(bytes)]++;
            }
        }
        assert.ok(outcomes.read > 0 && outcomes.refused > 0, JSON.stringify(outcomes));
    });

    test("a CRC-32 mismatch names the member", async () => {
        const { bytes } = archiveOf("zip2__implode.zip");
        const archive0 = await open(bytes);
        const name = archive0.entries[0].name;
        const good = await archive0.entries[0].bytes();
        archive0.close();
        // The CRC-32 in both headers changed, so that whichever the reader trusts is wrong.
        const damaged = Uint8Array.from(bytes);
        const view = new DataView(damaged.buffer);
        for (let at = 0; at + 4 <= damaged.length; at++) {
            const sig = view.getUint32(at, true);
            if (sig === 0x04034b50) view.setUint32(at + 14, view.getUint32(at + 14, true) ^ 0x80, true);
            if (sig === 0x02014b50) view.setUint32(at + 16, view.getUint32(at + 16, true) ^ 0x80, true);
        }
        const archive = await open(damaged);
        await rejectsWith(archive.entries[0].bytes(), "CRC_MISMATCH", name);
        // The stream hands out what it has decoded as it goes; the verdict comes at the end.
        const reader = archive.entries[0].stream({ chunkSize: 100 }).getReader();
        assert.deepEqual((await reader.read()).value, good.subarray(0, 100));
        await assert.rejects(async () => {
            while (!(await reader.read()).done);
        }, (e) => e.code === "CRC_MISMATCH" && e.member === name);
        archive.close();
    });

    test("a Shrink member that declares 1 byte stops just past it", async () => {
        const { bytes } = archiveOf("sharpcompress__Zip.shrink.zip");
        const damaged = Uint8Array.from(bytes);
        const view = new DataView(damaged.buffer);
        for (let at = 0; at + 4 <= damaged.length; at++) {
            const sig = view.getUint32(at, true);
            if (sig === 0x04034b50) view.setUint32(at + 22, 1, true);
            if (sig === 0x02014b50) view.setUint32(at + 24, 1, true);
        }
        const archive = await open(damaged);
        const shrunk = archive.entries.find((e) => e.method === 1 && e.compressedSize > 1000);
        await rejectsWith(shrunk.bytes(), "LIMIT_REACHED", shrunk.name);
        archive.close();
    });

    test("an encrypted entry is refused", async () => {
        const archive = await open(makeZip([{ name: "SECRET.TXT", data: [1, 2, 3], flags: 1 }]));
        assert.equal(archive.entries[0].encrypted, true);
        assert.throws(() => archive.entries[0].stream(), (e) => e.code === "ENCRYPTED" && e.member === "SECRET.TXT");
        archive.close();
    });

    test("a closed archive's entries cannot be read", async () => {
        const archive = await open(archiveOf("zip2__shrink.zip").bytes);
        const entry = archive.entries[0];
        const stream = entry.stream({ chunkSize: 1 });
        archive.close();
        archive.close();
        assert.throws(() => entry.stream(), (e) => e.code === "CLOSED");
        await assert.rejects(readAll(stream), (e) => e.code === "CLOSED");
    });
});

describe("code pages", () => {
    // Bytes 0x80, 0x81, 0x9B and 0xE2 in each code page, from the code pages' published tables.
    const name = [0x80, 0x81, 0x9b, 0xe2, 0x2e, 0x54, 0x58, 0x54];
    const expected = { 437: "Çü¢Γ.TXT", 850: "ÇüøÔ.TXT", 866: "АБЫт.TXT" };

    test("names and comments read in the chosen code page", async () => {
        const zip = makeZip([{ name, data: [], comment: [0x80] }, { name: "ÇüøÔ.txt", data: [], flags: 0x800, comment: "Ç" }], [0x9b]);
        for (const [codepage, names] of [[undefined, 437], [437, 437], ["cp850", 850], ["IBM866", 866], ["866", 866]]) {
            const archive = await open(zip, { codepage });
            assert.equal(archive.entries[0].name, expected[names], `${codepage}`);
            assert.deepEqual(archive.entries[0].rawName, Uint8Array.from(name));
            assert.equal(archive.entries[0].comment, expected[names][0]);
            assert.equal(archive.comment, expected[names][2]);
            // Flag bit 11: UTF-8 whatever the code page.
            assert.equal(archive.entries[1].name, "ÇüøÔ.txt");
            assert.equal(archive.entries[1].comment, "Ç");
            archive.close();
        }
    });

    test("a real Cyrillic name", async () => {
        const archive = await open(archiveOf("sharpcompress__Zip.implode.zip").bytes, { codepage: 866 });
        assert.equal(archive.entries[2].name, "тест.txt");
        archive.close();
    });

    test("unknown code pages are refused", async () => {
        for (const codepage of ["cp1252", "latin1", 1252, ""]) {
            await rejectsWith(open(makeZip([]), { codepage }), "BAD_ARGUMENTS");
        }
    });

    test("DOS text: every byte, line ends kept", () => {
        const all = Uint8Array.from({ length: 256 }, (_, i) => i);
        // The platform's own table of 866 as the oracle for the upper half (its lower half
        // moves a few control codes about; DOS text keeps them as they are).
        const upper = all.subarray(0x80);
        assert.equal(decodeDosText(upper, 866), new TextDecoder("ibm866").decode(upper));
        assert.equal(decodeDosText(all.subarray(0, 0x80), 866), String.fromCharCode(...all.subarray(0, 0x80)));
        assert.equal(decodeDosText(all, "cp437").length, 256);
        assert.equal(decodeDosText(Uint8Array.from([0x48, 0x0d, 0x0a, 0xb0, 0x0a, 0xdb, 0x1a]), 437), "H\r\n░\n█\x1a");
        assert.equal(decodeDosText(Uint8Array.from([0x9b, 0xd5]), 850), "øı");
        assert.throws(() => decodeDosText(all, 1252), ZexError);
    });
});

describe("entry details", () => {
    test("date, time, comment and attributes", async () => {
        // 1994-07-23 13:45:58: date (14 << 9) | (7 << 5) | 23, time (13 << 11) | (45 << 5) | 29.
        const archive = await open(makeZip([{ name: "A.TXT", data: [65], dosDate: (14 << 9) | (7 << 5) | 23,
            dosTime: (13 << 11) | (45 << 5) | 29, externalAttributes: 0x21 }]));
        const entry = archive.entries[0];
        assert.equal(entry.modified, "1994-07-23 13:45:58");
        assert.equal(entry.date.getFullYear(), 1994);
        assert.equal(entry.date.getMonth(), 6);
        assert.equal(entry.date.getSeconds(), 58);
        assert.equal(entry.externalAttributes, 0x21);
        assert.equal(entry.directory, false);
        assert.equal(entry.encrypted, false);
        assert.equal(entry.compressedSize, 1);
        archive.close();
    });

    test("CRC-32 and version", async () => {
        assert.equal(zexCrc32(new TextEncoder().encode("123456789")), 0xcbf43926);
        // Against the tests' own bitwise CRC-32: more than one of the pieces it is taken in, in
        // one call and continued over uneven parts.
        let seed = 7;
        const bytes = Uint8Array.from({ length: 200003 }, () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
        assert.equal(zexCrc32(bytes), crc32(bytes));
        let running = 0;
        for (const [from, to] of [[0, 1], [1, 65537], [65537, 65537], [65537, 200003]]) running = zexCrc32(bytes.subarray(from, to), running);
        assert.equal(running, crc32(bytes));
        assert.equal(zexCrc32(new Uint8Array(0), 0x12345678), 0x12345678);
        assert.match(await libraryVersion(), /^1\.\d+\.\d+$/);
    });

    test("an ArrayBuffer or another view is accepted", async () => {
        const bytes = archiveOf("zip2__shrink.zip").bytes;
        const copy = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
        for (const data of [copy, new DataView(copy)]) {
            const archive = await open(data);
            assert.equal(archive.entries.length, 1);
            archive.close();
        }
    });
});

describe("the archive is read in place", () => {
    test("a large archive's bytes are not copied into the module", async () => {
        // One Stored member of 96 MiB: listing it reads the end record, the directory and nothing
        // of the member's data, so the process grows by far less than the archive's size.
        const size = 96 * 1024 * 1024;
        const zip = makeZip([{ name: "LARGE.BIN", compressed: new Uint8Array(size), crc32: 0, size }]);
        const before = process.memoryUsage().rss;
        const archive = await open(zip);
        assert.equal(archive.entries[0].size, size);
        const grown = process.memoryUsage().rss - before;
        assert.ok(grown < size / 4, `the process grew by ${grown} bytes`);
        // The member's bytes are read as the stream asks for them, from the caller's bytes.
        const reader = archive.entries[0].stream({ chunkSize: 4096 }).getReader();
        assert.deepEqual((await reader.read()).value, new Uint8Array(4096));
        await reader.cancel();
        archive.close();
    });
});

describe("an archive read through a source of the caller's", () => {
    const { bytes, members } = archiveOf("defacto2-server__PKZ80B1.ZIP");
    const countingSource = () => {
        const source = {
            size: bytes.length,
            reads: [],
            read(offset, length) {
                source.reads.push([offset, length]);
                return bytes.subarray(offset, offset + length);
            },
        };
        return source;
    };

    test("it is asked only for what is read, never past its size, and gives the same entries", async () => {
        const source = countingSource();
        const archive = await open(source);
        const listed = source.reads.reduce((sum, [, length]) => sum + length, 0);
        assert.ok(listed < bytes.length / 4, `${listed} of ${bytes.length} bytes read to list the archive`);
        assert.ok(source.reads.every(([offset, length]) => offset >= 0 && length >= 0 && offset + length <= bytes.length), JSON.stringify(source.reads));
        for (const m of members) assert.equal(sha256(await archive.entries[m.index].bytes()), m.sha256);
        archive.close();
    });

    // Sources that misbehave: each answer is taken only as far as it is bytes and no longer than
    // asked for; anything else is a read error, never a crash.
    const lying = [
        ["throws", () => { throw new Error("disk gone"); }, "READ_ERROR"],
        ["returns a string", () => "PK", "READ_ERROR"],
        ["returns nothing", () => undefined, "READ_ERROR"],
        ["returns a plain array", (offset, length) => Array.from(bytes.subarray(offset, offset + length)), "READ_ERROR"],
        ["returns more than asked", (offset, length) => bytes.subarray(offset, offset + length + 1000), "OK"],
        ["returns an ArrayBuffer", (offset, length) => new Uint8Array(bytes.subarray(offset, offset + length)).buffer, "OK"],
    ];
    for (const [what, read, expected] of lying) {
        test(`a source that ${what}`, async () => {
            const opening = open({ size: bytes.length, read });
            if (expected === "OK") {
                const archive = await opening;
                for (const m of members) assert.equal(sha256(await archive.entries[m.index].bytes()), m.sha256);
                archive.close();
            } else {
                await rejectsWith(opening, expected);
            }
        });
    }

    test("a source that uses the package from inside a read is refused that use", async () => {
        const caught = [];
        const read = (offset, length) => {
            try {
                decodeDosText(Uint8Array.of(0x41), "cp437");  // a name looked up in the module
            } catch (error) {
                caught.push(error);
            }
            return bytes.subarray(offset, offset + length);
        };
        const archive = await open({ size: bytes.length, read });
        assert.ok(caught.length > 0 && caught.every((e) => e instanceof ZexError && e.code === "BAD_ARGUMENTS"), String(caught[0]));
        // The module was not disturbed: the archive reads whole.
        for (const m of members) assert.equal(sha256(await archive.entries[m.index].bytes()), m.sha256);
        archive.close();
    });

    test("a source's read error while a member is read names the member", async () => {
        let broken = false;
        const archive = await open({ size: bytes.length, read: (offset, length) => {
            if (broken) throw new Error("disk gone");
            return bytes.subarray(offset, offset + length);
        } });
        broken = true;
        const entry = archive.entries[0];
        await rejectsWith(entry.bytes(), "READ_ERROR", entry.name);
        archive.close();
    });

    test("a source's size must be a whole number in range", async () => {
        const read = (offset, length) => bytes.subarray(offset, offset + length);
        for (const size of [-1, 2 ** 53, 1.5, NaN, "100", undefined]) await assert.rejects(open({ size, read }), RangeError, String(size));
        await assert.rejects(open({ read }), TypeError);
        await assert.rejects(open({ size: 10, read: "no" }), TypeError);
    });
});

describe("the caller's sizes", () => {
    // Sizes that do not fit, among them those that wrap in 32-bit arithmetic.
    const misfits = [2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 53, -1, -(2 ** 31), NaN, -Infinity, 0.5, 1.5, 65536.25, "64", null, 10n];

    test("a chunk size that does not fit is refused with a RangeError, and nothing is decoded", async () => {
        const { bytes, members } = archiveOf("zip2__shrink.zip");
        const archive = await open(bytes, { maxStreams: 1 });
        const entry = archive.entries[0];
        for (const chunkSize of [...misfits, 0, Infinity, 16 * 1024 * 1024 + 1]) {
            assert.throws(() => entry.stream({ chunkSize }), RangeError, `chunkSize ${String(chunkSize)}`);
            await assert.rejects(entry.bytes({ chunkSize }), RangeError, `bytes() with chunkSize ${String(chunkSize)}`);
        }
        // The refusals took no stream (the archive allows one) and the module is whole.
        for (const chunkSize of [1, 4096, 16 * 1024 * 1024]) {
            assert.equal(sha256(concat(await readAll(entry.stream({ chunkSize })))), members[0].sha256, `chunkSize ${chunkSize}`);
        }
        archive.close();
    });

    test("an output limit or a stream bound that does not fit is refused with a RangeError", async () => {
        const bytes = archiveOf("zip2__shrink.zip").bytes;
        const notWhole = [2 ** 53, -1, -(2 ** 31), NaN, -Infinity, 0.5, 1.5, 65536.25, "64", null, 10n];
        for (const outputLimit of notWhole) await assert.rejects(open(bytes, { outputLimit }), RangeError, `outputLimit ${String(outputLimit)}`);
        for (const maxStreams of [...misfits, 0, 4097, Infinity]) await assert.rejects(open(bytes, { maxStreams }), RangeError, `maxStreams ${String(maxStreams)}`);
        for (const options of [{ outputLimit: 0 }, { outputLimit: 2 ** 53 - 1 }, { outputLimit: Infinity }, { maxStreams: 1 }, { maxStreams: 4096 }]) {
            (await open(bytes, options)).close();
        }
    });
});

describe("streams and their decoders", () => {
    // Each kind of stream the package makes: the library's (a Shrunk member of the corpus), and
    // under node, node's zlib inflating a Deflate member whole at the first read (a small one)
    // or a piece at a time in its thread pool (one of over a megabyte).
    const large = new Uint8Array(3 << 19);
    for (let i = 0, x = 7; i < large.length; i++) {
        x = (x * 1103515245 + 12345) >>> 0;
        large[i] = 0x30 + ((x >>> 28) & 7);
    }
    const small = new TextEncoder().encode("0123456789abcdef".repeat(4000));
    const kinds = [
        ["Shrunk", archiveOf("zip2__shrink.zip").bytes, archiveOf("zip2__shrink.zip").members[0].sha256, 20000],
        ["Deflated, small", makeZip([{ name: "SMALL.TXT", data: small, method: 8 }]), sha256(small), 5000],
        ["Deflated, over a megabyte", makeZip([{ name: "LARGE.TXT", data: large, method: 8 }]), sha256(large), 2000],
    ];

    for (const [kind, zip, digest, count] of kinds) {
        test(`${kind}: ${count} streams read once and dropped: their decoders are given back, memory stays flat`, { timeout: 300000 }, async () => {
            // In a node of its own, whose collector the script can run.
            const script = `
                const { open } = await import(${JSON.stringify(import.meta.resolve("zex"))});
                const archive = await open(Buffer.from(process.argv[1], "base64"));
                const entry = archive.entries[0];
                const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
                const count = Number(process.argv[2]);
                let rssAtStart = 0;
                for (let i = 1; i <= count; i++) {
                    const reader = entry.stream({ chunkSize: 100 }).getReader();
                    if ((await reader.read()).value.length !== 100) throw new Error("a short first read");
                    if (i % 32 === 0) {
                        gc();
                        await settle();
                    }
                    if (i === count / 20) rssAtStart = process.memoryUsage().rss;
                }
                gc();
                await settle();
                console.log(JSON.stringify({ grown: process.memoryUsage().rss - rssAtStart }));`;
            const { stdout } = await run(process.execPath, ["--expose-gc", "--input-type=module", "-e", script, Buffer.from(zip).toString("base64"), String(count)], { maxBuffer: 1 << 20 });
            const { grown } = JSON.parse(stdout);
            assert.ok(grown < 32 * 1024 * 1024, `the process grew by ${grown} bytes from the ${count / 20}th stream to the ${count}th`);
        });

        test(`${kind}: open streams are bounded per archive; a finished, cancelled or closed one frees its place`, async () => {
            const archive = await open(zip, { maxStreams: 3 });
            const entry = archive.entries[0];
            const held = [entry.stream(), entry.stream(), entry.stream()];
            assert.throws(() => entry.stream(), (e) => e instanceof ZexError && e.code === "TOO_MANY_STREAMS" && e.member === entry.name);
            await held[0].cancel();
            assert.equal(sha256(concat(await readAll(held[1]))), digest);
            // Two places are free again: for a stream read whole, and then for two held.
            assert.equal(sha256(await entry.bytes()), digest);
            const more = [entry.stream({ chunkSize: 100 }), entry.stream()];
            assert.throws(() => entry.stream(), (e) => e.code === "TOO_MANY_STREAMS");
            // One read a piece into it, one not read at all, and one cancelled: closing the archive
            // ends the first two.
            const started = more[0].getReader();
            assert.equal((await started.read()).done, false);
            archive.close();
            await assert.rejects(readAll(more[1]), (e) => e.code === "CLOSED");
            await assert.rejects(started.read(), (e) => e.code === "CLOSED");
            await assert.rejects(readAll(held[2]), (e) => e.code === "CLOSED");
        });
    }
});

describe("the archive's output limit", () => {
    const data = new TextEncoder().encode("0123456789".repeat(100));
    const zip = makeZip([
        { name: "ONE.TXT", data },
        { name: "TWO.TXT", data },
        { name: "THREE.TXT", data, method: 8 },
    ]);

    test("the entries' output together is bounded; a limit met exactly is no failure", async () => {
        for (const [outputLimit, verdicts] of [
            [undefined, ["OK", "OK", "OK"]],
            [3000, ["OK", "OK", "OK"]],
            [2999, ["OK", "OK", "OUTPUT_LIMIT"]],
            [2000, ["OK", "OK", "OUTPUT_LIMIT"]],
            [1999, ["OK", "OUTPUT_LIMIT", "OUTPUT_LIMIT"]],
            [0, ["OUTPUT_LIMIT", "OUTPUT_LIMIT", "OUTPUT_LIMIT"]],
        ]) {
            const archive = await open(zip, { outputLimit });
            assert.equal(archive.outputLimit, outputLimit ?? 1024 * 1024 * 1024);
            const seen = [];
            for (const entry of archive.entries) {
                try {
                    assert.deepEqual(await entry.bytes({ chunkSize: 300 }), data);
                    seen.push("OK");
                } catch (error) {
                    assert.ok(error instanceof ZexError && error.member === entry.name, String(error));
                    if (error.code === "OUTPUT_LIMIT") assert.equal(error.reason, `the archive's output limit of ${outputLimit} bytes is reached`);
                    seen.push(error.code);
                }
            }
            assert.deepEqual(seen, verdicts, `outputLimit ${outputLimit}`);
            archive.close();
        }
    });

    // 3,000 entries of the corpus's most compressible member (TEST.BMP in Reduce: 750,054 bytes
    // from 7,168), each with data of its own or all sharing one: 2.25 GB asked for either way.
    function bitmapCopies(shared) {
        const { bytes } = archiveOf("defacto2-server__PKZ80B1.ZIP");
        const source = Buffer.from(bytes);
        const at = source.indexOf(Buffer.from("TEST.BMP"), source.indexOf(Buffer.from([0x50, 0x4b, 1, 2]))) - 46;
        const record = source.subarray(at, at + 46 + 8);
        if (!shared) {
            const local = record.readUInt32LE(42);
            const start = local + 30 + source.readUInt16LE(local + 26) + source.readUInt16LE(local + 28);
            const compressed = source.subarray(start, start + record.readUInt32LE(20));
            return makeZip(Array.from({ length: 3000 }, (_, i) => ({
                name: `BMP${i}.BMP`, method: 2, compressed, crc32: record.readUInt32LE(16), size: record.readUInt32LE(24),
            })));
        }
        const central = Buffer.concat(Array.from({ length: 3000 }, () => record));
        const end = Buffer.alloc(22);
        end.writeUInt32LE(0x06054b50, 0);
        end.writeUInt16LE(3000, 8);
        end.writeUInt16LE(3000, 10);
        end.writeUInt32LE(central.length, 12);
        end.writeUInt32LE(source.length, 16);
        return Buffer.concat([source, central, end]);
    }

    test("3,000 entries that decode to 2.25 GB stop at the limit, and at once after it", async () => {
        const archive = await open(bitmapCopies(false), { outputLimit: 10 * 1024 * 1024 });
        const started = Date.now();
        const verdicts = [];
        for (const entry of archive.entries) {
            try {
                await entry.bytes();
                verdicts.push("OK");
            } catch (error) {
                verdicts.push(error.code);
            }
        }
        // 13 members of 750,054 bytes fit in 10 MiB; the 14th and all after it are refused.
        assert.deepEqual(verdicts, [...Array(13).fill("OK"), ...Array(2987).fill("OUTPUT_LIMIT")]);
        assert.ok(Date.now() - started < 10000, `${Date.now() - started} ms`);
        archive.close();
    });

    test("3,000 entries that share one member: the archive is refused in milliseconds", async () => {
        const started = Date.now();
        await rejectsWith(open(bitmapCopies(true)), "OVERLAPPING_ENTRIES");
        assert.ok(Date.now() - started < 1000, `${Date.now() - started} ms`);
    });
});

describe("names made visible", () => {
    test("controls, format characters and separators are shown as [U+XXXX]; the rest is kept", () => {
        for (const [name, shown] of [
            ["invoice\u202Etxt.exe", "invoice[U+202E]txt.exe"],
            ["\u2066a\u2069\u200E\u200F\u061C", "[U+2066]a[U+2069][U+200E][U+200F][U+061C]"],
            ["zero\u200Bwidth\u200D\uFEFF", "zero[U+200B]width[U+200D][U+FEFF]"],
            ["bell\x07 tab\t nul\0 del\x7F", "bell[U+0007] tab[U+0009] nul[U+0000] del[U+007F]"],
            ["c1\x85\x9B", "c1[U+0085][U+009B]"],
            ["soft\u00ADhyphen", "soft[U+00AD]hyphen"],
            ["line\u2028para\u2029", "line[U+2028]para[U+2029]"],
            ["tag\u{E0041}", "tag[U+E0041]"],
            ["lone\uD800", "lone[U+D800]"],
            ["ÇüéΓ тест.txt", "ÇüéΓ тест.txt"],
            ["a b/c\\d [U+0041].TXT", "a b/c\\d [U+0041].TXT"],
            ["emoji \u{1F600}", "emoji \u{1F600}"],
        ]) {
            assert.equal(visibleName(name), shown, JSON.stringify(name));
        }
    });
});
