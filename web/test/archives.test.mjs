// SPDX-License-Identifier: MIT
// Encrypted entries, archives inside archives and salvage of damaged archives, through the
// package as installed. The fixtures are built here from the corpus' real members (their
// compressed bytes as stored, enciphered or nested or damaged), and every member that comes
// back is held to the manifest's SHA-256.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { deflateRawSync } from "node:zlib";
import { open, ZexError } from "zex";
import { corpus, sha256, makeZip, storedMembers, encryptTraditional, unreadableCentral } from "./helpers.mjs";

const CORPUS = corpus();
const archiveOf = (file) => CORPUS.find((a) => a.file === file);

async function rejectsWith(promise, code) {
    await assert.rejects(promise, (error) => {
        assert.ok(error instanceof ZexError, `a ZexError, not ${error}`);
        assert.equal(error.code, code, error.message);
        return true;
    });
}

// One real member of every method the corpus holds (0 to 6), with its manifest row, and a
// Deflate member made here.
function oneOfEachMethod() {
    const found = new Map();
    for (const archive of CORPUS) {
        const stored = storedMembers(archive.bytes);
        for (const m of archive.members) {
            if (m.method > 6 || m.size === 0 || found.has(m.method)) continue;
            found.set(m.method, { ...stored[m.index], sha256: m.sha256 });
        }
    }
    const text = new TextEncoder().encode("PKZIP 2.04g deflated this line.\r\n".repeat(500));
    found.set(8, { name: new TextEncoder().encode("DEFLATED.TXT"), method: 8, flags: 0, dosTime: 0x6000, dosDate: 0x1c21,
        crc32: 0, size: text.length, compressed: deflateRawSync(text), sha256: sha256(text), data: text });
    return [...found.values()];
}

describe("encrypted entries", () => {
    const members = oneOfEachMethod();
    const PASSWORD = "zex-secret";
    // With flag bit 3 the check byte is the high byte of the DOS time, else of the CRC-32.
    const build = (list, password, descriptor = false) =>
        makeZip(list.map((m) => {
            const crc = m.data ? crc32Of(m.data) : m.crc32;
            const check = descriptor ? m.dosTime >>> 8 : crc >>> 24;
            return { name: m.name, method: m.method, size: m.size, dosTime: m.dosTime, dosDate: m.dosDate, crc32: crc,
                flags: (m.flags & 0x6) | 0x1 | (descriptor ? 0x8 : 0), compressed: encryptTraditional(m.compressed, password, check) };
        }));

    for (const descriptor of [false, true]) {
        const how = descriptor ? "checked by the DOS time (flag bit 3)" : "checked by the CRC-32";
        test(`every method with the archive's password, ${how}`, async () => {
            const archive = await open(build(members, PASSWORD, descriptor), { password: PASSWORD });
            assert.deepEqual(archive.entries.map((e) => e.method), members.map((m) => m.method));
            for (const [i, m] of members.entries()) {
                const entry = archive.entries[i];
                assert.equal(entry.encrypted, true);
                assert.equal(entry.supported, true);
                assert.equal(sha256(await entry.bytes()), m.sha256, entry.name);
            }
            archive.close();
        });
    }

    test("a wrong password is BAD_PASSWORD for every method; no password is ENCRYPTED", async () => {
        const zip = build(members, PASSWORD);
        const wrong = await open(zip, { password: "not-it" });
        const none = await open(zip);
        for (const entry of wrong.entries) await rejectsWith(entry.bytes(), "BAD_PASSWORD");
        for (const entry of none.entries) await rejectsWith(entry.bytes(), "ENCRYPTED");
        // The entry's own password goes before the archive's.
        for (const [i, m] of members.entries()) {
            assert.equal(sha256(await wrong.entries[i].bytes({ password: PASSWORD })), m.sha256);
            assert.equal(sha256(await none.entries[i].bytes({ password: new TextEncoder().encode(PASSWORD) })), m.sha256);
        }
        await rejectsWith((await open(zip, { password: PASSWORD })).entries[0].bytes({ password: "not-it" }), "BAD_PASSWORD");
        wrong.close();
        none.close();
    });

    test("a password that is neither text nor bytes is a TypeError", async () => {
        await assert.rejects(open(build(members, PASSWORD), { password: 1234 }), TypeError);
    });
});

function crc32Of(bytes) {
    let c = ~0;
    for (const b of bytes) {
        c ^= b;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    }
    return ~c >>> 0;
}

describe("archives inside archives", () => {
    const inner = archiveOf("defacto2-server__PKZ110.ZIP");

    test("a stored and a deflated inner archive open, and their members are exact", async () => {
        const outer = await open(makeZip([
            { name: "INNER.ZIP", data: inner.bytes },
            { name: "PACKED.ZIP", data: inner.bytes, method: 8 },
            { name: "README.TXT", data: "not an archive" },
        ]));
        for (const entry of outer.entries.slice(0, 2)) {
            const archive = await entry.openArchive();
            assert.equal(archive.entries.length, inner.members.length);
            for (const m of inner.members) assert.equal(sha256(await archive.entries[m.index].bytes()), m.sha256);
            archive.close();
        }
        await rejectsWith(outer.entries[2].openArchive(), "NOT_AN_ARCHIVE");
        // The inner archive outlives the outer one.
        const kept = await outer.entries[0].openArchive();
        outer.close();
        assert.equal(sha256(await kept.entries[0].bytes()), inner.members[0].sha256);
        kept.close();
    });

    test("an encrypted inner archive opens with the entry's password", async () => {
        const crc = crc32Of(inner.bytes);
        const outer = await open(makeZip([{ name: "SECRET.ZIP", data: inner.bytes, flags: 1,
            compressed: encryptTraditional(inner.bytes, "pw", crc >>> 24) }]));
        await rejectsWith(outer.entries[0].openArchive(), "ENCRYPTED");
        await rejectsWith(outer.entries[0].openArchive({ entryPassword: "wrong" }), "BAD_PASSWORD");
        const archive = await outer.entries[0].openArchive({ entryPassword: "pw" });
        assert.equal(sha256(await archive.entries[0].bytes()), inner.members[0].sha256);
    });

    // An archive in an archive in an archive ..., twelve deep, as a hostile nesting would be.
    test("nesting ends at depth 8 with TOO_DEEP, and the bytes held end at nestedLimit", async () => {
        let zip = makeZip([{ name: "CORE.TXT", data: "the core" }]);
        for (let level = 0; level < 12; level++) zip = makeZip([{ name: `LEVEL${level}.ZIP`, data: zip }]);
        let archive = await open(zip);
        let depth = 0;
        for (;;) {
            const entry = archive.entries[0];
            if (!entry.name.endsWith(".ZIP")) break;
            try {
                archive = await entry.openArchive();
            } catch (error) {
                assert.equal(error.code, "TOO_DEEP", error.message);
                break;
            }
            depth++;
        }
        assert.equal(depth, 8);
        const limited = await open(zip, { nestedLimit: zip.length + 10 });
        const first = await limited.entries[0].openArchive();
        await rejectsWith(first.entries[0].openArchive(), "LIMIT_REACHED");
    });
});

describe("salvage", () => {
    // The corpus' archives with more than one member whose data all lies apart.
    const several = CORPUS.filter((a) => a.members.filter((m) => m.method <= 6).length > 2);

    test("a sound archive: every entry recovered, with its evidence, and the same bytes", async () => {
        for (const { bytes, members } of several) {
            const archive = await open(bytes, { salvage: true });
            assert.equal(archive.salvaged, true);
            const stored = storedMembers(bytes);
            for (const m of members) {
                const entry = archive.entries[m.index];
                assert.equal(entry.salvage.verdict, "recovered", entry.name);
                assert.equal(entry.salvage.headerOffset, stored[m.index].headerOffset);
                assert.equal(entry.salvage.crc32, m.crc32);
                assert.equal(entry.salvage.goodSize, m.size);
                if (m.method <= 6) assert.equal(sha256(await entry.bytes()), m.sha256);
            }
        }
    });

    // Each kind of damage, and which members it leaves intact: those whose local header and data
    // lie wholly outside the damage come back exactly.
    const damages = [
        ["the central directory cut off", (bytes, stored) => bytes.subarray(0, Math.max(...stored.map((s) => s.dataEnd))), () => true],
        ["cut in the middle", (bytes) => bytes.subarray(0, bytes.length >> 1), (s, bytes) => s.dataEnd <= bytes.length >> 1],
        ["a stub before and junk after", (bytes) => Buffer.concat([Buffer.from("MZ" + "\0".repeat(1000)), bytes, Buffer.alloc(700, 0x1a)]), () => true],
        ["a zeroed 512-byte sector", (bytes) => {
            const out = Uint8Array.from(bytes);
            out.fill(0, 1024, 1536);
            return out;
        }, (s) => s.dataEnd <= 1024 || s.headerOffset >= 1536],
    ];
    for (const [what, damage, intact] of damages) {
        test(what, async () => {
            for (const { file, bytes, members } of several) {
                const stored = storedMembers(bytes);
                const damaged = new Uint8Array(damage(bytes, stored));
                const archive = await open(damaged, { salvage: true });
                const found = new Map(archive.entries.filter((e) => e.salvage.verdict === "recovered" || e.salvage.verdict === "repaired")
                    .map((e) => [Buffer.from(e.rawName).toString("latin1"), e]));
                for (const m of members) {
                    if (m.method > 6 || m.size === 0 || !intact(stored[m.index], bytes)) continue;
                    const entry = found.get(Buffer.from(m.rawName).toString("latin1"));
                    assert.ok(entry, `${file}: ${Buffer.from(m.rawName).toString("latin1")} recovered`);
                    assert.equal(sha256(await entry.bytes()), m.sha256);
                }
                archive.close();
            }
        });
    }

    test("a central header that cannot be read in line is counted, never an entry", async () => {
        const { bytes, members } = archiveOf("defacto2-server__PKZ110.ZIP");
        const gone = members[1];
        const archive = await open(unreadableCentral(bytes, 1), { salvage: true });
        assert.equal(archive.unreadableCentralEntries, 1);
        const names = archive.entries.map((e) => Buffer.from(e.rawName).toString("latin1"));
        assert.ok(!names.includes(Buffer.from(gone.rawName).toString("latin1")), names.join(" "));
        for (const m of members) {
            if (m === gone || m.method > 6) continue;
            const entry = archive.entries.find((e) => Buffer.compare(Buffer.from(e.rawName), Buffer.from(m.rawName)) === 0);
            assert.equal(entry?.salvage.verdict, "recovered", Buffer.from(m.rawName).toString("latin1"));
            assert.equal(sha256(await entry.bytes()), m.sha256);
        }
        archive.close();
        const sound = await open(bytes, { salvage: true });
        assert.equal(sound.unreadableCentralEntries, 0);
        sound.close();
        const plain = await open(bytes);
        assert.equal(plain.unreadableCentralEntries, null);
        plain.close();
    });

    test("a partial member gives its good prefix with { partial: true }", async () => {
        const { bytes, members } = archiveOf("defacto2-server__PKZ110.ZIP");
        const stored = storedMembers(bytes);
        const big = members.reduce((a, b) => (b.size > a.size ? b : a));
        const cut = bytes.subarray(0, stored[big.index].headerOffset + 30 + (stored[big.index].compressed.length >> 1));
        const archive = await open(cut, { salvage: true });
        const entry = archive.entries.find((e) => Buffer.compare(Buffer.from(e.rawName), Buffer.from(big.rawName)) === 0);
        assert.equal(entry.salvage.verdict, "partial", JSON.stringify(entry.salvage));
        assert.ok(entry.salvage.goodSize > 0 && entry.salvage.goodSize < big.size);
        await assert.rejects(entry.bytes(), ZexError);
        const prefix = await entry.bytes({ partial: true });
        assert.equal(prefix.length, entry.salvage.goodSize);
        const whole = await (await open(bytes)).entries[big.index].bytes();
        assert.deepEqual(prefix, whole.subarray(0, prefix.length));
    });
});

describe("a declared size is not trusted with memory", () => {
    // 1 MB of real content under sizes that lie: bytes() must fail with the member's verdict,
    // without ever holding memory for what the entry only announces.
    const data = new Uint8Array(1 << 20);
    for (let i = 0; i < data.length; i++) data[i] = (i * 2654435761) >>> 27;
    const cases = [
        { what: "Stored, 4 GiB announced", method: 0, size: 0xfffffff0 },
        { what: "Deflated, 4 GiB announced", method: 8, size: 0xfffffff0 },
        { what: "Deflated, one byte more than it holds", method: 8, size: data.length + 1 },
    ];
    for (const { what, method, size } of cases) {
        test(what, async () => {
            const bytes = makeZip([{ name: "liar.bin", data, method, size }]);
            let peak = 0;
            const source = {
                size: bytes.length,
                read(offset, length) {
                    peak = Math.max(peak, process.memoryUsage().arrayBuffers);
                    return bytes.subarray(offset, offset + length);
                },
            };
            const before = process.memoryUsage().arrayBuffers;
            const archive = await open(source);
            assert.equal(archive.entries[0].size, size);
            await assert.rejects(archive.entries[0].bytes(), (e) => e instanceof ZexError && e.member === "liar.bin");
            assert.ok(peak - before < 64 * 1024 * 1024, `${peak - before} bytes of arrays while decoding`);
            archive.close();
        });
    }
    test("a true size gives exactly the bytes, in one array of that size", async () => {
        for (const method of [0, 8]) {
            const archive = await open(makeZip([{ name: "true.bin", data, method }]));
            const out = await archive.entries[0].bytes();
            assert.equal(out.byteLength, data.length);
            assert.equal(out.buffer.byteLength, data.length);
            assert.deepEqual(out, data);
        }
    });
});
