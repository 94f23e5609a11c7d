// SPDX-License-Identifier: MIT
// Puts the npm package and the page together from the WebAssembly module and the sources here:
//   node assemble.mjs zex.wasm OUTDIR
// writes OUTDIR/package/ (index.js, index.d.ts, package.json, README.md, LICENSE) and OUTDIR/page/ (the
// static page; its Web Worker's source is embedded in zex-worker.js, so that the page needs no
// fetch and works from file://).
import { readFileSync, writeFileSync, mkdirSync, readdirSync, copyFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [wasmPath, outDir] = process.argv.slice(2);
if (!wasmPath || !outDir) {
    console.error("usage: node assemble.mjs zex.wasm OUTDIR");
    process.exit(2);
}
const source = (name) => readFileSync(join(here, "src", name), "utf8");
const wasm = `const ZEX_WASM_BASE64 = "${readFileSync(wasmPath).toString("base64")}";\n`;
const core = [wasm, source("codepages.js"), source("core.js")].join("\n");

const packageDir = join(outDir, "package");
mkdirSync(packageDir, { recursive: true });
for (const name of readdirSync(join(here, "package"))) copyFileSync(join(here, "package", name), join(packageDir, name));
copyFileSync(join(here, "..", "LICENSE"), join(packageDir, "LICENSE"));
writeFileSync(
    join(packageDir, "index.js"),
    "// zex: ZIP archives of the legacy DOS methods, in JavaScript through WebAssembly. Built from\n" +
        "// the zex sources (web/src/core.js); the module's bytes are embedded below.\n" +
        core +
        "\nexport { open, decodeDosText, crc32, libraryVersion, ZexError };\n",
);

const pageDir = join(outDir, "page");
mkdirSync(pageDir, { recursive: true });
for (const name of readdirSync(join(here, "page"))) copyFileSync(join(here, "page", name), join(pageDir, name));
const worker = [core, source("worker.js")].join("\n");
writeFileSync(
    join(pageDir, "zex-worker.js"),
    "// The Web Worker's source, started from a Blob by page.js (a page opened from file:// may not\n" +
        "// load a worker from a file). Built from web/src/core.js and web/src/worker.js.\n" +
        `var ZEX_WORKER_SOURCE = ${JSON.stringify(worker)};\n`,
);
