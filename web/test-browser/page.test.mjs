// SPDX-License-Identifier: MIT
// The page in a real browser: headless Chromium driven through its DevTools protocol (node's own
// WebSocket), the page served from 127.0.0.1 by a small static server here, and also opened from
// file://. Every corpus archive is picked through the file input as a user picks it; the table
// is checked against the manifest, members are saved (by mouse and by keyboard) and viewed, all
// members are saved as a zip (Stored, and Deflated), and damaged archives show their error. The
// viewer is tried kind by kind (DOS text, ANSI art compared by the pixels of its cells, BMP, GIF,
// PCX, hex, an archive inside the archive), on corpus members and on fixtures made here, and so
// are search, filter, sort, the folder tree, the keyboard, salvage mode, passwords and a 100 MB
// member. Screenshots are kept in ZEX_ARTIFACTS: page.png (from file://), and page-W-list.png and
// page-W-viewer.png at 360, 800 and 1280 pixels wide.
//
// Run with: node --experimental-websocket --test page.test.mjs, with ZEX_PAGE (the built page
// folder), ZEX_CORPUS and ZEX_ARTIFACTS set, and the package "zex" installed beside it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname } from "node:path";
import { pathToFileURL } from "node:url";
import { open, decodeDosText } from "zex";
import { corpus, sha256, makeZip, libraryNames, storedMembers, encryptTraditional, crc32, unreadableCentral } from "../test/helpers.mjs";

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

// Views the member in the list's row for entry index, and waits until it is drawn.
async function viewRow(index, name) {
    await evaluate(`document.querySelector('#members tbody tr[data-index="${index}"]').querySelector('button.view').click()`);
    await until(`!document.getElementById('viewer').hidden && document.getElementById('viewer-title').textContent === ${JSON.stringify(name)}
        && !/^Decoding/.test(document.getElementById('viewer-status').textContent)`, `the viewer of ${name}`);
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
            assert.match(row.verdict, m.method <= 6 ? /^OK$/ : /^not supported: this page cannot decode Tokenized$/, row.name);
        }
        // The largest member that is not a directory is saved and compared; the smallest that
        // is not empty is viewed (as DOS text when it is text, else in the viewer its kind gets,
        // which the viewer test below checks kind by kind).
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
            const content = await entry.bytes();
            await viewRow(smallest.index, entry.name);
            const shown = await evaluate(`[...document.querySelectorAll('#viewer-text, #viewer-canvas, #viewer-image, #viewer-hex-area')]
                .filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id)`);
            assert.equal(shown.length, 1, `${file}: one view of ${entry.name}`);
            if (shown[0] === "viewer-text") {
                const eof = content.indexOf(0x1a);
                assert.equal(await evaluate("document.getElementById('viewer-text').textContent"), decodeDosText(eof < 0 ? content : content.subarray(0, eof), 437), `${file}: viewed`);
            } else if (shown[0] === "viewer-hex-area") {
                const first = [...content.subarray(0, 8)].map((b) => b.toString(16).padStart(2, "0")).join(" ");
                assert.ok((await evaluate("document.getElementById('viewer-hex').textContent")).startsWith(`00000000  ${first}`), `${file}: hex of ${entry.name}`);
            }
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

async function press(key, code = key, keyCode = 0, extra = {}) {
    await send("Input.dispatchKeyEvent", { type: "keyDown", key, code, windowsVirtualKeyCode: keyCode, ...extra });
    await send("Input.dispatchKeyEvent", { type: "keyUp", key, code, windowsVirtualKeyCode: keyCode });
}
const TAB = ["Tab", "Tab", 9];
const focusedRow = () => evaluate("document.activeElement.matches('#members tbody tr') ? Number(document.activeElement.dataset.index) : null");

test("keyboard: the list is one Tab stop, arrows move, Enter views, S saves, Escape closes", async () => {
    await navigate(pageUrl);
    const { file, members } = corpus().find((a) => a.file === "sharpcompress__Zip.reduce4.zip");
    await pick(join(process.env.ZEX_CORPUS, file));
    await evaluate("document.activeElement.blur()");
    let reached = null;
    for (let i = 0; i < 40 && reached === null; i++) {
        await press(...TAB);
        reached = await focusedRow();
    }
    assert.equal(reached, 0, "the first member's row is reached with Tab");
    // The next Tab leaves the list: no other row is a Tab stop.
    await press(...TAB);
    assert.equal(await focusedRow(), null);
    await press("Tab", "Tab", 9, { modifiers: 8 });
    assert.equal(await focusedRow(), 0, "Shift+Tab comes back to the same row");
    await press("ArrowDown", "ArrowDown", 40);
    assert.equal(await focusedRow(), 1);
    await press("End", "End", 35);
    assert.equal(await focusedRow(), members.length - 1);
    await press("ArrowUp", "ArrowUp", 38);
    assert.equal(await focusedRow(), members.length - 2);
    // S saves the member of the row.
    const begin = waitEvent("Browser.downloadWillBegin");
    await press("s", "KeyS", 83, { text: "s" });
    const { guid } = await begin;
    assert.equal(await downloadEnd(guid), "completed");
    assert.equal(sha256(readFileSync(join(downloads, guid))), members[members.length - 2].sha256);
    // Enter views it; Escape closes the viewer and gives the focus back to its row.
    await focusRow(members.length - 2);
    await press("Enter", "Enter", 13, { text: "\r" });
    await until("!document.getElementById('viewer').hidden && !/^Decoding/.test(document.getElementById('viewer-status').textContent)", "the viewer");
    await press("Escape", "Escape", 27);
    await until("document.getElementById('viewer').hidden", "the viewer closed");
    assert.equal(await focusedRow(), members.length - 2);
});

async function focusRow(index) {
    await evaluate(`document.querySelector('#members tbody tr[data-index="${index}"]').focus()`);
}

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
        ["BROKEN.TXT", "Deflated", "damaged: the data does not match its CRC-32 check"],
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
    // A DOS text member, saved from the viewer as UTF-8 with its line ends kept.
    const archive = await open(readFileSync(join(process.env.ZEX_CORPUS, "defacto2-server__PKZ80B1.ZIP")));
    const index = archive.entries.findIndex((e) => e.name === "TEST.TXT");
    const text = decodeDosText(await archive.entries[index].bytes(), 437);
    archive.close();
    await viewRow(index, "TEST.TXT");
    const saved = await download("document.getElementById('viewer-save').click()");
    assert.equal(saved.name, "TEST.TXT.utf8.txt");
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
    assert.deepEqual(rows.map((r) => r.verdict), ["OK", "OK", "OK", "OK", "damaged: the data does not match its CRC-32 check"]);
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
    // A member that fails its CRC-32 check is saved all the same, under a name that says so.
    const bad = await savedInPage("document.querySelectorAll('#members tbody tr')[4].querySelector('button.save').click()");
    assert.equal(bad.name, "bad[U+202E]name (CRC-32 mismatch).txt");
    assert.deepEqual(new Uint8Array(bad.bytes), text);
    await until("/mismatch/.test(document.getElementById('message').textContent)", "the message");
    assert.equal(await evaluate("document.getElementById('message').textContent"),
        "Saved bad[U+202E]name.txt as bad[U+202E]name (CRC-32 mismatch).txt: damaged: the data does not match its CRC-32 check.");
    // The summary names the failed member.
    assert.equal(await evaluate("document.getElementById('failures').textContent"), "bad[U+202E]name.txt: damaged: the data does not match its CRC-32 check");
    // Nothing that the page shows of the archive holds such a character any more.
    const shown = await evaluate(`[...document.querySelectorAll('#archive-name, #members td, #viewer-title, #message, #progress-text, #failures, #open-name')]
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
    assert.equal(await evaluate("document.getElementById('notice').textContent"), "zip2__shrink.zip is open in place of BITMAPS.ZIP, whose test was stopped.");
    assert.equal(await evaluate("document.getElementById('open-name').textContent"), "Open: zip2__shrink.zip");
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
    assert.deepEqual(verdicts.slice(1431), Array(69).fill("not tested: the page's limit on decoded bytes was reached"));
});

// --- The viewer.

// The sixteen colours of the VGA text screen, by attribute number.
const VGA = [
    [0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0], [170, 0, 170], [170, 85, 0], [170, 170, 170],
    [85, 85, 85], [85, 85, 255], [85, 255, 85], [85, 255, 255], [255, 85, 85], [255, 85, 255], [255, 255, 85], [255, 255, 255],
];

// The colours of the viewer's canvas at the given points: [[r, g, b], ...].
function canvasPixels(points) {
    return evaluate(`(() => {
        const canvas = document.getElementById('viewer-canvas');
        const context = canvas.getContext('2d');
        return ${JSON.stringify(points)}.map(([x, y]) => [...context.getImageData(x, y, 1, 1).data.slice(0, 3)]);
    })()`);
}
// The colours of cells of the rendered ANSI grid: for each [column, row], the background (a
// corner of the cell) and the middle of the cell.
async function cellPixels(cells) {
    const [w, h] = await evaluate("[Number(document.getElementById('viewer-canvas').dataset.cellWidth), Number(document.getElementById('viewer-canvas').dataset.cellHeight)]");
    const pixels = await canvasPixels(cells.flatMap(([x, y]) => [[x * w + 1, y * h + 1], [x * w + (w >> 1), y * h + (h >> 1)]]));
    return cells.map((_, i) => ({ corner: pixels[2 * i], middle: pixels[2 * i + 1] }));
}

// A SAUCE record for ANSI art of width columns, with iCE colours or not.
function sauce({ title, author, group, width, ice }) {
    const record = Buffer.alloc(128, 0);
    record.write("SAUCE00", 0, "latin1");
    record.write(title.padEnd(35), 7, "latin1");
    record.write(author.padEnd(20), 42, "latin1");
    record.write(group.padEnd(20), 62, "latin1");
    record.write("20270103", 82, "latin1");
    record[94] = 1; // character data
    record[95] = 1; // ANSi
    record.writeUInt16LE(width, 96);
    record.writeUInt16LE(3, 98);
    record[105] = ice ? 1 : 0;
    record.write("IBM VGA", 106, "latin1");
    return Buffer.concat([Buffer.from([0x1a]), record]);
}

test("each kind of member in its own viewer: text, ANSI art, BMP, GIF, PCX and hex, from a real archive", async () => {
    await navigate(pageUrl);
    const { file, bytes } = corpus().find((a) => a.file === "defacto2-server__PKZ110.ZIP");
    await pick(join(process.env.ZEX_CORPUS, file));
    const archive = await open(bytes);
    const byName = (name) => archive.entries.find((e) => e.name === name);
    // What the user sees: the views that are displayed (not only those not marked hidden).
    const shownId = () => evaluate(`[...document.querySelectorAll('#viewer-text, #viewer-canvas, #viewer-image, #viewer-hex-area')]
        .filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id).join()`);

    const txt = byName("TEST.TXT");
    await viewRow(txt.index, txt.name);
    assert.equal(await shownId(), "viewer-text");
    assert.equal(await evaluate("document.getElementById('viewer-text').textContent"), decodeDosText(await txt.bytes(), 437));

    // ANSI art and the art-scene's text kinds are played onto the cell grid.
    for (const name of ["TEST.ANS", "TEST.NFO", "TEST.DIZ", "TEST.ASC"]) {
        const entry = byName(name);
        await viewRow(entry.index, name);
        assert.equal(await shownId(), "viewer-canvas", name);
        assert.equal(await evaluate("document.getElementById('viewer-canvas').dataset.kind"), "ansi", name);
        assert.equal(await evaluate("document.getElementById('viewer-canvas').width"), 80 * 9, name);
    }

    // Images: BMP and GIF drawn by the browser at their own size; PCX decoded by the page.
    for (const name of ["TEST.BMP", "TEST.GIF"]) {
        const entry = byName(name);
        const data = Buffer.from(await entry.bytes());
        const size = name.endsWith("BMP") ? [data.readInt32LE(18), Math.abs(data.readInt32LE(22))] : [data.readUInt16LE(6), data.readUInt16LE(8)];
        await viewRow(entry.index, name);
        assert.equal(await shownId(), "viewer-image", name);
        await until("document.getElementById('viewer-image').complete", `${name} drawn`);
        assert.deepEqual(await evaluate("[document.getElementById('viewer-image').naturalWidth, document.getElementById('viewer-image').naturalHeight]"), size, name);
    }
    const pcx = byName("TEST.PCX");
    const pcxData = Buffer.from(await pcx.bytes());
    await viewRow(pcx.index, "TEST.PCX");
    assert.equal(await shownId(), "viewer-canvas");
    assert.deepEqual(await evaluate("[document.getElementById('viewer-canvas').dataset.kind, document.getElementById('viewer-canvas').width, document.getElementById('viewer-canvas').height]"),
        ["pcx", pcxData.readUInt16LE(8) - pcxData.readUInt16LE(4) + 1, pcxData.readUInt16LE(10) - pcxData.readUInt16LE(6) + 1]);

    // A program: the hex view, offset, bytes and CP437 glyphs, a page at a time.
    const exe = byName("TEST.EXE");
    const exeData = Buffer.from(await exe.bytes());
    await viewRow(exe.index, "TEST.EXE");
    assert.equal(await shownId(), "viewer-hex-area");
    const hex = (await evaluate("document.getElementById('viewer-hex').textContent")).split("\n");
    assert.equal(hex.length, 4096 / 16);
    assert.match(hex[0], new RegExp(`^00000000  ${[...exeData.subarray(0, 8)].map((b) => b.toString(16).padStart(2, "0")).join(" ")}  `));
    assert.ok(hex[0].endsWith("MZ") || hex[0].includes("MZ"), hex[0]);
    assert.equal(await evaluate("document.getElementById('hex-page').textContent"), `Page 1 of ${Math.ceil(exeData.length / 4096).toLocaleString("en-US")}`);
    await evaluate("document.getElementById('hex-next').click()");
    assert.match(await evaluate("document.getElementById('viewer-hex').textContent"), /^00001000  /);
    archive.close();
    assert.deepEqual(pageErrors, []);
});

test("ANSI art made here: colours, bright, iCE colours, blink, cursor moves, SAUCE width and title", async () => {
    await navigate(pageUrl);
    const E = "\x1b[";
    // Row 0: two blue-background spaces, then a bright red full block (0xDB) on blue.
    // Row 1: at column 5 (a cursor move), a yellow-on-magenta "A", then a blinking red background.
    // Row 2 (placed with H): a green block at column 10.
    const art = Buffer.concat([
        Buffer.from(`${E}0;44m  ${E}1;31m`, "latin1"), Buffer.from([0xdb]), Buffer.from(`${E}0m\r\n`, "latin1"),
        Buffer.from(`${E}5C${E}1;33;45mA${E}0;5;41m `, "latin1"),
        Buffer.from(`${E}3;11H${E}0;32m`, "latin1"), Buffer.from([0xdb]), Buffer.from(`${E}0m`, "latin1"),
        // Row 2, column 20: a blinking bright cyan block on black.
        Buffer.from(`${E}3;21H${E}0;1;5;36m`, "latin1"), Buffer.from([0xdb]), Buffer.from(`${E}0m`, "latin1"),
    ]);
    const plain = Buffer.concat([art, sauce({ title: "Blue and red", author: "tester", group: "zex", width: 40, ice: false })]);
    const ice = Buffer.concat([art, sauce({ title: "iCE", author: "tester", group: "zex", width: 40, ice: true })]);
    const path = join(scratch, "ART.ZIP");
    writeFileSync(path, makeZip([{ name: "PLAIN.ANS", data: plain }, { name: "ICE.ANS", data: ice }, { name: "NOSAUCE.TXT", data: art }]));
    await pick(path);

    await viewRow(0, "PLAIN.ANS");
    assert.equal(await evaluate("document.getElementById('viewer-canvas').width / Number(document.getElementById('viewer-canvas').dataset.cellWidth)"), 40, "the SAUCE width");
    assert.equal(await evaluate("document.getElementById('viewer-info').textContent"), "“Blue and red”, by tester of zex, IBM VGA");
    const cells = [[0, 0], [2, 0], [3, 0], [5, 1], [6, 1], [10, 2], [0, 2]];
    const plainPixels = await cellPixels(cells);
    assert.deepEqual(plainPixels[0].corner, VGA[1], "blue background");
    assert.deepEqual(plainPixels[1].corner, VGA[12], "a bright red block fills its cell");
    assert.deepEqual(plainPixels[1].middle, VGA[12]);
    assert.deepEqual(plainPixels[2].corner, VGA[0], "reset to black");
    assert.deepEqual(plainPixels[3].corner, VGA[5], "magenta background after the cursor move");
    assert.deepEqual(plainPixels[4].corner, VGA[4], "blink without iCE: the background stays dark red");
    assert.deepEqual(plainPixels[5].middle, VGA[2], "a green block where H put it");
    assert.deepEqual(plainPixels[6].corner, VGA[0]);
    // The blinking block shows and hides in turn (sampled over more than two periods).
    const seen = new Set();
    for (let i = 0; i < 16 && seen.size < 2; i++) {
        const [{ middle }] = await cellPixels([[20, 2]]);
        seen.add(JSON.stringify(middle));
        await sleep(100);
    }
    assert.deepEqual([...seen].sort(), [JSON.stringify(VGA[0]), JSON.stringify(VGA[11])].sort(), "blink: cyan, then black");
    // The glyph "A" is drawn in yellow somewhere in its cell.
    const [w, h] = [9, 16];
    const glyph = await canvasPixels(Array.from({ length: w * h }, (_, i) => [5 * w + (i % w), h + Math.floor(i / w)]));
    assert.ok(glyph.some((p) => p[0] > 200 && p[1] > 200 && p[2] < 120), "a yellow glyph");

    // With iCE colours the blink bit makes the background bright instead.
    await viewRow(1, "ICE.ANS");
    const icePixels = await cellPixels([[6, 1], [20, 2]]);
    assert.deepEqual(icePixels[0].corner, VGA[12], "iCE: bright red background");
    // ... and nothing blinks: the block stays.
    for (let i = 0; i < 8; i++) {
        assert.deepEqual((await cellPixels([[20, 2]]))[0].middle, VGA[11], "iCE: no blink");
        await sleep(100);
    }
    assert.match(await evaluate("document.getElementById('viewer-status').textContent"), /iCE colours/);

    // ANSI escapes in a .TXT are art too, 80 columns without SAUCE.
    await viewRow(2, "NOSAUCE.TXT");
    assert.equal(await evaluate("document.getElementById('viewer-canvas').dataset.kind"), "ansi");
    assert.equal(await evaluate("document.getElementById('viewer-canvas').width"), 80 * 9);
    assert.deepEqual(pageErrors, []);
});

test("a PCX image made here, 256 colours and 16 colours in planes, decoded to the right pixels", async () => {
    await navigate(pageUrl);
    function pcxHeader(width, height, bits, planes, perLine) {
        const header = Buffer.alloc(128, 0);
        header[0] = 0x0a;
        header[1] = 5;
        header[2] = 1;
        header[3] = bits;
        header.writeUInt16LE(width - 1, 8);
        header.writeUInt16LE(height - 1, 10);
        header[65] = planes;
        header.writeUInt16LE(perLine, 66);
        return header;
    }
    // 4 by 2, 8 bits: row 0 is a run of three 1s (0xC3 0x01) and a 2; row 1 is 0xC0 (escaped as
    // 0xC1 0xC0), 3, 3, 3 (0xC3 0x03). Palette: 1 red, 2 green, 3 blue, 0xC0 grey.
    const palette = Buffer.alloc(769, 0);
    palette[0] = 0x0c;
    palette.set([255, 0, 0], 1 + 3);
    palette.set([0, 255, 0], 1 + 6);
    palette.set([0, 0, 255], 1 + 9);
    palette.set([128, 128, 128], 1 + 3 * 0xc0);
    const vga = Buffer.concat([pcxHeader(4, 2, 8, 1, 4), Buffer.from([0xc3, 0x01, 0x02, 0xc1, 0xc0, 0xc3, 0x03]), palette]);
    // 8 by 1, four planes of 1 bit (EGA), header palette blank: the VGA colours. Pixel x has
    // colour x * 2 + 1: planes 0..3 bits per pixel.
    const colours = Array.from({ length: 8 }, (_, x) => x * 2 + 1);
    const planeBytes = [0, 1, 2, 3].map((p) => colours.reduce((byte, c, x) => byte | (((c >> p) & 1) << (7 - x)), 0));
    const ega = Buffer.concat([pcxHeader(8, 1, 1, 4, 1), Buffer.from(planeBytes.flatMap((b) => (b >= 0xc0 ? [0xc1, b] : [b])))]);
    const path = join(scratch, "PCX.ZIP");
    writeFileSync(path, makeZip([{ name: "VGA.PCX", data: vga }, { name: "EGA.PCX", data: ega }]));
    await pick(path);
    await viewRow(0, "VGA.PCX");
    assert.deepEqual(await evaluate("[document.getElementById('viewer-canvas').width, document.getElementById('viewer-canvas').height]"), [4, 2]);
    assert.deepEqual(await canvasPixels([[0, 0], [2, 0], [3, 0], [0, 1], [1, 1], [3, 1]]),
        [[255, 0, 0], [255, 0, 0], [0, 255, 0], [128, 128, 128], [0, 0, 255], [0, 0, 255]]);
    await viewRow(1, "EGA.PCX");
    assert.deepEqual(await canvasPixels(colours.map((_, x) => [x, 0])), colours.map((c) => VGA[c]));
});

test("finding members: search by name, filter by verdict and method, sort by a column, a folder tree", async () => {
    await navigate(pageUrl);
    const data = new TextEncoder().encode("text\r\n");
    const path = join(scratch, "FIND.ZIP");
    writeFileSync(path, makeZip([
        { name: "DOCS/README.TXT", data },
        { name: "DOCS/OLD/HISTORY.TXT", data: new Uint8Array(600) },
        { name: "BIN/TOOL.EXE", data: new Uint8Array(300) },
        { name: "BROKEN.TXT", data, crc32: 7 },
        { name: "PACKED.TXT", data, method: 8 },
    ]));
    await pick(path);
    const names = async () => (await tableRows()).map((r) => r.name);
    const type = (text) => evaluate(`(() => { const s = document.getElementById('search'); s.value = ${JSON.stringify(text)}; s.dispatchEvent(new Event('input')); })()`);
    const choose = (value) => evaluate(`(() => { const f = document.getElementById('filter'); f.value = ${JSON.stringify(value)}; f.dispatchEvent(new Event('change')); })()`);
    await type("txt");
    assert.deepEqual(await names(), ["DOCS/README.TXT", "DOCS/OLD/HISTORY.TXT", "BROKEN.TXT", "PACKED.TXT"]);
    assert.equal(await evaluate("document.getElementById('shown-count').textContent"), "4 members of 5 shown");
    await type("old/");
    assert.deepEqual(await names(), ["DOCS/OLD/HISTORY.TXT"]);
    await type("");
    await choose("failed");
    assert.deepEqual(await names(), ["BROKEN.TXT"]);
    assert.match((await tableRows())[0].verdict, /^damaged: /);
    await choose("method:Deflated");
    assert.deepEqual(await names(), ["PACKED.TXT"]);
    await choose("");
    // Sort by size, then the other way; by name.
    const sortBy = (key) => evaluate(`document.querySelector('#members th[data-key="${key}"] button').click()`);
    await sortBy("size");
    assert.deepEqual(await names(), ["DOCS/README.TXT", "BROKEN.TXT", "PACKED.TXT", "BIN/TOOL.EXE", "DOCS/OLD/HISTORY.TXT"]);
    assert.equal(await evaluate("document.querySelector('#members th[data-key=\"size\"]').getAttribute('aria-sort')"), "ascending");
    await sortBy("size");
    assert.deepEqual(await names(), ["DOCS/OLD/HISTORY.TXT", "BIN/TOOL.EXE", "DOCS/README.TXT", "BROKEN.TXT", "PACKED.TXT"]);
    await sortBy("name");
    assert.deepEqual(await names(), ["BIN/TOOL.EXE", "BROKEN.TXT", "DOCS/OLD/HISTORY.TXT", "DOCS/README.TXT", "PACKED.TXT"]);
    // The folder tree: DOCS holds two members at any depth, DOCS/OLD one.
    assert.deepEqual(await evaluate("[...document.querySelectorAll('#folders button')].map((b) => b.textContent)"), ["All folders", "BIN/", "DOCS/", "OLD/"]);
    await evaluate("document.querySelector('#folders button[data-folder=\"DOCS\"]').click()");
    assert.deepEqual(await names(), ["DOCS/OLD/HISTORY.TXT", "DOCS/README.TXT"]);
    await evaluate("document.querySelector('#folders button[data-folder=\"DOCS/OLD\"]').click()");
    assert.deepEqual(await names(), ["DOCS/OLD/HISTORY.TXT"]);
    await evaluate("document.querySelector('#folders button[data-folder=\"\"]').click()");
    assert.equal((await names()).length, 5);
    // The failed member is named in the summary, and marked in the list.
    assert.match(await evaluate("document.getElementById('progress-text').textContent"), /^1 member failed /);
    assert.equal(await evaluate("document.getElementById('failures').textContent"), "BROKEN.TXT: damaged: the data does not match its CRC-32 check");
    assert.deepEqual(await evaluate("[...document.querySelectorAll('#members tbody tr.failed')].map((tr) => tr.cells[0].textContent)"), ["BROKEN.TXT"]);
    assert.deepEqual(pageErrors, []);
});

test("an archive inside the archive opens as a view of its own, with a way back", async () => {
    await navigate(pageUrl);
    const inner = makeZip([{ name: "INNER.TXT", data: new TextEncoder().encode("from inside\r\n") }]);
    const path = join(scratch, "OUTER.ZIP");
    writeFileSync(path, makeZip([{ name: "README.TXT", data: new TextEncoder().encode("outer\r\n") }, { name: "NESTED.ZIP", data: inner }]));
    await pick(path);
    await viewRow(1, "NESTED.ZIP");
    assert.equal(await evaluate("document.getElementById('viewer-open').hidden"), false);
    await evaluate("document.getElementById('progress-text').textContent = ''; document.getElementById('viewer-open').click()");
    await until("/tested OK/.test(document.getElementById('progress-text').textContent)", "the inner archive");
    assert.equal(await evaluate("document.getElementById('archive-name').textContent"), "NESTED.ZIP: 1 member");
    assert.equal(await evaluate("document.getElementById('nested-path').textContent"), "Inside OUTER.ZIP");
    assert.equal(await evaluate("document.getElementById('open-name').textContent"), "Open: OUTER.ZIP › NESTED.ZIP");
    assert.deepEqual((await tableRows()).map((r) => [r.name, r.verdict]), [["INNER.TXT", "OK"]]);
    await evaluate("document.getElementById('progress-text').textContent = ''; document.getElementById('back').click()");
    await until("/tested OK/.test(document.getElementById('progress-text').textContent)", "the outer archive again");
    assert.equal(await evaluate("document.getElementById('archive-name').textContent"), "OUTER.ZIP: 2 members");
    assert.equal(await evaluate("document.getElementById('nested').hidden"), true);
});

// A table CRC-32, fast enough for a 100 MB fixture.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});
function fastCrc32(bytes) {
    let c = ~0;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
}

test("a 100 MB member shows its first page in under a second and the page takes input meanwhile", { timeout: 180000 }, async (t) => {
    const size = 100 * 1000 * 1000;
    const data = Buffer.alloc(size);
    for (let i = 0; i < size; i += 4) data.writeUInt32LE(i, i);
    const path = join(scratch, "BIG.ZIP");
    writeFileSync(path, makeZip([{ name: "BIG.BIN", compressed: data, crc32: fastCrc32(data), size }]));
    await navigate(pageUrl);
    await pick(path);
    // The page's own clock: the longest gap between timer ticks while the member is decoded.
    await evaluate(`window.zexGaps = []; window.zexLast = performance.now(); window.zexTicker = setInterval(() => {
        const now = performance.now(); window.zexGaps.push(now - window.zexLast); window.zexLast = now; }, 10)`);
    const started = Date.now();
    await evaluate("document.querySelector('#members tbody tr button.view').click()");
    await until("!document.getElementById('viewer-hex-area').hidden && document.getElementById('viewer-hex').textContent.startsWith('00000000')", "the first page", 5000);
    const firstPage = Date.now() - started;
    assert.ok(firstPage < 1000, `the first page after ${firstPage} ms`);
    assert.match(await evaluate("document.getElementById('viewer-hex').textContent.split('\\n')[1]"), /^00000010  10 00 00 00 14 00 00 00  18 00 00 00 1c 00 00 00 /);
    // Input is taken while it decodes: the search box answers.
    await evaluate("document.getElementById('search').focus()");
    await send("Input.insertText", { text: "BIG" });
    assert.equal(await evaluate("document.getElementById('search').value"), "BIG");
    await until("/^[0-9,]+ bytes$/.test(document.getElementById('viewer-status').textContent)", "the whole member", 120000);
    assert.equal(await evaluate("document.getElementById('viewer-status').textContent"), "100,000,000 bytes");
    await evaluate("clearInterval(window.zexTicker)");
    const longest = await evaluate("Math.max(...window.zexGaps)");
    assert.ok(longest < 250, `the page stood still for ${longest} ms`);
    // The last page is there.
    assert.equal(await evaluate("document.getElementById('hex-page').textContent"), "Page 1 of 24,415");
    await evaluate("document.getElementById('viewer-hex').focus()");
    await press("PageDown", "PageDown", 34);
    assert.match(await evaluate("document.getElementById('viewer-hex').textContent"), /^00001000  00 10 00 00 /);
    assert.equal(await evaluate("document.getElementById('hex-page').textContent"), "Page 2 of 24,415");
    // The viewer's own Cancel ends a decode under way (the list's row stays, the viewer says so).
    await evaluate("document.getElementById('viewer-close').click(); document.querySelector('#members tbody tr button.view').click()");
    await until("!document.getElementById('viewer-hex-area').hidden", "the first page again", 5000);
    const stillDecoding = await evaluate(`(() => {
        const decoding = /^Decoding/.test(document.getElementById('viewer-status').textContent);
        if (decoding) document.getElementById('viewer-cancel').click();
        return decoding;
    })()`);
    if (stillDecoding) {
        await until("document.getElementById('viewer-status').textContent === 'Cancelled.'", "the cancel", 5000);
        assert.equal(await evaluate("document.getElementById('viewer-cancel').hidden"), true);
    } else {
        t.diagnostic("the member was decoded whole before Cancel could be pressed");
    }
});

test("screenshots at 360, 800 and 1280 pixels wide: no sideways scroll, the viewer beside or over the list", async () => {
    await navigate(pageUrl);
    await pick(join(process.env.ZEX_CORPUS, "defacto2-server__PKZ110.ZIP"));
    const index = await evaluate("[...document.querySelectorAll('#members tbody tr')].findIndex((tr) => tr.cells[0].textContent === 'TEST.ANS')");
    for (const width of [360, 800, 1280]) {
        await send("Emulation.setDeviceMetricsOverride", { width, height: 800, deviceScaleFactor: 1, mobile: width < 500 });
        await evaluate("document.getElementById('viewer').hidden || document.getElementById('viewer-close').click()");
        await sleep(100);
        // The width inside the page's own scroll bar (innerWidth counts it in).
        const list = await evaluate("[document.documentElement.scrollWidth, document.documentElement.clientWidth]");
        assert.ok(list[0] <= list[1], `${width} px, the list: ${list[0]} px wide`);
        const fits = await evaluate("[document.getElementById('members').getBoundingClientRect().right, document.getElementById('archive').getBoundingClientRect().right]");
        assert.ok(fits[0] <= fits[1] + 0.5, `${width} px, the table within its section: ${fits}`);
        await evaluate("document.getElementById('finding').scrollIntoView()");
        const { data: listShot } = await send("Page.captureScreenshot", { format: "png" });
        writeFileSync(join(artifacts, `page-${width}-list.png`), Buffer.from(listShot, "base64"));
        await viewRow(index, "TEST.ANS");
        const viewing = await evaluate("[document.documentElement.scrollWidth, document.documentElement.clientWidth]");
        assert.ok(viewing[0] <= viewing[1], `${width} px, the viewer: ${viewing[0]} px wide`);
        const inside = await evaluate("[document.getElementById('viewer').scrollWidth, document.getElementById('viewer').clientWidth]");
        assert.ok(inside[0] <= inside[1], `${width} px, inside the viewer: ${inside[0]} px in ${inside[1]}`);
        // Beside the list where there is room, over it where not.
        const [viewerLeft, listRight] = await evaluate("[document.getElementById('viewer').getBoundingClientRect().left, document.getElementById('archive').getBoundingClientRect().right]");
        const tableRight = await evaluate("document.getElementById('members').getBoundingClientRect().right");
        if (width >= 1000) assert.ok(viewerLeft >= listRight && viewerLeft >= tableRight, `${width} px: beside (${tableRight}, ${listRight}, ${viewerLeft})`);
        else assert.equal(await evaluate("getComputedStyle(document.getElementById('viewer')).position"), "fixed");
        const { data } = await send("Page.captureScreenshot", { format: "png" });
        writeFileSync(join(artifacts, `page-${width}-viewer.png`), Buffer.from(data, "base64"));
    }
    await send("Emulation.clearDeviceMetricsOverride");
    assert.deepEqual(pageErrors, []);
});

test("a damaged archive opens in salvage mode: what is recovered, what is partial, and the partial part saved", async () => {
    await navigate(pageUrl);
    const { bytes, members } = corpus().find((a) => a.file === "defacto2-server__PKZ110.ZIP");
    const stored = storedMembers(bytes);
    const big = members.reduce((a, b) => (b.size > a.size ? b : a));
    const cutAt = stored[big.index].headerOffset + 30 + (stored[big.index].compressed.length >> 1);
    const path = join(scratch, "CUTHALF.ZIP");
    writeFileSync(path, bytes.subarray(0, cutAt));
    await pick(path);
    assert.match(await evaluate("document.getElementById('message').textContent"), /^CUTHALF\.ZIP: /);
    assert.equal(await evaluate("document.getElementById('recovery').hidden"), false);
    await evaluate("document.getElementById('message').textContent = ''; document.getElementById('progress-text').textContent = ''; document.getElementById('salvage-open').click()");
    await until("/tested OK|failed/.test(document.getElementById('progress-text').textContent)", "the salvaged archive");
    assert.match(await evaluate("document.getElementById('archive-name').textContent"), /^CUTHALF\.ZIP: \d+ members? found in salvage mode \(\d+ recovered, 1 partial/);
    assert.equal(await evaluate("document.getElementById('unreadable-centrals').hidden"), true, "no central header was read out of line");
    const rows = await tableRows();
    const archive = await open(bytes);
    // Every member that lies wholly before the cut is recovered, with its own bytes.
    for (const m of members) {
        const name = decodeDosText(m.rawName, 437);
        if (stored[m.index].dataEnd <= cutAt) assert.equal(rows.find((r) => r.name === name)?.verdict, "OK", name);
    }
    const bigName = decodeDosText(big.rawName, 437);
    const bigRow = rows.find((r) => r.name === bigName);
    assert.match(bigRow.verdict, /^partial: only the first [\d,]+ bytes are good, which can be saved$/);
    const good = Number(/first ([\d,]+) bytes/.exec(bigRow.verdict)[1].replace(/,/g, ""));
    const index = await evaluate(`[...document.querySelectorAll('#members tbody tr')].find((tr) => tr.cells[0].textContent === ${JSON.stringify(bigName)}).dataset.index`);
    const saved = await savedInPage(`document.querySelector('#members tbody tr[data-index="${index}"] button.save').click()`);
    assert.equal(saved.name, bigName.replace(/\.([^.]*)$/, " (partial).$1"));
    const whole = await archive.entries[big.index].bytes();
    assert.equal(sha256(whole), big.sha256);
    assert.equal(saved.bytes.length, good);
    assert.ok(good > 0 && Buffer.compare(saved.bytes, Buffer.from(whole.subarray(0, good))) === 0, "the good part, byte for byte");
    archive.close();
    assert.deepEqual(pageErrors, []);
});

test("salvage counts the central headers that cannot be read in line, in zextra's words", async () => {
    await navigate(pageUrl);
    const { bytes, members } = corpus().find((a) => a.file === "defacto2-server__PKZ110.ZIP");
    const path = join(scratch, "UNREAD.ZIP");
    writeFileSync(path, unreadableCentral(bytes, 1));
    await pick(path);
    assert.equal(await evaluate("document.getElementById('recovery').hidden"), false);
    await evaluate("document.getElementById('message').textContent = ''; document.getElementById('progress-text').textContent = ''; document.getElementById('salvage-open').click()");
    await until("/tested OK|failed/.test(document.getElementById('progress-text').textContent)", "the salvaged archive");
    assert.equal(await evaluate("document.getElementById('unreadable-centrals').hidden"), false);
    assert.equal(await evaluate("document.getElementById('unreadable-centrals').textContent"), "UNREAD.ZIP: 1 central entry unreadable");
    const rows = await tableRows();
    assert.equal(rows.length, members.length - 1);
    assert.ok(!rows.some((r) => r.name === decodeDosText(members[1].rawName, 437)), "the unreadable entry is no member");
    // Opened again as a sound archive, the line goes.
    const soundPath = join(scratch, "SOUND.ZIP");
    writeFileSync(soundPath, bytes);
    await pick(soundPath);
    await until("/tested OK|failed/.test(document.getElementById('progress-text').textContent)", "the sound archive");
    assert.equal(await evaluate("document.getElementById('unreadable-centrals').hidden"), true);
    assert.deepEqual(pageErrors, []);
});

test("encrypted members ask for the password, say when it is wrong, and open with the right one", async () => {
    await navigate(pageUrl);
    const text = new TextEncoder().encode("Only for the sysop.\r\n");
    const crc = crc32(text);
    const path = join(scratch, "SECRET.ZIP");
    writeFileSync(path, makeZip([
        { name: "OPEN.TXT", data: text },
        { name: "SECRET.TXT", compressed: encryptTraditional(text, "sysop", crc >>> 24), crc32: crc, size: text.length, flags: 1 },
    ]));
    await pick(path);
    assert.equal(await evaluate("document.getElementById('password-area').hidden"), false);
    assert.deepEqual((await tableRows()).map((r) => r.verdict), ["OK", "encrypted: give its password above"]);
    const usePassword = async (password) => {
        await evaluate(`document.getElementById('progress-text').textContent = ''; document.getElementById('password').value = ${JSON.stringify(password)};
            document.querySelector('#password-area button').click()`);
        await until("/tested OK|failed/.test(document.getElementById('progress-text').textContent)", "the archive with a password");
    };
    await usePassword("guest");
    assert.deepEqual((await tableRows()).map((r) => r.verdict), ["OK", "encrypted: the password given does not open it"]);
    await usePassword("sysop");
    assert.deepEqual((await tableRows()).map((r) => r.verdict), ["OK", "OK"]);
    await viewRow(1, "SECRET.TXT");
    assert.equal(await evaluate("document.getElementById('viewer-text').textContent"), "Only for the sysop.\r\n");
    assert.deepEqual(pageErrors, []);
});

test("save as a modern zip: members Deflated where that is smaller, read back whole by the package and by Python's zipfile", async () => {
    await navigate(pageUrl);
    const { file, members } = corpus().find((a) => a.file === "sharpcompress__Zip.reduce4.zip");
    await pick(join(process.env.ZEX_CORPUS, file));
    const saved = await download("document.getElementById('save-modern').click()");
    assert.equal(saved.name, "sharpcompress__Zip.reduce4-modern.zip");
    const zip = await open(saved.bytes);
    assert.equal(zip.entries.length, members.length);
    for (const m of members) {
        const entry = zip.entries[m.index];
        assert.ok(entry.method === 8 || entry.method === 0, `${entry.name}: method ${entry.method}`);
        assert.equal(sha256(await entry.bytes()), m.sha256, entry.name);
    }
    // The text member, at least, is smaller Deflated.
    const text = zip.entries.find((e) => e.name === "TECT.TXT");
    assert.equal(text.method, 8);
    assert.ok(text.compressedSize < text.size);
    zip.close();
    const path = join(scratch, "MODERN.ZIP");
    writeFileSync(path, saved.bytes);
    const python = spawnSync("python3", ["-c", "import sys, zipfile, hashlib\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nfor i in z.infolist(): print(i.compress_type, hashlib.sha256(z.read(i)).hexdigest())", path], { encoding: "utf8" });
    if (python.error) return;
    assert.equal(python.status, 0, python.stderr);
    assert.deepEqual(python.stdout.trim().split("\n").map((line) => line.split(" ")[1]), members.map((m) => m.sha256));
});

// The modern zip keeps each member's record as zextra convert keeps it: the stored bytes of its
// name (a CP437 byte in Zip.implode.zip's), flagged UTF-8 only where it was, "version made by"
// whole (Unix hosts in moby-imploded.zip), date and time, attributes, comment, CRC-32 and size,
// and the archive's comment, as Python's zipfile reads them from both archives.
test("save as a modern zip: every member's record kept as zextra convert keeps it", async () => {
    const fields = "import sys, json, zipfile\n" +
        "def record(path, modern):\n" +
        "    with zipfile.ZipFile(path) as z:\n" +
        "        assert not modern or z.testzip() is None\n" +
        "        return [z.comment.hex()] + [[i.orig_filename, list(i.date_time), i.create_system, i.create_version, i.external_attr, i.comment.hex(), i.flag_bits & 0x800, i.CRC, i.file_size] for i in z.infolist()]\n" +
        "print(json.dumps([record(sys.argv[1], False), record(sys.argv[2], True)]))";
    for (const name of ["sharpcompress__Zip.implode.zip", "commons-compress__moby-imploded.zip"]) {
        await navigate(pageUrl);
        const { file, members } = corpus().find((a) => a.file === name);
        await pick(join(process.env.ZEX_CORPUS, file));
        const saved = await download("document.getElementById('save-modern').click()");
        const path = join(scratch, "KEPT.ZIP");
        writeFileSync(path, saved.bytes);
        const python = spawnSync("python3", ["-c", fields, join(process.env.ZEX_CORPUS, file), path], { encoding: "utf8" });
        if (python.error) return;
        assert.equal(python.status, 0, python.stderr);
        const [before, after] = JSON.parse(python.stdout);
        assert.equal(after.length, members.length + 1);
        assert.deepEqual(after, before, name);
    }
});

test("DOS text: 80 columns a line, longer lines wrapped at the 80th, control bytes as their glyphs, ^Z the end", async () => {
    await navigate(pageUrl);
    const data = Buffer.concat([Buffer.from("A".repeat(80) + "\r\n" + "B".repeat(100) + "\r\n", "latin1"), Buffer.from([0x01, 0xdb, 0x09, 0x41, 0x1a]), Buffer.from("after the end", "latin1")]);
    const path = join(scratch, "WIDE.ZIP");
    writeFileSync(path, makeZip([{ name: "WIDE.DOC", data }]));
    for (const width of [1280, 360]) {
        await send("Emulation.setDeviceMetricsOverride", { width, height: 800, deviceScaleFactor: 1, mobile: width < 500 });
        await pick(path);
        await viewRow(0, "WIDE.DOC");
        assert.equal(await evaluate("document.getElementById('viewer-text').textContent"), "A".repeat(80) + "\r\n" + "B".repeat(100) + "\r\n☺█\tA");
        // The line boxes of each line: 1 for 80 columns, 2 for 100.
        const lines = await evaluate(`(() => {
            const text = document.getElementById('viewer-text').firstChild;
            const boxes = (from, to) => { const r = document.createRange(); r.setStart(text, from); r.setEnd(text, to);
                return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size; };
            return [boxes(0, 80), boxes(82, 182)];
        })()`);
        assert.deepEqual(lines, [1, 2], `${width} px`);
    }
    await send("Emulation.clearDeviceMetricsOverride");
});

// One verdict everywhere: the page and the npm package say the same of every member of the same
// bytes, over the corpus and the damaged archives that tests/clients_agree.py makes for every
// client (web/ci-test has it write them into ZEX_VARIANTS, with variants.json naming each one's
// password): cut, a byte flipped, a sector zeroed, Deflate's, overlapping entries, and an
// encrypted archive with no password, the right one and a wrong one typed into the password
// field. The page's verdict is its row's data-verdict (the package's error code, or OK), a refusal
// the message's data-code; the package's is entry.bytes()' error code. For two archives every
// sound member is saved from the page and its bytes compared with the package's.
test("the page and the package give every member the same verdict, over the corpus and damaged archives", { timeout: 300000 }, async () => {
    const folder = process.env.ZEX_VARIANTS;
    assert.ok(folder, "set ZEX_VARIANTS to a folder that tests/clients_agree.py --write-variants made");
    const variants = JSON.parse(readFileSync(join(folder, "variants.json"), "utf8"));
    assert.ok(variants.length > 0, "no damaged archive");
    const archives = [
        ...corpus().map(({ file }) => ({ path: join(process.env.ZEX_CORPUS, file), password: null })),
        ...variants.map(({ file, password }) => ({ path: join(folder, file), password })),
    ];
    const saveAll = new Set(["deflated.zip", "encrypted-password.zip"]);
    await navigate(pageUrl);
    const differ = [];
    let compared = 0;
    let saved = 0;
    for (const { path, password } of archives) {
        const bytes = new Uint8Array(readFileSync(path));
        const shown = path.slice(path.lastIndexOf("/") + 1);
        let archive = null;
        let packageRefusal = null;
        try {
            archive = await open(bytes, password === null ? {} : { password });
        } catch (error) {
            packageRefusal = error.code ?? String(error);
        }
        const expected = [];
        if (archive) {
            for (const entry of archive.entries) {
                let code = "OK";
                let hash = null;
                try {
                    hash = sha256(await entry.bytes());
                } catch (error) {
                    code = error.code ?? String(error);
                }
                expected.push({ name: entry.name, code, hash, directory: entry.directory });
            }
            archive.close();
        }

        await pick(path);
        let pageRefusal = null;
        if (await evaluate("document.getElementById('archive').hidden")) {
            pageRefusal = await evaluate("document.getElementById('message').dataset.code ?? '(no code)'");
        } else if (password !== null) {
            await evaluate(`document.getElementById('progress-text').textContent = ''; document.getElementById('password').value = ${JSON.stringify(password)};
                document.querySelector('#password-area button').click()`);
            await until("/tested OK|failed/.test(document.getElementById('progress-text').textContent)", `${shown} with a password`);
        }
        if (pageRefusal !== null || packageRefusal !== null) {
            compared++;
            if (pageRefusal !== packageRefusal) differ.push([shown, "archive", "", pageRefusal ?? "(opened)", packageRefusal ?? "(opened)"]);
            continue;
        }
        const rows = await evaluate(`[...document.querySelectorAll('#members tbody tr')].map((tr) =>
            ({ index: Number(tr.dataset.index), name: tr.cells[0].textContent, code: tr.dataset.verdict }))`);
        const byIndex = new Map(rows.map((r) => [r.index, r]));
        if (rows.length !== expected.length) differ.push([shown, "count", "", `${rows.length} rows`, `${expected.length} entries`]);
        for (const [index, want] of expected.entries()) {
            compared++;
            const row = byIndex.get(index);
            if (!row || row.name !== want.name || row.code !== want.code) {
                differ.push([shown, index, want.name, row ? `${row.name} ${row.code}` : "(no row)", `${want.name} ${want.code}`]);
                continue;
            }
            if (saveAll.has(shown) && want.code === "OK" && !want.directory) {
                const file = await savedInPage(`document.querySelector('#members tbody tr[data-index="${index}"] button.save').click()`);
                saved++;
                if (sha256(file.bytes) !== want.hash) differ.push([shown, index, want.name, `saved ${sha256(file.bytes).slice(0, 12)}`, `SHA-256 ${want.hash.slice(0, 12)}`]);
            }
        }
    }
    const table = differ.map((d) => d.map(String).join(" | ")).join("\n");
    assert.equal(differ.length, 0, `${differ.length} of ${compared} differ (archive | index | name | page | package):\n${table}`);
    assert.ok(compared > archives.length && saved >= 4, `${compared} members compared, ${saved} saved`);
    assert.deepEqual(pageErrors, []);
});
