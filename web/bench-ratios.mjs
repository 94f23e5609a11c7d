// SPDX-License-Identifier: MIT
// The npm package's decode speed against the native library's, on the same members in one run:
// for each method, an archive of real members (from tests/corpus; Deflate made here from the
// corpus' content), decoded whole through entry.stream() at 64 KB reads in WebAssembly, and by
// bench-native (the C library on the same reader path); Deflate also through node's own zlib
// (inflateRawSync, with the package's CRC-32 over its output) and through the platform's
// DecompressionStream with the same check. Rounds alternate, and each figure is the median.
// Each member is also read whole through entry.bytes().
//   node web/bench-ratios.mjs [--full BENCH_NATIVE_FULL] PACKAGE_DIR BENCH_NATIVE [ROUNDS [OTHER_PACKAGE_DIR...]]
// PACKAGE_DIR is the built package (build-wasm/package), BENCH_NATIVE the compiled
// web/bench-native.c linked with a libzex.a built with its machine-level forms off
// (-DZEX_X86_64_V3_FORMS=0): the baseline every ratio is taken to, since WebAssembly has no
// such forms. --full names the same program linked with the ordinary native build, timed in the
// same rounds for its own column. Other packages (an older build, say) are timed in the same
// rounds, each in its own columns, for a before and after in one run.
import { readFileSync, writeFileSync, mkdtempSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { execFileSync } from "node:child_process";
import { inflateRawSync, deflateRawSync } from "node:zlib";
import { pathToFileURL } from "node:url";
import { parseArgs } from "node:util";

const { values: options, positionals } = parseArgs({ options: { full: { type: "string" } }, allowPositionals: true });
const [packageDir, native, roundsText = "7", ...otherDirs] = positionals;
const { open, crc32 } = await import(pathToFileURL(join(packageDir, "index.js")).href);
const packages = [{ label: "package", open }];
for (const [i, dir] of otherDirs.entries()) {
    packages.push({ label: `other${i + 1}`, open: (await import(pathToFileURL(join(dir, "index.js")).href)).open });
}
const corpusDir = new URL("../tests/corpus/", import.meta.url).pathname;
process.env.ZEX_CORPUS ??= corpusDir;
const { makeZip, storedMembers } = await import(new URL("./test/helpers.mjs", import.meta.url).href);
const rounds = Number(roundsText);
const work = mkdtempSync(join(tmpdir(), "zex-bench-"));

// The corpus archives that hold the most output of each method.
// Shrink's real members are small: 80 copies of one archive's, as they are stored.
const shrunk = storedMembers(readFileSync(join(corpusDir, "sharpcompress__Zip.shrink.zip"))).filter((m) => m.method === 1);
const copies = [];
for (let i = 0; i < 80; i++) {
    for (const m of shrunk) copies.push({ name: `${i}/${Buffer.from(m.name)}`, method: 1, compressed: m.compressed, crc32: m.crc32, size: m.size });
}
writeFileSync(join(work, "shrunk.zip"), makeZip(copies));
const sets = [
    ["Shrunk", join(work, "shrunk.zip")],
    ["Reduced", "defacto2-server__PKZ80B1.ZIP"],
    ["Imploded", "defacto2-server__PKZ110.ZIP"],
];
// Deflate: the Imploded archive's content, deflated.
const imploded = await open(readFileSync(join(corpusDir, "defacto2-server__PKZ110.ZIP")));
const content = [];
for (const e of imploded.entries) if (e.supported && e.size > 0) content.push({ name: e.name, data: await e.bytes() });
const deflateZip = makeZip(content.map((c) => ({ name: c.name, data: c.data, method: 8 })));
writeFileSync(join(work, "deflated.zip"), deflateZip);
sets.push(["Deflated", join(work, "deflated.zip")]);

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const now = () => Number(process.hrtime.bigint()) / 1e9;

async function wasmSeconds(open, bytes, whole) {
    const start = now();
    const archive = await open(bytes);
    let total = 0;
    for (const entry of archive.entries) {
        if (!entry.supported) continue;
        if (whole) {
            total += (await entry.bytes()).length;
            continue;
        }
        const reader = entry.stream().getReader();
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            total += value.length;
        }
    }
    archive.close();
    return { seconds: now() - start, total };
}

function nativeSeconds(path, program = native) {
    const out = execFileSync(program, [path, "1"], { encoding: "utf8" });
    const m = out.match(/: (\d+) bytes in ([\d.]+) ms/);
    return { seconds: Number(m[2]) / 1000, total: Number(m[1]) };
}

// The Deflate members' raw data, for node's zlib and DecompressionStream.
const raws = content.map((c) => ({ raw: deflateRawSync(c.data), crc: crc32(c.data) }));
function nodeZlibSeconds() {
    const start = now();
    for (const { raw, crc } of raws) if (crc32(inflateRawSync(raw)) !== crc) throw new Error("CRC-32");
    return now() - start;
}
async function decompressionStreamSeconds() {
    const start = now();
    for (const { raw, crc } of raws) {
        const reader = new Blob([raw]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
        let c = 0;
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            c = crc32(value, c);
        }
        if (c !== crc) throw new Error("CRC-32");
    }
    return now() - start;
}

const times = new Map();
// Round 0 is a warm-up whose times are dropped: V8 compiles the module and the package's
// JavaScript in tiers, and the figures are for the optimised code a long-running user gets.
let warm = false;
const add = (key, s) => warm && times.set(key, [...(times.get(key) ?? []), s]);
const files = sets.map(([method, file]) => [method, file.includes("/") ? file : join(corpusDir, file)]);
const totals = {};
const ways = [["stream", false], ["bytes", true]];
for (let round = 0; round <= rounds; round++) {
    warm = round > 0;
    for (const [method, path] of files) {
        const bytes = readFileSync(path);
        const n = nativeSeconds(path);
        add(`${method} native`, n.seconds);
        totals[method] = n.total;
        if (options.full) {
            const f = nativeSeconds(path, options.full);
            if (f.total !== n.total) throw new Error(`${method}: ${f.total} bytes in --full, ${n.total} native`);
            add(`${method} full`, f.seconds);
        }
        for (const p of packages) {
            for (const [way, whole] of ways) {
                const w = await wasmSeconds(p.open, bytes, whole);
                if (w.total !== n.total) throw new Error(`${method}: ${w.total} bytes in ${p.label} ${way}, ${n.total} native`);
                add(`${method} ${p.label} ${way}`, w.seconds);
            }
        }
    }
    add("Deflated node zlib", nodeZlibSeconds());
    add("Deflated DecompressionStream", await decompressionStreamSeconds());
}
for (const [i, dir] of otherDirs.entries()) console.log(`other${i + 1}: ${dir}`);
const columns = [...(options.full ? ["full"] : []), ...packages.flatMap((p) => ways.map(([way]) => `${p.label} ${way}`))];
console.log(`native = ${native} (the baseline)${options.full ? `, full = ${options.full}` : ""}`);
console.log(`x/native (MB/s)        native ${columns.map((c) => c.padStart(22)).join("")}`);
for (const [method] of files) {
    const mb = totals[method] / 1e6;
    const n = median(times.get(`${method} native`));
    const cells = columns.map((c) => {
        const w = median(times.get(`${method} ${c}`));
        return `${(n / w).toFixed(2)} (${(mb / w).toFixed(0)})`.padStart(22);
    });
    console.log(`${method.padEnd(10)} ${mb.toFixed(1).padStart(5)} MB ${(mb / n).toFixed(0).padStart(10)} ${cells.join("")}`);
}
const mb = totals.Deflated / 1e6;
const zl = median(times.get("Deflated node zlib"));
const ds = median(times.get("Deflated DecompressionStream"));
console.log(`Deflate in node: node's zlib ${(mb / zl).toFixed(0)} MB/s, DecompressionStream ${(mb / ds).toFixed(0)} MB/s (${(zl / ds).toFixed(2)} of node's zlib)`);
for (const c of columns.filter((c) => c !== "full")) console.log(`  ${c}: ${(zl / median(times.get(`Deflated ${c}`))).toFixed(2)} of node's zlib`);
