// SPDX-License-Identifier: MIT
// The npm package's decode speed against the native library's, on the same members in one run:
// for each method, an archive of real members (from tests/corpus; Deflate made here from the
// corpus' content), decoded whole through entry.stream() at 64 KB reads under node, and by
// bench-native (the C library on the same reader path); Deflate also through node's own zlib
// (inflateRawSync, with the package's CRC-32 over its output) and through the platform's
// DecompressionStream with the same check. Rounds alternate, and each figure is the median.
// Each member is also read whole through entry.bytes().
//   node web/bench-ratios.mjs [--full BENCH_NATIVE_FULL] [--json FILE] PACKAGE_DIR BENCH_NATIVE [ROUNDS [OTHER_PACKAGE_DIR...]]
// PACKAGE_DIR is the built package (build-wasm/package), BENCH_NATIVE the compiled
// web/bench-native.c linked with a libzex.a built with its machine-level forms off
// (-DZEX_X86_64_V3_FORMS=0): the baseline every ratio is taken to, since WebAssembly has no
// such forms. --full names the same program linked with the ordinary native build, timed in the
// same rounds for its own column. Other packages (an older build, say) are timed in the same
// rounds, each in its own columns, for a before and after in one run. --json writes the figures
// to FILE as well.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { inflateRawSync } from "node:zlib";
import { pathToFileURL } from "node:url";
import { benchArguments, packageList, benchSets, nativeSeconds, Times, ratioTable, writeJson } from "./bench-common.mjs";

const args = benchArguments();
const packages = [];
for (const { label, dir } of packageList(args.packageDir, args.otherDirs)) {
    packages.push({ label, dir, open: (await import(pathToFileURL(join(dir, "index.js")).href)).open });
}
const { crc32 } = await import(pathToFileURL(join(args.packageDir, "index.js")).href);
const { sets, raws } = await benchSets(args.packageDir);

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

// The Deflate members' raw data through node's zlib and DecompressionStream.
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

const times = new Times();
const totals = {};
const ways = [["stream", false], ["bytes", true]];
for (let round = 0; round <= args.rounds; round++) {
    times.warm = round > 0;
    for (const { method, path } of sets) {
        const bytes = readFileSync(path);
        const n = nativeSeconds(args.native, path);
        times.add(`${method} native`, n.seconds);
        totals[method] = n.total;
        if (args.full) {
            const f = nativeSeconds(args.full, path);
            if (f.total !== n.total) throw new Error(`${method}: ${f.total} bytes in --full, ${n.total} native`);
            times.add(`${method} full`, f.seconds);
        }
        for (const p of packages) {
            for (const [way, whole] of ways) {
                const w = await wasmSeconds(p.open, bytes, whole);
                if (w.total !== n.total) throw new Error(`${method}: ${w.total} bytes in ${p.label} ${way}, ${n.total} native`);
                times.add(`${method} ${p.label} ${way}`, w.seconds);
            }
        }
    }
    times.add("Deflated node zlib", nodeZlibSeconds());
    times.add("Deflated DecompressionStream", await decompressionStreamSeconds());
}
for (const p of packages.slice(1)) console.log(`${p.label}: ${p.dir}`);
const columns = [...(args.full ? ["full"] : []), ...packages.flatMap((p) => ways.map(([way]) => `${p.label} ${way}`))];
const rows = ratioTable(times, sets, totals, columns, `${args.native}${args.full ? `, full = ${args.full}` : ""}`);
const mb = totals.Deflated / 1e6;
const zl = times.median("Deflated node zlib");
const ds = times.median("Deflated DecompressionStream");
console.log(`Deflate in node: node's zlib ${(mb / zl).toFixed(0)} MB/s, DecompressionStream ${(mb / ds).toFixed(0)} MB/s (${(zl / ds).toFixed(2)} of node's zlib)`);
const deflate = { node_zlib_mbps: mb / zl, decompression_stream_mbps: mb / ds, of_node_zlib: {} };
for (const c of columns.filter((c) => c !== "full")) {
    deflate.of_node_zlib[c] = zl / times.median(`Deflated ${c}`);
    console.log(`  ${c}: ${deflate.of_node_zlib[c].toFixed(2)} of node's zlib`);
}
writeJson(args.json, {
    client: "node",
    version: process.version,
    rounds: args.rounds,
    packages: Object.fromEntries(packages.map((p) => [p.label, p.dir])),
    rows,
    deflate,
});
