// SPDX-License-Identifier: MIT
// The page in a real browser: headless Chromium driven through its DevTools protocol (node's own
// WebSocket), the page served from 127.0.0.1 by a small static server here, and also opened from
// file://. Every corpus archive is picked through the file input as a user picks it; the table
// is checked against the manifest, members are saved (by mouse and by keyboard) and viewed, all
// members are saved as a zip, and damaged archives show their error. The screenshot is kept in
// ZEX_ARTIFACTS (page.png).
//
// Run with: node --experimental-websocket --test page.test.mjs, with ZEX_PAGE (the built page
// folder), ZEX_CORPUS and ZEX_ARTIFACTS set, and the package "zex" installed beside it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname } from "node:path";
import { pathToFileURL } from "node:url";
import { open, decodeDosText } from "zex";
import { corpus, sha256, makeZip, libraryNames } from "../test/helpers.mjs";

const pageDir = process.env.ZEX_PAGE;
const artifacts = process.env.ZEX_ARTIFACTS;
const chromium = process.env.CHROMIUM ?? "/usr/bin/chromium";
if (!pageDir || !artifacts) throw new Error("set ZEX_PAGE and ZEX_ARTIFACTS");
mkdirSync(artifacts, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), "zex-page-"));
const downloads = join(scratch, "downloads");
mkdirSync(downloads);

const TIMEOUT = 60000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- A static server for the page, on 127.0.0.1 only.
let server;
let pageUrl;
const requested = [];
function serve() {
    const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
    server = createServer((request, response) => {
        requested.push(request.url);
        const name = new URL(request.url, "http://x").pathname.replace(/^\/+/, "") || "index.html";
        const path = join(pageDir, name);
        if (name.includes("..") || !existsSync(path)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "content-type": types[extname(name)] ?? "application/octet-stream" });
        response.end(readFileSync(path));
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(`http://127.0.0.1:${server.address().port}/index.html`)));
}

// --- Chromium and a DevTools protocol session on one page.
let browser;
let socket;
let nextId = 1;
const calls = new Map();
const listeners = [];
let sessionId;
const pageErrors = [];
// How each download ended ("completed" or "canceled"), by its guid, noted as the event comes. A
// small download can end in the same batch of messages that says it began, before the test has
// heard of its guid, so its end is looked up here rather than awaited as an event.
const downloadsEnded = new Map();

function send(method, params = {}, session = sessionId) {
    const id = nextId++;
    socket.send(JSON.stringify({ id, method, params, sessionId: session }));
    return new Promise((resolve, reject) => calls.set(id, { resolve, reject, method }));
}
function waitEvent(method, predicate = () => true, timeout = TIMEOUT) {
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${method} within ${timeout} ms`)), timeout);
        listeners.push({ method, predicate, resolve: (params) => { clearTimeout(timer); resolve(params); } });
    });
}

async function launch() {
    const profile = join(scratch, "profile");
    browser = spawn(chromium, [
        "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        `--user-data-dir=${profile}`, "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1",
        "--window-size=1200,900", "about:blank",
    ], { stdio: "ignore" });
    const portFile = join(profile, "DevToolsActivePort");
    for (let i = 0; !existsSync(portFile) || readFileSync(portFile, "utf8").split("\n").length < 2; i++) {
        if (i > 300) throw new Error("Chromium did not start");
        await sleep(100);
    }
    const [port, path] = readFileSync(portFile, "utf8").split("\n");
    socket = new WebSocket(`ws://127.0.0.1:${port}${path}`);
    await new Promise((resolve, reject) => {
        socket.onopen = resolve;
        socket.onerror = reject;
    });
    socket.onmessage = ({ data }) => {
        const message = JSON.parse(data);
        if (message.id !== undefined) {
            const call = calls.get(message.id);
            calls.delete(message.id);
            if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
            else call.resolve(message.result);
            return;
        }
        if (message.method === "Runtime.exceptionThrown") pageErrors.push(message.params.exceptionDetails.text);
        if (message.method === "Browser.downloadProgress" && message.params.state !== "inProgress") {
            downloadsEnded.set(message.params.guid, message.params.state);
        }
        for (let i = listeners.length - 1; i >= 0; i--) {
            const l = listeners[i];
            if (l.method === message.method && l.predicate(message.params)) {
                listeners.splice(i, 1);
                l.resolve(message.params);
            }
        }
    };
    await send("Browser.setDownloadBehavior", { behavior: "allowAndName", downloadPath: downloads, eventsEnabled: true }, undefined);
    const { targetId } = await send("Target.createTarget", { url: "about:blank" }, undefined);
    ({ sessionId } = await send("Target.attachToTarget", { targetId, flatten: true }, undefined));
    await send("Page.enable");
    await send("Runtime.enable");
    await send("DOM.enable");
}

async function evaluate(expression) {
    const { result, exceptionDetails } = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (exceptionDetails) throw new Error(`${expression}: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
}
async function until(expression, what, timeout = TIMEOUT) {
    const start = Date.now();
    for (;;) {
        const value = await evaluate(expression);
        if (value) return value;
        if (Date.now() - start > timeout) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
    }
}

async function navigate(url) {
    const loaded = waitEvent("Page.loadEventFired");
    await send("Page.navigate", { url });
    await loaded;
    await until("typeof ZEX_WORKER_SOURCE === 'string' && document.readyState === 'complete'", "the page");
}

// Picks a file through the page's file input, as a user does, and waits until it is listed and
// tested (or refused).
async function pick(path) {
    await evaluate(`document.getElementById('progress-text').textContent = ''; document.getElementById('message').textContent = ''`);
    const { root } = await send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await send("DOM.querySelector", { nodeId: root.nodeId, selector: "#file-input" });
    await send("DOM.setFileInputFiles", { nodeId, files: [path] });
    await until(
        "document.getElementById('message').textContent !== '' || /tested OK|failed/.test(document.getElementById('progress-text').textContent)",
        `the archive ${path}`,
    );
}

function tableRows() {
    return evaluate(`[...document.querySelectorAll('#members tbody tr')].map((tr) =>
        Object.fromEntries([...tr.cells].map((td) => [td.className.split(' ')[0], td.textContent])))`);
}

async function downloadEnd(guid, timeout = TIMEOUT) {
    const start = Date.now();
    while (!downloadsEnded.has(guid)) {
        if (Date.now() - start > timeout) throw new Error(`the download ${guid} did not end within ${timeout} ms`);
        await sleep(20);
    }
    return downloadsEnded.get(guid);
}

// Starts a download by running expression and returns the saved file's name and bytes.
async function download(expression) {
    const begin = waitEvent("Browser.downloadWillBegin");
    await evaluate(expression);
    const { guid, suggestedFilename } = await begin;
    assert.equal(await downloadEnd(guid), "completed");
    return { name: suggestedFilename, bytes: readFileSync(join(downloads, guid)) };
}

// Runs expression, which makes the page save one file, and takes that file from the page itself:
// the blob behind the link that the page clicks is read back, and Chromium's download manager is
// left out. The way through a real download (download()) is proven by a few tests; this serves
// the many saves of the corpus walk, which check the bytes the page saves, not the browser.
async function savedInPage(expression) {
    await evaluate(`(() => {
        window.zexSaves = [];
        if (window.zexSaveHook) return;
        window.zexSaveHook = true;
        const blobs = new Map();
        const createObjectURL = URL.createObjectURL;
        URL.createObjectURL = (blob) => {
            const url = createObjectURL.call(URL, blob);
            blobs.set(url, blob);
            return url;
        };
        const click = HTMLAnchorElement.prototype.click;
        HTMLAnchorElement.prototype.click = function () {
            if (!this.download || !blobs.has(this.href)) return click.call(this);
            const name = this.download;
            window.zexSaves.push(blobs.get(this.href).arrayBuffer().then((buffer) => {
                const bytes = new Uint8Array(buffer);
                let text = "";
                for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
                return { name, base64: btoa(text) };
            }));
        };
    })()`);
    await evaluate(expression);
    await until("window.zexSaves.length > 0", "the save");
    const saves = await evaluate("Promise.all(window.zexSaves)");
    assert.equal(saves.length, 1);
    return { name: saves[0].name, bytes: Buffer.from(saves[0].base64, "base64") };
}

before(async () => {
    pageUrl = await serve();
    await launch();
});
after(async () => {
    if (socket) socket.close();
    if (browser) browser.kill();
    if (server) server.close();
    await sleep(200);
    rmSync(scratch, { recursive: true, force: true });
});

test("every corpus archive: listed, tested, a member viewed and saved", { timeout: 600000 }, async () => {
    await navigate(pageUrl);
    let throughChromium = true;  // the first save is a real download, the others are read back
    // Method names as the library's C interface gives them, so that the page shows what C and
    // Python show.
    const { methods } = await libraryNames();
    for (const { file, bytes, members } of corpus()) {
        await pick(join(process.env.ZEX_CORPUS, file));
        assert.equal(await evaluate("document.getElementById('message').textContent"), "", file);
        const rows = await tableRows();
        assert.equal(rows.length, members.length, file);
        for (const m of members) {
            const row = rows[m.index];
            assert.equal(row.name, decodeDosText(m.rawName, 437), `${file} #${m.index}`);
            assert.equal(Number(row.size.replace(/,/g, "")), m.size, row.name);
            assert.equal(row.crc, m.crc32.toString(16).padStart(8, "0"), row.name);
            assert.match(row.date, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/, row.name);
            assert.equal(row.method, methods[m.method] ?? `method ${m.method}`, row.name);
            assert.match(row.verdict, m.method <= 6 ? /^OK$/ : /^method 7 \(Tokenized\) is not supported$/, row.name);
        }
        // The largest member that is not a directory is saved and compared; the smallest that
        // is not empty is viewed as text.
        const archive = await open(bytes);
        const files = members.filter((m) => m.method <= 6 && !archive.entries[m.index].directory);
        if (files.length > 0) {
            const largest = files.reduce((a, b) => (b.size > a.size ? b : a));
            const click = `document.querySelectorAll('#members tbody tr')[${largest.index}].querySelector('button.save').click()`;
            const saved = throughChromium ? await download(click) : await savedInPage(click);
            throughChromium = false;
            assert.equal(sha256(saved.bytes), largest.sha256, `${file}: saved ${saved.name}`);
        }
        const texts = files.filter((m) => m.size > 0);
        if (texts.length > 0) {
            const smallest = texts.reduce((a, b) => (b.size < a.size ? b : a));
            const entry = archive.entries[smallest.index];
            const expected = decodeDosText(await entry.bytes(), 437);
            await evaluate(`document.querySelectorAll('#members tbody tr')[${smallest.index}].querySelector('button.view').click()`);
            await until(`!document.getElementById('viewer').hidden && document.getElementById('viewer-title').textContent === ${JSON.stringify(entry.name)}`, "the viewer");
            assert.equal(await evaluate("document.getElementById('viewer-text').textContent"), expected, `${file}: viewed`);
        }
        archive.close();
    }
    assert.deepEqual(pageErrors, []);
});

test("save all as a zip of Stored members", async () => {
    await navigate(pageUrl);
    const { file, members } = corpus().find((a) => a.file === "sharpcompress__Zip.reduce4.zip");
    await pick(join(process.env.ZEX_CORPUS, file));
    const saved = await download("document.getElementById('save-zip').click()");
    assert.equal(saved.name, "sharpcompress__Zip.reduce4-stored.zip");
    const zip = await open(saved.bytes);
    assert.equal(zip.entries.length, members.length);
    for (const m of members) {
        assert.equal(zip.entries[m.index].method, 0);
        assert.equal(sha256(await zip.entries[m.index].bytes()), m.sha256);
    }
    zip.close();
});

// The folder picker stands in for a user's choice of folder with the page's own private folder
// (the origin's private file system), which the test then reads back.
async function saveAllToFolder(file) {
    await navigate(pageUrl);
    await evaluate(`(async () => {
        const root = await navigator.storage.getDirectory();
        for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
        window.showDirectoryPicker = async () => root;
    })()`);
    await pick(join(process.env.ZEX_CORPUS, file));
    await evaluate("document.getElementById('message').textContent = ''; document.getElementById('save-folder').click()");
    await until("document.getElementById('message').textContent !== ''", "the folder saved");
    assert.equal(await evaluate("document.getElementById('message').textContent"), "Saved all members.");
    return evaluate(`(async () => {
        const found = [];
        const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
        async function walk(dir, prefix) {
            for await (const [name, handle] of dir.entries()) {
                if (handle.kind === "directory") {
                    found.push([prefix + name + "/", null]);
                    await walk(handle, prefix + name + "/");
                } else {
                    const bytes = await (await handle.getFile()).arrayBuffer();
                    found.push([prefix + name, hex(await crypto.subtle.digest("SHA-256", bytes))]);
                }
            }
        }
        await walk(await navigator.storage.getDirectory(), "");
        return found.sort();
    })()`);
}

test("save all to a folder, where the browser offers one", async () => {
    assert.deepEqual(await saveAllToFolder("libarchive__test_read_format_zip_msdos.zip"), [
        ["abc", sha256(new Uint8Array(0))],
        ["def/", null],
        ["def/foo", sha256(new Uint8Array(0))],
        ["ghi/", null],
        ["jkl/", null],
        ["mno/", null],
    ]);
    const { members } = corpus().find((a) => a.file === "sharpcompress__Zip.reduce4.zip");
    const expected = members.map((m) => [decodeDosText(m.rawName, 437), m.sha256]).sort();
    assert.deepEqual(await saveAllToFolder("sharpcompress__Zip.reduce4.zip"), expected);
});

test("keyboard: tab to a member and save it with Enter", async () => {
    await navigate(pageUrl);
    const { file, members } = corpus().find((a) => a.file === "zip2__shrink.zip");
    await pick(join(process.env.ZEX_CORPUS, file));
    await evaluate("document.activeElement.blur()");
    let reached = false;
    for (let i = 0; i < 20 && !reached; i++) {
        await send("Input.dispatchKeyEvent", { type: "keyDown", key: "Tab", code: "Tab", windowsVirtualKeyCode: 9 });
        await send("Input.dispatchKeyEvent", { type: "keyUp", key: "Tab", code: "Tab", windowsVirtualKeyCode: 9 });
        reached = await evaluate("document.activeElement.matches('button.save')");
    }
    assert.ok(reached, "a member's name is reached with Tab");
    const begin = waitEvent("Browser.downloadWillBegin");
    await send("Input.dispatchKeyEvent", { type: "keyDown", key: "Enter", code: "Enter", windowsVirtualKeyCode: 13, text: "\r" });
    await send("Input.dispatchKeyEvent", { type: "keyUp", key: "Enter", code: "Enter", windowsVirtualKeyCode: 13 });
    const { guid } = await begin;
    assert.equal(await downloadEnd(guid), "completed");
    assert.equal(sha256(readFileSync(join(downloads, guid))), members[0].sha256);
});

test("a large archive shows its progress while the worker tests it", async (t) => {
    // Twenty copies of the corpus's largest Reduce member: 48 MB to decode.
    const { bytes, members } = corpus().find((a) => a.file === "defacto2-server__PKZ80B1.ZIP");
    const m = members.reduce((a, b) => (b.size > a.size ? b : a));
    const source = Buffer.from(bytes);
    const central = source.indexOf(Buffer.from("TEST.EXE"), source.indexOf(Buffer.from([0x50, 0x4b, 1, 2])));
    const local = source.readUInt32LE(central + 42 - 46);
    const start = local + 30 + source.readUInt16LE(local + 26) + source.readUInt16LE(local + 28);
    const compressed = source.subarray(start, start + source.readUInt32LE(local + 18));
    const copies = Array.from({ length: 20 }, (_, i) => ({ name: `COPY${i}.EXE`, method: m.method, compressed, crc32: m.crc32, size: m.size }));
    const path = join(scratch, "LARGE.ZIP");
    writeFileSync(path, makeZip(copies));

    await navigate(pageUrl);
    await evaluate(`window.progressSeen = [];
        new MutationObserver(() => {
            const bar = document.getElementById('progress');
            if (!bar.hidden) window.progressSeen.push([bar.value, bar.max]);
        }).observe(document.getElementById('progress'), { attributes: true });`);
    await pick(path);
    const outcome = await evaluate("document.getElementById('progress-text').textContent");
    const [, bytesDone, seconds] = /^All members tested OK \(([\d,]+) bytes in ([\d.]+) s\)\.$/.exec(outcome) ?? [];
    assert.equal(Number(bytesDone?.replace(/,/g, "")), 20 * m.size, outcome);
    t.diagnostic(`the page tested ${bytesDone} bytes of Reduce in ${seconds} s: ${(20 * m.size / seconds / 1e6).toFixed(0)} MB/s`);
    const seen = await evaluate("window.progressSeen");
    const total = 20 * m.size;
    assert.ok(seen.some(([value, max]) => max === total && value > 0 && value < total), JSON.stringify(seen.slice(0, 5)));
    assert.equal(await evaluate("document.getElementById('progress').hidden"), true);
});

test("an archive dropped on the page", async () => {
    await navigate(pageUrl);
    const { bytes, members } = corpus().find((a) => a.file === "zip2__shrink.zip");
    await evaluate(`(() => {
        const bytes = Uint8Array.from(atob(${JSON.stringify(bytes.toString("base64"))}), (c) => c.charCodeAt(0));
        const data = new DataTransfer();
        data.items.add(new File([bytes], "DROPPED.ZIP"));
        document.getElementById("drop-zone").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    })()`);
    await until("/tested OK/.test(document.getElementById('progress-text').textContent)", "the dropped archive");
    assert.match(await evaluate("document.getElementById('archive-name').textContent"), /^DROPPED\.ZIP: 1 member$/);
    assert.equal((await tableRows())[0].name, decodeDosText(members[0].rawName));
});

test("names in another code page", async () => {
    await navigate(pageUrl);
    await pick(join(process.env.ZEX_CORPUS, "sharpcompress__Zip.implode.zip"));
    assert.equal((await tableRows())[2].name, "ΓÑßΓ.txt");
    await evaluate(`document.getElementById('progress-text').textContent = '';
        const select = document.getElementById('codepage');
        select.value = '866';
        select.dispatchEvent(new Event('change'))`);
    await until("/tested OK/.test(document.getElementById('progress-text').textContent)", "the archive read again");
    assert.equal((await tableRows())[2].name, "тест.txt");
});

test("damaged archives show their error", async () => {
    await navigate(pageUrl);
    const { bytes } = corpus().find((a) => a.file === "zip2__implode.zip");
    const cut = join(scratch, "CUT.ZIP");
    writeFileSync(cut, bytes.subarray(0, bytes.length >> 1));
    await pick(cut);
    assert.match(await evaluate("document.getElementById('message').textContent"), /^CUT\.ZIP: not a readable ZIP archive: /);
    assert.equal(await evaluate("document.getElementById('archive').hidden"), true);

    // A member whose CRC-32 is wrong in both headers: listed, and its verdict says so.
    const damaged = Buffer.from(bytes);
    for (let at = 0; at + 4 <= damaged.length; at++) {
        const sig = damaged.readUInt32LE(at);
        if (sig === 0x04034b50) damaged.writeUInt32LE(damaged.readUInt32LE(at + 14) ^ 0x80, at + 14);
        if (sig === 0x02014b50) damaged.writeUInt32LE(damaged.readUInt32LE(at + 16) ^ 0x80, at + 16);
    }
    const crcFile = join(scratch, "BADCRC.ZIP");
    writeFileSync(crcFile, damaged);
    await pick(crcFile);
    const rows = await tableRows();
    assert.match(rows[0].verdict, /CRC-32/);
    assert.match(await evaluate("document.getElementById('progress-text').textContent"), /1 member failed/);
});

test("a Deflate member through the browser's own DecompressionStream", async () => {
    await navigate(pageUrl);
    const text = new TextEncoder().encode("Deflated in a DOS archive's company.\r\n".repeat(500));
    const path = join(scratch, "MIXED.ZIP");
    writeFileSync(path, makeZip([
        { name: "DEFLATE.TXT", data: text, method: 8 },
        { name: "BROKEN.TXT", data: text, method: 8, crc32: 1 },
    ]));
    await pick(path);
    const rows = await tableRows();
    assert.deepEqual(rows.map((r) => [r.name, r.method, r.verdict]), [
        ["DEFLATE.TXT", "Deflated", "OK"],
        ["BROKEN.TXT", "Deflated", "CRC-32 mismatch"],
    ]);
    const saved = await download("document.querySelector('#members tbody tr button.save').click()");
    assert.equal(sha256(saved.bytes), sha256(text));
});

test("the page can send nothing anywhere", async () => {
    await navigate(pageUrl);
    const outcome = await evaluate("fetch('/leak?fetch').then(() => 'sent', () => 'refused')");
    assert.equal(outcome, "refused");
    await evaluate("navigator.sendBeacon('/leak?beacon', 'x'); new Image().src = 'http://127.0.0.1:1/leak?image'");
    await sleep(500);
    assert.deepEqual(requested.filter((url) => url.startsWith("/leak")), []);
});

test("from file://, and the screenshot", async () => {
    await navigate(pathToFileURL(join(pageDir, "index.html")).href);
    await pick(join(process.env.ZEX_CORPUS, "defacto2-server__PKZ80B1.ZIP"));
    assert.equal(await evaluate("document.getElementById('message').textContent"), "");
    const rows = await tableRows();
    assert.ok(rows.length > 0 && rows.every((r) => r.verdict === "OK"), JSON.stringify(rows.map((r) => r.verdict)));
    // TEST.ANS holds ANSI escapes and CP437 text; saved as UTF-8 with its bytes otherwise kept.
    await evaluate("document.querySelector('#members tbody tr button.view').click()");
    await until("!document.getElementById('viewer').hidden", "the viewer");
    const archive = await open(readFileSync(join(process.env.ZEX_CORPUS, "defacto2-server__PKZ80B1.ZIP")));
    const text = decodeDosText(await archive.entries[0].bytes(), 437);
    archive.close();
    const saved = await download("document.getElementById('viewer-save').click()");
    assert.equal(saved.name, `${rows[0].name}.utf8.txt`);
    assert.equal(saved.bytes.toString("utf8"), text);
    const { data } = await send("Page.captureScreenshot", { format: "png", captureBeyondViewport: true });
    writeFileSync(join(artifacts, "page.png"), Buffer.from(data, "base64"));
    assert.deepEqual(pageErrors, []);
});

test("names that would hide or turn their characters are shown with them visible", async () => {
    await navigate(pageUrl);
    const text = new TextEncoder().encode("Not an invoice.\r\n");
    const names = [
        ["invoice\u202Etxt.exe", "invoice[U+202E]txt.exe"],
        ["zero\u200Bwidth\u2066.txt", "zero[U+200B]width[U+2066].txt"],
        ["bell\u0007.txt", "bell[U+0007].txt"],
        ["next\u0085line.txt", "next[U+0085]line.txt"],
        ["bad\u202Ename.txt", "bad[U+202E]name.txt"],
    ];
    const path = join(scratch, "NAMES.ZIP");
    writeFileSync(path, makeZip(names.map(([name]) => ({ name, data: text, flags: 0x800, crc32: name.startsWith("bad") ? 1 : undefined }))));
    await pick(path);
    const rows = await tableRows();
    assert.deepEqual(rows.map((r) => r.name), names.map(([, shown]) => shown));
    assert.deepEqual(rows.map((r) => r.verdict), ["OK", "OK", "OK", "OK", "CRC-32 mismatch"]);
    assert.deepEqual(await evaluate("[...document.querySelectorAll('#members button.save')].map((b) => b.title)"),
        names.map(([, shown]) => `Save ${shown}`));
    // The viewer's title.
    await evaluate("document.querySelector('#members tbody tr button.view').click()");
    await until("!document.getElementById('viewer').hidden", "the viewer");
    assert.equal(await evaluate("document.getElementById('viewer-title').textContent"), "invoice[U+202E]txt.exe");
    // The saved file's name, and the message that says so.
    const saved = await savedInPage("document.querySelector('#members tbody tr button.save').click()");
    assert.equal(saved.name, "invoice[U+202E]txt.exe");
    assert.deepEqual(new Uint8Array(saved.bytes), text);
    await until("document.getElementById('message').textContent.startsWith('Saved')", "the message");
    assert.equal(await evaluate("document.getElementById('message').textContent"), "Saved invoice[U+202E]txt.exe.");
    // An error message that names a member.
    await evaluate("document.querySelectorAll('#members tbody tr')[4].querySelector('button.save').click()");
    await until("/mismatch/.test(document.getElementById('message').textContent)", "the error");
    assert.equal(await evaluate("document.getElementById('message').textContent"), '"bad[U+202E]name.txt": CRC-32 mismatch');
    // Nothing that the page shows of the archive holds such a character any more.
    const shown = await evaluate(`[...document.querySelectorAll('#archive-name, #members td, #viewer-title, #message, #progress-text')]
        .map((e) => e.textContent).concat([...document.querySelectorAll('[title], [aria-label]')]
        .flatMap((e) => [e.title, e.getAttribute('aria-label') ?? ''])).join('')`);
    assert.doesNotMatch(shown, /[\p{Cc}\p{Cf}]/u);
    assert.deepEqual(pageErrors, []);
});

// An archive of count entries, each a copy of the corpus's most compressible member (TEST.BMP in
// Reduce: 750,054 bytes from 7,168), either each with data of its own or all sharing one.
function bitmapCopies(count, shared) {
    const { bytes } = corpus().find((a) => a.file === "defacto2-server__PKZ80B1.ZIP");
    const source = Buffer.from(bytes);
    const centralAt = source.indexOf(Buffer.from("TEST.BMP"), source.indexOf(Buffer.from([0x50, 0x4b, 1, 2]))) - 46;
    const record = source.subarray(centralAt, centralAt + 46 + 8);
    if (shared) {
        const central = Buffer.concat(Array.from({ length: count }, () => record));
        const end = Buffer.alloc(22);
        end.writeUInt32LE(0x06054b50, 0);
        end.writeUInt16LE(count, 8);
        end.writeUInt16LE(count, 10);
        end.writeUInt32LE(central.length, 12);
        end.writeUInt32LE(source.length, 16);
        return Buffer.concat([source, central, end]);
    }
    const local = record.readUInt32LE(42);
    const start = local + 30 + source.readUInt16LE(local + 26) + source.readUInt16LE(local + 28);
    const compressed = source.subarray(start, start + record.readUInt32LE(20));
    return makeZip(Array.from({ length: count }, (_, i) => ({
        name: `BMP${i}.BMP`, method: record.readUInt16LE(10), compressed, crc32: record.readUInt32LE(16), size: record.readUInt32LE(24),
    })));
}

// Chooses a file through the input without waiting for the outcome.
async function choose(path) {
    const { root } = await send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await send("DOM.querySelector", { nodeId: root.nodeId, selector: "#file-input" });
    await send("DOM.setFileInputFiles", { nodeId, files: [path] });
}

test("a long test can be cancelled, and another archive chosen while one is tested", { timeout: 120000 }, async () => {
    // 1,500 members of 750,054 bytes each: 1.1 GB to decode.
    const path = join(scratch, "BITMAPS.ZIP");
    writeFileSync(path, bitmapCopies(1500, false));
    await navigate(pageUrl);
    await choose(path);
    await until("!document.getElementById('progress').hidden && document.getElementById('progress').value > 0", "the test under way");
    assert.equal(await evaluate("document.getElementById('cancel').hidden"), false);
    // A member saved meanwhile does not disturb the test (the verdicts below stay "OK").
    const { members } = corpus().find((a) => a.file === "defacto2-server__PKZ80B1.ZIP");
    const bitmap = members.find((m) => m.size === 750054);
    const during = await savedInPage("document.querySelectorAll('#members tbody tr')[1498].querySelector('button.save').click()");
    assert.equal(sha256(during.bytes), bitmap.sha256);
    assert.equal(await evaluate("document.getElementById('progress').hidden"), false, "the test still under way");
    const started = Date.now();
    await evaluate("document.getElementById('cancel').click()");
    await until("document.getElementById('message').textContent === 'Cancelled.'", "the cancel", 5000);
    assert.ok(Date.now() - started < 5000);
    assert.equal(await evaluate("document.getElementById('cancel').hidden"), true);
    assert.equal(await evaluate("document.getElementById('progress').hidden"), true);
    const verdicts = (await tableRows()).map((r) => r.verdict);
    assert.equal(verdicts.length, 1500);
    assert.ok(verdicts.includes("not tested") && verdicts.every((v) => v === "OK" || v === "not tested"), [...new Set(verdicts)].join(", "));
    // The members can still be saved after the cancel.
    const saved = await savedInPage("document.querySelectorAll('#members tbody tr')[1499].querySelector('button.save').click()");
    assert.equal(sha256(saved.bytes), bitmap.sha256);

    // Another archive chosen while the first is being tested takes its place at once.
    await choose(path);
    await until("!document.getElementById('progress').hidden && document.getElementById('progress').value > 0", "the test under way");
    await pick(join(process.env.ZEX_CORPUS, "zip2__shrink.zip"));
    assert.equal(await evaluate("document.getElementById('message').textContent"), "");
    assert.match(await evaluate("document.getElementById('archive-name').textContent"), /^zip2__shrink\.zip: 1 member$/);
    assert.deepEqual((await tableRows()).map((r) => r.verdict), ["OK"]);
    assert.deepEqual(pageErrors, []);
});

test("an archive whose 30,000 entries share one member is refused at once, with a verdict of its own", async () => {
    // 22.5 GB asked for from 1.6 MB.
    const path = join(scratch, "SHARED.ZIP");
    writeFileSync(path, bitmapCopies(30000, true));
    const { codes } = await libraryNames();
    const [, text] = Object.values(codes).find(([name]) => name === "ZEX_OVERLAPPING_ENTRIES");
    await navigate(pageUrl);
    const started = Date.now();
    await pick(path);
    assert.equal(await evaluate("document.getElementById('message').textContent"), `SHARED.ZIP: refused, its entries' data overlap: ${text}`);
    assert.equal(await evaluate("document.getElementById('archive').hidden"), true);
    assert.ok(Date.now() - started < 5000, `${Date.now() - started} ms`);
});

test("a test of more than the output limit stops at the limit", { timeout: 120000 }, async () => {
    // 1,500 members of 750,054 bytes each, 1,125,081,000 bytes: the last 69 are past 1 GiB.
    const path = join(scratch, "BITMAPS.ZIP");
    writeFileSync(path, bitmapCopies(1500, false));
    await navigate(pageUrl);
    await pick(path);
    assert.match(await evaluate("document.getElementById('progress-text').textContent"), /^69 members failed /);
    const verdicts = await evaluate("[...document.querySelectorAll('#members td.verdict')].map((td) => td.textContent)");
    assert.deepEqual(verdicts.slice(0, 1431), Array(1431).fill("OK"));
    assert.deepEqual(verdicts.slice(1431), Array(69).fill("the archive's output limit of 1073741824 bytes is reached"));
});
