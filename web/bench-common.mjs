// SPDX-License-Identifier: MIT
// What bench-ratios.mjs (the package under node) and bench-browser.mjs (the package in headless
// Chromium) share, so that both time the same members against the same native baseline and
// take the same command line:
//   [--full BENCH_NATIVE_FULL] [--json FILE] PACKAGE_DIR BENCH_NATIVE [ROUNDS [OTHER_PACKAGE_DIR...]]
// The members: for each method, an archive of real members from tests/corpus (Shrink's are
// small, so 80 copies of one archive's), and for Deflate the Imploded archive's content deflated
// here. bench-native (web/bench-native.c, linked with the library built without its machine-level
// forms, as WebAssembly has none) times the C library on the package's reader path.
import { readFileSync, writeFileSync, mkdtempSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";
import { execFileSync } from "node:child_process";
import { deflateRawSync } from "node:zlib";
import { pathToFileURL } from "node:url";
import { parseArgs } from "node:util";

export const corpusDir = new URL("../tests/corpus/", import.meta.url).pathname;

/** The command line: { full, json, packageDir, native, rounds, otherDirs, extra } (extra: the
 *  values of the script's own options, given as { name: { type } }). */
export function benchArguments(extraOptions = {}) {
    const { values, positionals } = parseArgs({
        options: { full: { type: "string" }, json: { type: "string" }, ...extraOptions },
        allowPositionals: true,
    });
    const [packageDir, native, roundsText = "7", ...otherDirs] = positionals;
    if (packageDir === undefined || native === undefined || !(Number(roundsText) >= 1)) {
        throw new Error("usage: [--full BENCH_NATIVE_FULL] [--json FILE] PACKAGE_DIR BENCH_NATIVE [ROUNDS [OTHER_PACKAGE_DIR...]]");
    }
    return { full: values.full, json: values.json, packageDir, native, rounds: Number(roundsText), otherDirs, extra: values };
}

/** The package folders timed, as { label, dir }: the package, then other1, other2, ... */
export function packageList(packageDir, otherDirs) {
    return [{ label: "package", dir: packageDir }, ...otherDirs.map((dir, i) => ({ label: `other${i + 1}`, dir }))];
}

/** The members timed: [{ method, path }] of archives written into a scratch folder or taken from
 *  the corpus, and raws, the Deflate members' raw data with their content's CRC-32 (for the
 *  platform's own inflaters), made with the package in packageDir. */
export async function benchSets(packageDir) {
    const { open, crc32 } = await import(pathToFileURL(join(packageDir, "index.js")).href);
    process.env.ZEX_CORPUS ??= corpusDir;
    const { makeZip, storedMembers } = await import(new URL("./test/helpers.mjs", import.meta.url).href);
    const work = mkdtempSync(join(tmpdir(), "zex-bench-"));
    const shrunk = storedMembers(readFileSync(join(corpusDir, "sharpcompress__Zip.shrink.zip"))).filter((m) => m.method === 1);
    const copies = [];
    for (let i = 0; i < 80; i++) {
        for (const m of shrunk) copies.push({ name: `${i}/${Buffer.from(m.name)}`, method: 1, compressed: m.compressed, crc32: m.crc32, size: m.size });
    }
    writeFileSync(join(work, "shrunk.zip"), makeZip(copies));
    const imploded = await open(readFileSync(join(corpusDir, "defacto2-server__PKZ110.ZIP")));
    const content = [];
    for (const e of imploded.entries) if (e.supported && e.size > 0) content.push({ name: e.name, data: await e.bytes() });
    imploded.close();
    writeFileSync(join(work, "deflated.zip"), makeZip(content.map((c) => ({ name: c.name, data: c.data, method: 8 }))));
    const sets = [
        { method: "Shrunk", path: join(work, "shrunk.zip") },
        { method: "Reduced", path: join(corpusDir, "defacto2-server__PKZ80B1.ZIP") },
        { method: "Imploded", path: join(corpusDir, "defacto2-server__PKZ110.ZIP") },
        { method: "Deflated", path: join(work, "deflated.zip") },
    ];
    const raws = content.map((c) => ({ raw: deflateRawSync(c.data), crc: crc32(c.data) }));
    return { work, sets, raws };
}

/** The C library's time on an archive: { seconds, total } (best of one run of bench-native). */
export function nativeSeconds(program, path) {
    const out = execFileSync(program, [path, "1"], { encoding: "utf8" });
    const m = out.match(/: (\d+) bytes in ([\d.]+) ms/);
    return { seconds: Number(m[2]) / 1000, total: Number(m[1]) };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

/** Times by key, each a list of seconds over the rounds; add() keeps a time only once the
 *  warm-up round is over (V8 compiles the module and the package's JavaScript in tiers, and the
 *  figures are for the optimised code that a long-running user gets). */
export class Times {
    constructor() {
        this.times = new Map();
        this.warm = false;
    }
    add(key, seconds) {
        if (this.warm) this.times.set(key, [...(this.times.get(key) ?? []), seconds]);
    }
    median(key) {
        const list = this.times.get(key);
        return list === undefined ? NaN : median(list);
    }
}

/** Prints the table of ratios to the native baseline (and MB/s) and returns its rows for --json:
 *  [{ method, megabytes, native_mbps, columns: { column: { ratio, mbps } } }]. */
export function ratioTable(times, sets, totals, columns, nativeLabel) {
    console.log(`native = ${nativeLabel} (the baseline)`);
    console.log(`x/native (MB/s)        native ${columns.map((c) => c.padStart(22)).join("")}`);
    const rows = [];
    for (const { method } of sets) {
        const mb = totals[method] / 1e6;
        const n = times.median(`${method} native`);
        const row = { method, megabytes: mb, native_mbps: mb / n, columns: {} };
        const cells = columns.map((c) => {
            const w = times.median(`${method} ${c}`);
            row.columns[c] = { ratio: n / w, mbps: mb / w };
            return `${(n / w).toFixed(2)} (${(mb / w).toFixed(0)})`.padStart(22);
        });
        console.log(`${method.padEnd(10)} ${mb.toFixed(1).padStart(5)} MB ${(mb / n).toFixed(0).padStart(10)} ${cells.join("")}`);
        rows.push(row);
    }
    return rows;
}

/** Writes the figures as JSON where --json asked for them. */
export function writeJson(file, figures) {
    if (file !== undefined) writeFileSync(file, JSON.stringify(figures, null, 1) + "\n");
}
