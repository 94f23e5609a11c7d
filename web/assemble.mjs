// SPDX-License-Identifier: MIT
// Puts the npm package and the page together from the WebAssembly module and the sources here:
//   node assemble.mjs zex.wasm OUTDIR
//
// The sources are ES modules. OUTDIR/package/ gets them as they are (index.js is the entry),
// with wasm.js, the module's bytes, written beside them, and index.d.ts, package.json,
// README.md and LICENSE. OUTDIR/page/ gets the static page. A page opened from file:// can load
// neither a module script nor a worker from a file, so its two scripts are bundled here: each
// module becomes a function scope of its own, in the order of its imports, that returns what it
// exports, and each import is taken from the scope of the module it names; nothing is shared
// through globals. The scopes are async functions, awaited in turn, since a module may wait at
// its top level (core.js waits for the WebAssembly module). The Web Worker's bundle is embedded
// in zex-worker.js as a string, which page.js starts from a Blob. The module is compiled once by
// the page, not by each worker it starts: zex-worker.js also holds the module's bytes, and the
// worker's bundle, in place of the bytes, waits for the compiled module that the page sends it
// first.
//
// The bundler knows the few forms of import and export these sources use, and refuses others:
//   import { a, b } from "./x.js";      export { a, b } from "./x.js";
//   export function f / export async function f / export class C / export const c
import { readFileSync, writeFileSync, mkdirSync, readdirSync, copyFileSync } from "node:fs";
import { join, dirname, resolve, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const [wasmPath, outDir] = process.argv.slice(2);
if (!wasmPath || !outDir) {
    console.error("usage: node assemble.mjs zex.wasm OUTDIR");
    process.exit(2);
}
const wasmBase64 = readFileSync(wasmPath).toString("base64");
const wasmModule =
    "// SPDX-License-Identifier: MIT\n// The WebAssembly module (libzex and web/src/glue.c), its bytes in base64.\n" +
    `export const ZEX_WASM_BASE64 = "${wasmBase64}";\nexport const ZEX_WASM_MODULE = null;\n`;
// In the page's worker: the compiled module, from the page's first message { zexWasmModule }
// (a WebAssembly.Module, or where one could not be sent, its bytes).
const workerWasmModule = `export const ZEX_WASM_BASE64 = null;
export const ZEX_WASM_MODULE = new Promise((resolve, reject) => {
    addEventListener("message", function given({ data }) {
        if (data === null || typeof data !== "object" || !("zexWasmModule" in data)) return;
        removeEventListener("message", given);
        const module = data.zexWasmModule;
        if (module instanceof WebAssembly.Module) resolve(module);
        else if (module instanceof Uint8Array) resolve(WebAssembly.compile(module));
        else reject(new Error("the page gave the decoder no WebAssembly module"));
    });
});`;
const wasmPathInSources = join(here, "src", "wasm.js");
let wasmSource = wasmModule;
const readSource = (path) => (path === wasmPathInSources ? wasmSource : readFileSync(path, "utf8"));

// The modules that entry needs, itself last, each once: [{ path, names: [local names exported],
// body (the source with its imports and exports resolved into scopes) }].
function bundleOrder(entry) {
    const done = new Map();
    const visit = (path, trail) => {
        if (done.has(path)) return;
        if (trail.includes(path)) throw new Error(`import cycle: ${[...trail, path].join(" -> ")}`);
        const source = readSource(path);
        const exported = [];
        const lines = [];
        const deps = [];
        for (const line of source.split("\n")) {
            const imported = /^(import|export) \{([^}]*)\} from "(\.[^"]+)";$/.exec(line);
            if (imported !== null) {
                const from = resolve(dirname(path), imported[3]);
                deps.push(from);
                const names = imported[2].split(",").map((n) => n.trim()).filter((n) => n !== "");
                lines.push(`const { ${names.join(", ")} } = ${scopeName(from)};`);
                if (imported[1] === "export") exported.push(...names);
                continue;
            }
            const declared = /^export ((?:async )?function|class|const) ([A-Za-z_$][\w$]*)/.exec(line);
            if (declared !== null) {
                exported.push(declared[2]);
                lines.push(line.slice("export ".length));
                continue;
            }
            if (/^\s*(import|export)\b/.test(line)) throw new Error(`${path}: a form the bundler does not know: ${line}`);
            lines.push(line);
        }
        for (const dep of deps) visit(dep, [...trail, path]);
        done.set(path, { path, exported, body: lines.join("\n") });
    };
    visit(entry, []);
    return [...done.values()];
}

function scopeName(path) {
    return "module_" + relative(here, path).replace(/[^\w]/g, "_");
}

function bundle(entry) {
    const parts = bundleOrder(entry).map(
        ({ path, exported, body }) =>
            `// ${relative(here, path)}\nconst ${scopeName(path)} = await (async () => {\n${body}\nreturn { ${exported.join(", ")} };\n})();\n`,
    );
    // A failure while the modules load is thrown again as an error of the script itself, which
    // the page sees (a worker's error event) rather than a rejection nobody waits for.
    return `(async () => {\n"use strict";\n${parts.join("\n")}})().catch((error) => {\n    setTimeout(() => {\n        throw error;\n    });\n});\n`;
}

const packageDir = join(outDir, "package");
mkdirSync(packageDir, { recursive: true });
for (const name of readdirSync(join(here, "package"))) copyFileSync(join(here, "package", name), join(packageDir, name));
copyFileSync(join(here, "..", "LICENSE"), join(packageDir, "LICENSE"));
for (const name of ["index.js", "core.js", "base64.js", "codepages.js", "names.js"]) copyFileSync(join(here, "src", name), join(packageDir, name));
writeFileSync(join(packageDir, "wasm.js"), wasmModule);

const pageDir = join(outDir, "page");
mkdirSync(pageDir, { recursive: true });
for (const name of readdirSync(join(here, "page"))) {
    // The page's scripts are bundled below; only its other files are copied.
    if (!name.endsWith(".js")) copyFileSync(join(here, "page", name), join(pageDir, name));
}
writeFileSync(
    join(pageDir, "page.js"),
    "// SPDX-License-Identifier: MIT\n// The page's script, bundled from web/page/page.js and the modules it imports.\n" +
        bundle(join(here, "page", "page.js")),
);
wasmSource = workerWasmModule;
writeFileSync(
    join(pageDir, "zex-worker.js"),
    "// SPDX-License-Identifier: MIT\n// The Web Worker's source, started from a Blob by page.js (a page opened from file:// may not\n" +
        "// load a worker from a file). Bundled from web/src/worker.js and the modules it imports. And the\n" +
        "// WebAssembly module's bytes, which page.js compiles where it cannot fetch zex.wasm.\n" +
        `var ZEX_WASM_BASE64 = "${wasmBase64}";\n` +
        `var ZEX_WORKER_SOURCE = ${JSON.stringify(bundle(join(here, "src", "worker.js")))};\n`,
);
