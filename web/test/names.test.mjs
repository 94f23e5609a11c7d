// SPDX-License-Identifier: MIT
// The package's names are the library's: every method name, result-code name and text, and the
// code-page names it accepts, compared with what the library's C interface gives (through a C
// program built from the same library, helpers.libraryNames) and with the words its manual
// page writes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { open, decodeDosText, ZexError } from "zex";
import { corpus, makeZip, libraryNames } from "./helpers.mjs";

// Names and near-names, among them every example of the grammar that zex.h writes.
const PROBES = [
    "cp437", "CP437", "cp850", "cp866", "Cp_866", "IBM-850", "ibm437", "IBM_866", "iBm850", "437", "850", "866",
    "cp-437", "cp_850", "ibm-866", " 437", "437 ", "cp 437", "-437", "_437", "cp0437", "cp1252", "1252", "cp--437",
    "cp-_437", "cp", "ibm", "", "cp437x", "xcp437", "ibm 850", "IBM- 850", "cp４３７", "c p437", "0x1b5", "4.37e2",
];

const library = await libraryNames(PROBES);
const libraryMethodName = (method) => library.methods[method] ?? `method ${method}`;

test("the library's words are the ones its manual writes", () => {
    // A few literal words of zex.3 and zex.h, so that the comparison below has a fixed point.
    assert.equal(library.methods[2], "Reduced1");
    assert.equal(library.methods[6], "Imploded");
    assert.equal(library.methods[12], "BZip2");
    assert.equal(library.methods[11], undefined);
    assert.deepEqual(library.codes[1], ["ZEX_CRC_MISMATCH", library.codes[1][1]]);
    const accepted = Object.fromEntries(PROBES.map((p, i) => [p, library.codepages[i]]));
    for (const name of ["cp437", "IBM-850", "Cp_866", "437"]) assert.notEqual(accepted[name], 0, name);
    for (const name of [" 437", "cp 437", "-437", "cp0437", "cp1252"]) assert.equal(accepted[name], 0, name);
});

test("every corpus member's method name is the library's", async () => {
    let count = 0;
    for (const { bytes, members } of corpus()) {
        const archive = await open(bytes);
        for (const m of members) {
            assert.equal(archive.entries[m.index].methodName, libraryMethodName(m.method), `method ${m.method}`);
            count++;
        }
        archive.close();
    }
    assert.ok(count > 100, `${count} members`);
});

test("every method number's name is the library's, and an unknown one is \"method N\"", async () => {
    const numbers = [...Object.keys(library.methods).map(Number), 11, 13, 20, 77, 92, 100, 255, 256, 65535];
    const archive = await open(makeZip(numbers.map((method) => ({ name: `M${method}`, method, compressed: Uint8Array.of(0) }))));
    assert.deepEqual(archive.entries.map((e) => e.methodName), numbers.map(libraryMethodName));
    // The refusal of a method the package cannot decode names it the same way.
    for (const entry of archive.entries.filter((e) => !e.supported)) {
        assert.throws(() => entry.stream(), (e) => e instanceof ZexError && e.message.includes(`(${libraryMethodName(entry.method)})`));
    }
    archive.close();
});

test("result codes are named and told as the library names and tells them", async () => {
    const codeOf = (number) => library.codes[number][0].replace(/^ZEX_/, "");
    const textOf = (number) => library.codes[number][1];
    await assert.rejects(open(new Uint8Array(30)), (e) => e.code === codeOf(20) && e.message === `not a readable ZIP archive: ${textOf(20)}`);
    const archive = await open(makeZip([
        { name: "BAD.TXT", data: "some text\r\n", crc32: 1 },
        { name: "SECRET.TXT", data: "xxxxxxxxxxxxtext", flags: 1 },
    ]));
    await assert.rejects(archive.entries[0].bytes(), (e) => e.code === codeOf(1) && e.reason === textOf(1));
    assert.throws(() => archive.entries[1].stream(), (e) => e.code === codeOf(24));
    archive.close();
});

test("an archive whose entries share their data is refused with the library's code of its own", async () => {
    const zip = Buffer.from(makeZip([{ name: "A.TXT", data: "shared" }]));
    // A second central record for the same local header.
    const end = zip.length - 22;
    const centralAt = zip.readUInt32LE(end + 16);
    const record = zip.subarray(centralAt, end);
    const tail = Buffer.from(zip.subarray(end));
    tail.writeUInt16LE(2, 8);
    tail.writeUInt16LE(2, 10);
    tail.writeUInt32LE(record.length * 2, 12);
    const shared = Buffer.concat([zip.subarray(0, end), record, tail]);
    const started = Date.now();
    const number = Number(Object.keys(library.codes).find((n) => library.codes[n][0] === "ZEX_OVERLAPPING_ENTRIES"));
    await assert.rejects(open(shared), (e) => e instanceof ZexError && e.code === "OVERLAPPING_ENTRIES" &&
        e.message === `refused, its entries' data overlap: ${library.codes[number][1]}`);
    assert.ok(Date.now() - started < 1000);
});

test("the code-page names accepted are exactly the library's", async () => {
    const zip = makeZip([{ name: [0x80, 0x2e, 0x54], data: [] }]);
    for (const [i, name] of PROBES.entries()) {
        const expected = library.codepages[i];
        if (expected === 0) {
            await assert.rejects(open(zip, { codepage: name }), (e) => e.code === "BAD_ARGUMENTS", JSON.stringify(name));
            assert.throws(() => decodeDosText(Uint8Array.of(0x80), name), ZexError, JSON.stringify(name));
        } else {
            const archive = await open(zip, { codepage: name });
            assert.equal(archive.codepage, expected, JSON.stringify(name));
            assert.equal(archive.entries[0].name, decodeDosText(Uint8Array.of(0x80, 0x2e, 0x54), expected));
            archive.close();
            assert.equal(decodeDosText(Uint8Array.of(0x80), name), decodeDosText(Uint8Array.of(0x80), expected));
        }
    }
    // Numbers: the three code pages, and nothing near them.
    for (const number of [437, 850, 866]) assert.equal((await open(zip, { codepage: number })).codepage, number);
    for (const number of [0, 1, 437.5, -437, 437 + 2 ** 32, 1252, NaN]) {
        await assert.rejects(open(zip, { codepage: number }), (e) => e.code === "BAD_ARGUMENTS", String(number));
    }
    // A NUL would cut the name short on the C side: it is no name.
    await assert.rejects(open(zip, { codepage: "cp437\0junk" }), (e) => e.code === "BAD_ARGUMENTS");
});
