// SPDX-License-Identifier: MIT
// Decode speed of the npm package (libzex in WebAssembly) under node: every member of an archive
// decoded through entry.stream() at 64 KB reads, best of N runs, in output MB per second.
//   node bench-speed.mjs ARCHIVE [RUNS]     (run where the package "zex" is installed)
import { readFileSync } from "node:fs";
import { open } from "zex";

const [path, runs = "10"] = process.argv.slice(2);
const bytes = readFileSync(path);
let best = Infinity;
let total = 0;
for (let run = 0; run < Number(runs); run++) {
    const start = process.hrtime.bigint();
    const archive = await open(bytes);
    total = 0;
    for (const entry of archive.entries) {
        if (!entry.supported) continue;
        const reader = entry.stream().getReader();
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            total += value.length;
        }
    }
    archive.close();
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
}
console.log(`${path}: ${total} bytes in ${(best * 1000).toFixed(1)} ms, ${(total / best / 1e6).toFixed(1)} MB/s (best of ${runs})`);
