// SPDX-License-Identifier: MIT
// The npm package's decode speed in headless Chromium against the native library's, on the same
// members as bench-ratios.mjs and against the same baseline, in one run: in a page served from
// 127.0.0.1, each member decoded through entry.stream() at 64 KB reads and whole through
// entry.bytes(); the page's own path (the archive chosen in its file input, listed and tested in
// its Web Worker, timed from the input's change to "All members tested OK"); and Deflate also
// through the browser's DecompressionStream, with the package's CRC-32 over its output, the
// platform's own inflater. Chromium is driven over its DevTools protocol (node's WebSocket), as
// the page's tests drive it. Rounds alternate with bench-native's, and each figure is a median;
// the first round warms up and is not counted.
//   node web/bench-browser.mjs [--full BENCH_NATIVE_FULL] [--json FILE]
//       [--page PAGE_DIR] [--chromium PATH] PACKAGE_DIR BENCH_NATIVE [ROUNDS [OTHER_PACKAGE_DIR...]]
// The arguments are bench-ratios.mjs's. PAGE_DIR is the built page (by default the folder page/
// beside PACKAGE_DIR, as the build leaves it); without one the page's path is not timed. PATH is
// Chromium's program (by default $CHROMIUM, else /usr/bin/chromium).
import { readFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { join, dirname, extname, resolve } from "node:path";
import { tmpdir } from "node:os";
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { benchArguments, packageList, benchSets, nativeSeconds, Times, ratioTable, writeJson } from "./bench-common.mjs";

// node before 22 has WebSocket only behind a flag: the script runs itself again with it.
if (typeof WebSocket !== "function") {
    const again = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings=ExperimentalWarning", ...process.argv.slice(1)], { stdio: "inherit" });
    process.exit(again.status ?? 1);
}
const args = benchArguments({ page: { type: "string" }, chromium: { type: "string" } });
const chromium = args.extra.chromium ?? process.env.CHROMIUM ?? "/usr/bin/chromium";
const packages = packageList(args.packageDir, args.otherDirs).map((p) => ({ ...p, dir: resolve(p.dir) }));
const pageDir = resolve(args.extra.page ?? join(dirname(resolve(args.packageDir)), "page"));
const hasPage = existsSync(join(pageDir, "index.html"));
const { sets, raws } = await benchSets(args.packageDir);

// --- A static server on 127.0.0.1: /bench.html, each package under /pN/, the page under
// /page/, the archives under /archive/I and the Deflate members' raw data under /raw/I.
const benchHtml = `<!doctype html><meta charset="utf-8"><title>zex bench</title><script type="module">
${packages.map((p, i) => `import * as p${i} from "/p${i}/index.js";`).join("\n")}
const packages = { ${packages.map((p, i) => `${JSON.stringify(p.label)}: p${i}`).join(", ")} };
const fetchBytes = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
const archives = await Promise.all(${JSON.stringify(sets.map((_, i) => `/archive/${i}`))}.map(fetchBytes));
const raws = await Promise.all(${JSON.stringify(raws.map((_, i) => `/raw/${i}`))}.map(fetchBytes));
const crcs = ${JSON.stringify(raws.map((r) => r.crc))};
window.decode = async (label, set, whole) => {
    const start = performance.now();
    const archive = await packages[label].open(archives[set]);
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
    return { seconds: (performance.now() - start) / 1000, total };
};
window.decompressionStream = async () => {
    const crc32 = packages.package.crc32;
    const start = performance.now();
    for (let i = 0; i < raws.length; i++) {
        const reader = new Blob([raws[i]]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
        let c = 0;
        for (;;) {
            const { done, value } = await reader.read();
            if (done) break;
            c = crc32(value, c);
        }
        if (c !== crcs[i]) throw new Error("CRC-32 of raw member " + i);
    }
    return (performance.now() - start) / 1000;
};
window.benchReady = true;
</script>`;
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json" };
function staticFile(root, name, response) {
    const path = join(root, name);
    if (name.includes("..") || !existsSync(path)) return response.writeHead(404).end();
    response.writeHead(200, { "content-type": types[extname(name)] ?? "application/octet-stream" });
    response.end(readFileSync(path));
}
const server = createServer((request, response) => {
    const path = new URL(request.url, "http://x").pathname;
    let m;
    if (path === "/bench.html") response.writeHead(200, { "content-type": "text/html" }).end(benchHtml);
    else if ((m = /^\/p(\d+)\/(.+)$/.exec(path)) && packages[m[1]]) staticFile(packages[m[1]].dir, m[2], response);
    else if ((m = /^\/page\/(.*)$/.exec(path)) && hasPage) staticFile(pageDir, m[1] || "index.html", response);
    else if ((m = /^\/archive\/(\d+)$/.exec(path)) && sets[m[1]]) response.writeHead(200).end(readFileSync(sets[m[1]].path));
    else if ((m = /^\/raw\/(\d+)$/.exec(path)) && raws[m[1]]) response.writeHead(200).end(raws[m[1]].raw);
    else response.writeHead(404).end();
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const origin = `http://127.0.0.1:${server.address().port}`;

// --- Chromium and a DevTools protocol session per tab.
const profile = mkdtempSync(join(tmpdir(), "zex-bench-chromium-"));
const browser = spawn(chromium, [
    "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--disable-renderer-backgrounding",
    "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
    `--user-data-dir=${profile}`, "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1", "about:blank",
], { stdio: "ignore" });
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const portFile = join(profile, "DevToolsActivePort");
for (let i = 0; !existsSync(portFile) || readFileSync(portFile, "utf8").split("\n").length < 2; i++) {
    if (i > 300) throw new Error(`${chromium} did not start`);
    await sleep(100);
}
const [port, socketPath] = readFileSync(portFile, "utf8").split("\n");
const socket = new WebSocket(`ws://127.0.0.1:${port}${socketPath}`);
await new Promise((done, failed) => {
    socket.onopen = done;
    socket.onerror = failed;
});
let nextId = 1;
const calls = new Map();
const loads = [];
socket.onmessage = ({ data }) => {
    const message = JSON.parse(data);
    if (message.id !== undefined) {
        const call = calls.get(message.id);
        calls.delete(message.id);
        if (message.error) call.failed(new Error(`${call.method}: ${message.error.message}`));
        else call.done(message.result);
    } else if (message.method === "Page.loadEventFired") {
        for (const load of loads.splice(0)) if (load.session === message.sessionId) load.done();
    }
};
function send(method, params = {}, sessionId = undefined) {
    const id = nextId++;
    socket.send(JSON.stringify({ id, method, params, sessionId }));
    return new Promise((done, failed) => calls.set(id, { done, failed, method }));
}
async function tab(url) {
    const { targetId } = await send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
    await send("Page.enable", {}, sessionId);
    await send("Runtime.enable", {}, sessionId);
    const loaded = new Promise((done) => loads.push({ session: sessionId, done }));
    await send("Page.navigate", { url }, sessionId);
    await loaded;
    return sessionId;
}
async function evaluate(session, expression) {
    const { result, exceptionDetails } = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true }, session);
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
}
async function until(session, expression, what) {
    for (let i = 0; !(await evaluate(session, expression)); i++) {
        if (i > 1200) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
    }
}

let failure = null;
const times = new Times();
const totals = {};
let version = "";
try {
    version = (await send("Browser.getVersion")).product;
    const bench = await tab(`${origin}/bench.html`);
    await until(bench, "window.benchReady === true", "the bench page");
    const page = hasPage ? await tab(`${origin}/page/index.html`) : null;
    if (page !== null) await until(page, "typeof ZEX_WORKER_SOURCE === 'string' && document.readyState === 'complete'", "the page");
    const fileInput = async () => {
        const { root } = await send("DOM.getDocument", { depth: 0 }, page);
        return (await send("DOM.querySelector", { nodeId: root.nodeId, selector: "#file-input" }, page)).nodeId;
    };
    // The page's path: the time from the file input's change to the end of the test, taken in
    // the page, which is listed and tested as a user's choice is.
    const pageSeconds = async (path) => {
        await evaluate(page, `document.getElementById('progress-text').textContent = '';
            window.benchTimes = new Promise((done) => {
                let start = 0;
                document.addEventListener('change', () => { start = performance.now(); }, { capture: true, once: true });
                const text = document.getElementById('progress-text');
                const seen = new MutationObserver(() => {
                    if (/tested OK|failed/.test(text.textContent)) {
                        seen.disconnect();
                        done({ seconds: (performance.now() - start) / 1000, text: text.textContent });
                    }
                });
                seen.observe(text, { childList: true, characterData: true, subtree: true });
            }); true`);
        await send("DOM.enable", {}, page);
        await send("DOM.setFileInputFiles", { nodeId: await fileInput(), files: [path] }, page);
        const result = await evaluate(page, "window.benchTimes");
        if (!/tested OK/.test(result.text)) throw new Error(`the page: ${path}: ${result.text}`);
        return result.seconds;
    };
    for (let round = 0; round <= args.rounds; round++) {
        times.warm = round > 0;
        for (const [set, { method, path }] of sets.entries()) {
            const n = nativeSeconds(args.native, path);
            times.add(`${method} native`, n.seconds);
            totals[method] = n.total;
            if (args.full) times.add(`${method} full`, nativeSeconds(args.full, path).seconds);
            for (const p of packages) {
                for (const [way, whole] of [["stream", false], ["bytes", true]]) {
                    const w = await evaluate(bench, `decode(${JSON.stringify(p.label)}, ${set}, ${whole})`);
                    if (w.total !== n.total) throw new Error(`${method}: ${w.total} bytes in ${p.label} ${way}, ${n.total} native`);
                    times.add(`${method} ${p.label} ${way}`, w.seconds);
                }
            }
            if (page !== null) times.add(`${method} page`, await pageSeconds(path));
        }
        times.add("Deflated DecompressionStream", await evaluate(bench, "decompressionStream()"));
    }
} catch (error) {
    failure = error;
} finally {
    // Chromium is asked to close, so that it has finished with its profile before it is removed.
    const exited = new Promise((done) => (browser.exitCode !== null ? done() : browser.once("exit", done)));
    await Promise.race([send("Browser.close").catch(() => {}), sleep(5000)]);
    const killer = setTimeout(() => browser.kill(), 5000);
    await exited;
    clearTimeout(killer);
    socket.close();
    server.close();
    try {
        rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (error) {
        console.error(`bench-browser: ${profile} is left behind (${error.code})`);
    }
}
if (failure !== null) throw failure;

console.log(version);
for (const p of packages.slice(1)) console.log(`${p.label}: ${p.dir}`);
const columns = [
    ...(args.full ? ["full"] : []),
    ...packages.flatMap((p) => [`${p.label} stream`, `${p.label} bytes`]),
    ...(hasPage ? ["page"] : []),
];
const rows = ratioTable(times, sets, totals, columns, `${args.native}${args.full ? `, full = ${args.full}` : ""}`);
if (hasPage) console.log(`page: ${pageDir}, the archive chosen in the page, listed and tested in its worker`);
else console.log(`the page's path is not timed (no page in ${pageDir})`);
const mb = totals.Deflated / 1e6;
const ds = times.median("Deflated DecompressionStream");
console.log(`Deflate in Chromium: DecompressionStream ${(mb / ds).toFixed(0)} MB/s`);
const deflate = { decompression_stream_mbps: mb / ds, of_decompression_stream: {} };
for (const c of columns.filter((c) => c !== "full")) {
    deflate.of_decompression_stream[c] = ds / times.median(`Deflated ${c}`);
    console.log(`  ${c}: ${deflate.of_decompression_stream[c].toFixed(2)} of DecompressionStream`);
}
writeJson(args.json, {
    client: "chromium",
    version,
    rounds: args.rounds,
    packages: Object.fromEntries(packages.map((p) => [p.label, p.dir])),
    page: hasPage ? pageDir : null,
    rows,
    deflate,
});
