// SPDX-License-Identifier: MIT
// The page: opens an archive the user drops or picks, lists its members, tests them, views text
// members and saves members. All decoding happens in a Web Worker (its source is in
// zex-worker.js), so the page stays responsive; this script only talks to it and draws. How a
// member is shown (DOS text, ANSI art, images, hex) is in viewers.js.
import { visibleName } from "../src/names.js";
import { base64Bytes } from "../src/base64.js";
import { viewerKind, dosText, readSauce, sauceCodepage, ansiScreen, cellColours, VGA_PALETTE, glyphs, decodePcx, hexLines, HEX_PAGE_BYTES } from "./viewers.js";

(() => {
    const $ = (id) => document.getElementById(id);
    const workerUrl = URL.createObjectURL(new Blob([ZEX_WORKER_SOURCE], { type: "text/javascript" }));
    // The decoder's WebAssembly module, compiled once from the bytes that zex-worker.js carries,
    // for every worker the page starts (a cancel ends the worker and starts another), and sent
    // to each as its first message. It is not fetched as zex.wasm, which would let the browser
    // keep its compiled code between visits: the page may fetch nothing (connect-src 'none'), so
    // that nothing it reads can be sent anywhere.
    const wasmModule = WebAssembly.compile(base64Bytes(ZEX_WASM_BASE64));
    wasmModule.catch(() => {});
    // Sends a worker the module; one that cannot be sent as it is (a browser that cannot clone a
    // module to a worker) goes as its bytes, and none (no WebAssembly here) as null, which the
    // worker fails to start with, as the page is told.
    function sendModule(to) {
        wasmModule.then(
            (module) => {
                try {
                    to.postMessage({ zexWasmModule: module });
                } catch {
                    to.postMessage({ zexWasmModule: base64Bytes(ZEX_WASM_BASE64) });
                }
            },
            () => to.postMessage({ zexWasmModule: null }),
        );
    }

    // Requests to the worker, answered by id; progress and verdicts arrive on the way. Each
    // thing the user asks for is a run of its own number, which the worker reads through an
    // archive of its own.
    let worker = null;
    let workerReady = null; // resolved when the worker says it takes requests
    let workerIsReady = false; // and whether it has said so
    let workerFile = null; // the file whose bytes the worker holds
    let nextId = 1;
    let nextRun = 1;
    const pending = new Map();
    function request(op, fields = {}, { onProgress, onVerdict, onPreview } = {}, transfer = []) {
        const id = nextId++;
        return new Promise((resolve, reject) => {
            pending.set(id, { resolve, reject, onProgress, onVerdict, onPreview });
            showCancel();
            const to = worker;
            // A ready worker is sent the request at once, not after the task under way (which
            // may go on drawing while the worker works).
            if (workerIsReady) {
                to.postMessage({ id, op, ...fields }, transfer);
                return;
            }
            workerReady.then(
                () => {
                    if (to === worker && pending.has(id)) to.postMessage({ id, op, ...fields }, transfer);
                },
                (error) => {
                    if (pending.has(id)) settle(id).reject(error);
                },
            );
        });
    }
    function settle(id) {
        const call = pending.get(id);
        pending.delete(id);
        showCancel();
        return call;
    }
    function startWorker() {
        worker = new Worker(workerUrl);
        sendModule(worker);
        workerIsReady = false;
        workerFile = null;
        let ready;
        let failed;
        let isReady = false;
        workerReady = new Promise((resolve, reject) => {
            ready = resolve;
            failed = reject;
        });
        workerReady.catch(() => {});
        worker.onmessage = ({ data }) => {
            if (data.ready) {
                isReady = true;
                workerIsReady = true;
                ready();
            }
            const call = pending.get(data.id);
            if (call === undefined) return;
            if (data.progress !== undefined) {
                if (call.onVerdict) for (const verdict of data.verdicts ?? []) call.onVerdict(verdict);
                if (call.onProgress) call.onProgress(data.progress);
            } else if (data.preview !== undefined) {
                if (call.onPreview) call.onPreview(new Uint8Array(data.preview));
            } else {
                settle(data.id);
                if (data.ok) call.resolve(data.result);
                else call.reject(Object.assign(new Error(data.error.message), { code: data.error.code }));
            }
        };
        worker.onerror = (event) => {
            const error = new Error(`The decoder stopped: ${event.message}`);
            showMessage(error.message);
            // A worker that never became ready would fail the same way again: it is not started
            // afresh, and every request fails with its error (the page is never left waiting).
            if (isReady) {
                stopWorker(error);
            } else {
                failed(error);
                for (const call of [...pending.values()]) call.reject(error);
                pending.clear();
                showCancel();
            }
        };
    }
    // Ends the worker and whatever it is doing, at once (a long decode cannot be interrupted
    // from inside, but a worker can always be ended), and starts a fresh one; every request
    // still pending is rejected with reason.
    function stopWorker(reason) {
        worker.terminate();
        const calls = [...pending.values()];
        pending.clear();
        startWorker();
        showCancel();
        for (const call of calls) call.reject(reason);
    }
    // Why a request ended unanswered: the user's Cancel, or another archive chosen meanwhile
    // (which needs no word: the new archive is shown).
    const cancelled = () => Object.assign(new Error("Cancelled."), { cancelled: true });
    const superseded = () => Object.assign(new Error("Cancelled."), { cancelled: true, quiet: true });
    function showFailure(error) {
        if (!error.quiet) showMessage(error.message, error.cancelled === true);
    }

    // The worker holds file, which it reads a piece at a time (after a cancel it is a fresh
    // worker, which is given it again).
    // How the open archive is read: in salvage mode or not, with the password the user gave.
    let openOptions = { salvage: false, password: null };
    async function ensureOpen(file) {
        if (workerFile === file) return null;
        const result = await request("open", { file, codepage: Number($("codepage").value), ...openOptions });
        workerFile = file;
        return result;
    }

    function showCancel() {
        $("cancel").hidden = pending.size === 0;
        $("viewer-cancel").hidden = pending.size === 0;
    }

    let entries = [];
    let archiveName = "";
    let lastFile = null;
    let busy = false;
    // Which opening is the latest: an opening that a later one cancelled draws nothing more.
    let opening = 0;

    // Every message, name and title shown goes through visibleName, so that no character of a
    // member's name can hide itself or turn the text around it.
    function showMessage(text, info = false) {
        $("message").textContent = visibleName(text);
        $("message").className = info ? "info" : "";
        delete $("message").dataset.code;
    }

    function showProgress({ done, total }, label) {
        const bar = $("progress");
        bar.hidden = false;
        bar.max = Math.max(total, 1);
        bar.value = done;
        $("progress-text").textContent = `${label}: ${formatSize(done)} of ${formatSize(total)}`;
    }
    function hideProgress(text = "") {
        $("progress").hidden = true;
        $("progress-text").textContent = visibleName(text);
    }

    // toLocaleString would make a formatter at every call, and a table of thousands of members
    // asks for thousands of numbers.
    const sizeFormat = new Intl.NumberFormat("en-US");
    function formatSize(n) {
        return sizeFormat.format(n);
    }
    function hex32(n) {
        return (n >>> 0).toString(16).padStart(8, "0");
    }
    // The parts of a name as saved: split at '/' and '\\', without empty, "." and ".." parts,
    // each made visible as it is shown.
    function savedParts(name) {
        return name
            .split(/[/\\]/)
            .filter((part) => part !== "" && part !== "." && part !== "..")
            .map(visibleName);
    }
    function baseName(name) {
        const parts = savedParts(name);
        return parts.length > 0 ? parts[parts.length - 1] : "member";
    }

    function saveBytes(bytes, fileName) {
        const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
        const link = document.createElement("a");
        link.href = url;
        link.download = fileName;
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
    }

    function cell(row, text, className) {
        const td = document.createElement("td");
        td.textContent = text;
        if (className) td.className = className;
        row.append(td);
        return td;
    }

    const plural = (n, word) => `${formatSize(n)} ${word}${n === 1 ? "" : "s"}`;

    // A verdict in words a user reads, from the package's code; the package's own message is
    // kept as the cell's title for whoever wants the detail.
    function plainVerdict(code, message, entry) {
        switch (code) {
            case "CRC_MISMATCH": return "damaged: the data does not match its CRC-32 check";
            case "TRUNCATED": return "damaged: the compressed data ends early";
            case "DAMAGED": return "damaged: the compressed data is corrupt";
            case "SIZE_MISMATCH": return "damaged: the data is not the size the archive gives";
            case "LIMIT_REACHED": return "damaged: the data is longer than the archive gives";
            case "READ_ERROR": case "BAD_ARCHIVE": return "damaged: its data cannot be read from the archive";
            case "UNSUPPORTED_METHOD": return `not supported: this page cannot decode ${entry ? entry.methodName : "its method"}`;
            case "ENCRYPTED": return "encrypted: give its password above";
            case "BAD_PASSWORD": return "encrypted: the password given does not open it";
            case "PARTIAL": return `partial: ${message}, which can be saved`;
            case "OUTPUT_LIMIT": return "not tested: the page's limit on decoded bytes was reached";
            case "NO_MEMORY": return "not tested: the browser gave no memory for it";
            default: return message;
        }
    }

    // What the list knows of each entry, by entry index: its row, and its verdict
    // { state: "testing" | "ok" | "bad" | "unsupported" | "untested", code, text, detail }. The
    // code is the package's error code, or OK, TESTING, UNTESTED, PARTIAL, REPAIRED or LOST; the
    // row carries it as data-verdict, a key that stays when the words change.
    let rowsByIndex = [];
    let verdicts = [];
    let sortKey = "index";
    let sortDown = false;
    let folder = "";
    let activeIndex = -1;

    function initialVerdict(entry) {
        if (entry.salvage?.verdict === "lost") return { state: "bad", code: "LOST", text: `lost: ${entry.salvage.reason ?? "nothing of it can be read"}`, detail: "" };
        if (entry.supported) return { state: "testing", code: "TESTING", text: "testing", detail: "" };
        if (entry.encrypted) return { state: "unsupported", code: "ENCRYPTED", text: plainVerdict("ENCRYPTED", "", entry), detail: "the entry is encrypted" };
        return { state: "unsupported", code: "UNSUPPORTED_METHOD", text: plainVerdict("UNSUPPORTED_METHOD", "", entry), detail: `method ${entry.method} (${entry.methodName}) is not supported` };
    }

    function drawTable() {
        rowsByIndex = [];
        verdicts = [];
        activeIndex = -1;
        for (const entry of entries) {
            const row = document.createElement("tr");
            row.dataset.index = entry.index;
            row.tabIndex = -1;
            const nameCell = document.createElement("td");
            nameCell.className = "name";
            const save = document.createElement("button");
            save.type = "button";
            save.className = "save";
            save.tabIndex = -1;
            const shown = visibleName(entry.name);
            save.textContent = shown;
            save.title = entry.directory ? "a directory" : `Save ${shown}`;
            save.disabled = entry.directory;
            save.addEventListener("click", () => saveMember(entry));
            nameCell.append(save);
            row.append(nameCell);
            cell(row, visibleName(entry.methodName), "method wide");
            cell(row, formatSize(entry.size), "size number");
            cell(row, formatSize(entry.compressedSize), "packed number wide");
            cell(row, entry.modified, "date wide");
            cell(row, hex32(entry.crc32), "crc wide");
            cell(row, "", "verdict");
            const viewCell = cell(row, "", "view");
            if (!entry.directory && entry.supported) {
                const view = document.createElement("button");
                view.type = "button";
                view.className = "view";
                view.tabIndex = -1;
                view.textContent = "View";
                view.setAttribute("aria-label", `View ${shown}`);
                view.addEventListener("click", () => viewMember(entry));
                viewCell.append(view);
            }
            row.addEventListener("focus", () => makeActive(entry.index, false));
            rowsByIndex.push(row);
            verdicts.push(null);
            showVerdict(entry.index, initialVerdict(entry));
        }
        drawFolders();
        const methods = [...new Set(entries.map((e) => e.methodName))].sort();
        const filter = $("filter");
        for (const option of [...filter.options]) if (option.value.startsWith("method:")) option.remove();
        for (const name of methods) filter.add(new Option(`method ${visibleName(name)}`, `method:${name}`));
        applyView();
    }

    function showVerdict(index, verdict) {
        verdicts[index] = verdict;
        const td = rowsByIndex[index].cells[6];
        td.textContent = visibleName(verdict.text);
        td.title = visibleName(verdict.detail);
        td.className = `verdict ${verdict.state === "ok" ? "ok" : verdict.state === "bad" ? "bad" : ""}`;
        rowsByIndex[index].dataset.verdict = verdict.code;
        rowsByIndex[index].classList.toggle("failed", verdict.state === "bad");
    }

    function setVerdict({ index, ok, message, code }) {
        const salvage = entries[index].salvage;
        if (ok && salvage?.verdict === "repaired") showVerdict(index, { state: "ok", code: "REPAIRED", text: `OK, repaired: ${salvage.repairs.join(", ")}`, detail: "" });
        else if (ok) showVerdict(index, { state: "ok", code: "OK", text: "OK", detail: "" });
        else if (salvage?.verdict === "partial") showVerdict(index, { state: "bad", code: "PARTIAL", text: plainVerdict("PARTIAL", `only the first ${formatSize(salvage.goodSize)} bytes are good`), detail: message });
        else if (salvage?.verdict === "lost") showVerdict(index, verdicts[index]);
        else showVerdict(index, { state: "bad", code, text: plainVerdict(code, message, entries[index]), detail: message });
    }

    // The folders of the members' paths, as a tree of buttons: choosing one shows only what lies
    // in it (at any depth); "All folders" shows everything again.
    function drawFolders() {
        const nav = $("folders");
        nav.replaceChildren();
        folder = "";
        const folders = new Set();
        for (const entry of entries) {
            const parts = entry.name.split(/[/\\]/);
            const depth = entry.directory ? parts.length : parts.length - 1;
            for (let i = 1; i <= depth; i++) if (parts.slice(0, i).join("/") !== "") folders.add(parts.slice(0, i).join("/"));
        }
        nav.hidden = folders.size === 0;
        if (folders.size === 0) return;
        const list = [""].concat([...folders].sort());
        for (const path of list) {
            const button = document.createElement("button");
            button.type = "button";
            button.className = "folder";
            button.dataset.folder = path;
            const depth = path === "" ? 0 : path.split("/").length;
            button.style.marginLeft = `${depth}rem`;
            button.textContent = path === "" ? "All folders" : `${visibleName(path.split("/").pop())}/`;
            button.setAttribute("aria-pressed", String(path === folder));
            button.addEventListener("click", () => {
                folder = path;
                for (const b of nav.querySelectorAll("button")) b.setAttribute("aria-pressed", String(b.dataset.folder === folder));
                applyView();
            });
            nav.append(button);
        }
    }

    function sortValue(entry, key) {
        if (key === "index") return entry.index;
        if (key === "verdict") return verdicts[entry.index].text;
        if (key === "name" || key === "method") return (key === "name" ? entry.name : entry.methodName).toLowerCase();
        return entry[key];
    }

    // The rows shown, in the order chosen: the search (any part of the name, case ignored), the
    // filter by method or verdict and the folder chosen, sorted by the column chosen (entry order
    // breaks ties, so the order is always the same).
    function applyView() {
        const needle = $("search").value.toLowerCase();
        const filter = $("filter").value;
        const shown = entries.filter((entry) => {
            const name = entry.name.replace(/\\/g, "/");
            if (needle !== "" && !name.toLowerCase().includes(needle)) return false;
            if (folder !== "" && !name.startsWith(`${folder}/`)) return false;
            const state = verdicts[entry.index].state;
            if (filter === "failed" && state !== "bad") return false;
            if (filter === "ok" && state !== "ok") return false;
            if (filter === "unsupported" && state !== "unsupported") return false;
            if (filter.startsWith("method:") && entry.methodName !== filter.slice(7)) return false;
            return true;
        });
        shown.sort((a, b) => {
            const x = sortValue(a, sortKey);
            const y = sortValue(b, sortKey);
            const order = x < y ? -1 : x > y ? 1 : 0;
            return (sortDown ? -order : order) || a.index - b.index;
        });
        $("members").tBodies[0].replaceChildren(...shown.map((entry) => rowsByIndex[entry.index]));
        for (const th of $("members").tHead.rows[0].cells) {
            if (th.dataset.key === undefined) continue;
            th.setAttribute("aria-sort", th.dataset.key === sortKey ? (sortDown ? "descending" : "ascending") : "none");
        }
        $("shown-count").textContent = shown.length === entries.length ? "" : `${plural(shown.length, "member")} of ${formatSize(entries.length)} shown`;
        const still = shown.some((entry) => entry.index === activeIndex);
        makeActive(still ? activeIndex : shown.length > 0 ? shown[0].index : -1, false);
    }

    // The list is one Tab stop: the active row alone is in the tab order, and the arrow keys
    // move the active row among the rows shown.
    function makeActive(index, focus) {
        if (activeIndex >= 0 && rowsByIndex[activeIndex]) {
            rowsByIndex[activeIndex].tabIndex = -1;
            rowsByIndex[activeIndex].classList.remove("active");
        }
        activeIndex = index;
        if (index < 0) return;
        const row = rowsByIndex[index];
        row.tabIndex = 0;
        row.classList.add("active");
        if (focus) {
            row.focus();
            row.scrollIntoView({ block: "nearest" });
        }
    }

    // The archives the user went into, outermost first ({ file, name }), for the way back from
    // an archive opened out of another.
    let trail = [];

    // Opens file, lists it and tests it. A file chosen while another is still being opened or
    // tested (or anything else is running) ends that work first, and the notice says so.
    async function openFile(file, { keepTrail = false, salvage = false, password = null } = {}) {
        const replaced = busy && archiveName !== "" ? archiveName : null;
        if (pending.size > 0) stopWorker(superseded());
        const mine = ++opening;
        busy = true;
        lastFile = file;
        if (!keepTrail) trail = [];
        openOptions = { salvage, password };
        $("recovery").hidden = true;
        showMessage("");
        $("notice").textContent = replaced !== null && replaced !== file.name
            ? visibleName(`${file.name} is open in place of ${replaced}, whose test was stopped.`)
            : replaced !== null ? visibleName(`${file.name} is opened again; the test under way was stopped.`) : "";
        hideProgress();
        $("failures").hidden = true;
        $("failures").replaceChildren();
        closeViewer(false);
        $("archive").hidden = true;
        archiveName = file.name;
        $("open-name").textContent = visibleName(`Open: ${trail.map((t) => `${t.name} › `).join("")}${file.name}`);
        try {
            workerFile = null;
            const result = await ensureOpen(file);
            if (mine !== opening) return;
            // The test is asked for first, so that the worker decodes while the table is drawn;
            // its progress and verdicts are taken once the table is there (after this task).
            const started = performance.now();
            let decoded = 0;
            const failed = [];
            const testing = request("test", { run: nextRun++ }, {
                onProgress: (p) => {
                    decoded = p.done;
                    showProgress(p, "Testing");
                },
                onVerdict: (verdict) => {
                    setVerdict(verdict);
                    if (!verdict.ok) failed.push(verdict.index);
                },
            });
            testing.catch(() => {});
            entries = result.entries;
            $("archive-name").textContent = visibleName(`${file.name}: ${plural(entries.length, "member")}${salvage ? salvageSummary() : ""}`);
            // Central headers that salvage could not read in line are no members (a name read
            // from them could be made of their neighbours' bytes): only their count is told.
            const unreadable = salvage ? result.unreadableCentralEntries ?? 0 : 0;
            $("unreadable-centrals").textContent = unreadable === 0 ? ""
                : visibleName(`${file.name}: ${unreadable} ${unreadable === 1 ? "central entry" : "central entries"} unreadable`);
            $("unreadable-centrals").hidden = unreadable === 0;
            $("password-area").hidden = !entries.some((e) => e.encrypted);
            $("password").value = "";
            $("archive-comment").textContent = result.comment;
            $("archive-comment").hidden = result.comment === "";
            $("nested").hidden = trail.length === 0;
            $("nested-path").textContent = visibleName(`Inside ${trail.map((t) => t.name).join(" › ")}`);
            $("search").value = "";
            $("filter").value = "";
            sortKey = "index";
            sortDown = false;
            drawTable();
            $("archive").hidden = false;
            const { failures } = await testing;
            const took = `${formatSize(decoded)} bytes in ${((performance.now() - started) / 1000).toFixed(2)} s`;
            hideProgress(failures === 0 ? `All members tested OK (${took}).` : `${plural(failures, "member")} failed (${took}):`);
            showFailures(failed);
            applyView();
        } catch (error) {
            if (mine !== opening) return;
            hideProgress();
            if (error.cancelled) {
                untested();
                showMessage("Cancelled.", true);
            } else {
                showMessage(`${file.name}: ${error.message}`);
                // The package's code of the refusal, a key that stays when the words change.
                $("message").dataset.code = error.code ?? "";
                $("open-name").textContent = "";
                // A damaged archive may still hold members that salvage can find.
                $("recovery").hidden = salvage;
            }
        } finally {
            if (mine === opening) busy = false;
        }
    }

    // What salvage found, counted by its verdicts.
    function salvageSummary() {
        const counts = new Map();
        for (const entry of entries) counts.set(entry.salvage.verdict, (counts.get(entry.salvage.verdict) ?? 0) + 1);
        const words = ["recovered", "repaired", "partial", "lost", "unchecked"].filter((w) => counts.has(w)).map((w) => `${formatSize(counts.get(w))} ${w}`);
        return ` found in salvage mode (${words.join(", ")})`;
    }

    // The failed members named under the summary, each with its verdict; a name shows it in
    // the list.
    const FAILURES_NAMED = 50;
    function showFailures(indexes) {
        const list = $("failures");
        list.replaceChildren();
        for (const index of indexes.slice(0, FAILURES_NAMED)) {
            const item = document.createElement("li");
            const link = document.createElement("button");
            link.type = "button";
            link.className = "failed-name";
            link.textContent = visibleName(entries[index].name);
            link.addEventListener("click", () => {
                $("search").value = "";
                $("filter").value = "";
                folder = "";
                applyView();
                makeActive(index, true);
            });
            item.append(link, `: ${verdicts[index].text}`);
            list.append(item);
        }
        if (indexes.length > FAILURES_NAMED) {
            const item = document.createElement("li");
            item.textContent = `and ${plural(indexes.length - FAILURES_NAMED, "more member")} (choose "failed" under Show)`;
            list.append(item);
        }
        list.hidden = indexes.length === 0;
    }

    // The rows that a cancel left without a verdict.
    function untested() {
        for (let i = 0; i < verdicts.length; i++) {
            if (verdicts[i].state === "testing") showVerdict(i, { state: "untested", code: "UNTESTED", text: "not tested", detail: "" });
        }
    }

    // The name a member whose data failed its check is saved under: "NAME (CRC-32 mismatch).EXT",
    // or "NAME (partial).EXT" for the good part that salvage found, so that nobody takes it for
    // the member as it was archived.
    function damagedName(name, failure) {
        const tag = failure.code === "PARTIAL" ? "(partial)" : "(CRC-32 mismatch)";
        const dot = name.lastIndexOf(".");
        return dot > 0 ? `${name.slice(0, dot)} ${tag}${name.slice(dot)}` : `${name} ${tag}`;
    }

    async function saveMember(entry) {
        try {
            await ensureOpen(lastFile);
            const { bytes, failure } = await request("view", { index: entry.index, run: nextRun++ });
            if (failure !== null) {
                const name = damagedName(baseName(entry.name), failure);
                saveBytes(new Uint8Array(bytes), name);
                showMessage(`Saved ${entry.name} as ${name}: ${plainVerdict(failure.code, failure.message, entry)}.`, true);
                return;
            }
            saveBytes(new Uint8Array(bytes), baseName(entry.name));
            showMessage(`Saved ${entry.name}.`, true);
        } catch (error) {
            showFailure(error);
        }
    }

    // --- The viewer. A member is decoded in the worker; its first bytes come first (the first
    // page of a large member shows at once), then the whole, from which the viewer is drawn.
    let viewed = null; // { entry, bytes, complete, failure, kind, page }
    let viewing = 0;
    let blinkTimer = null;
    let imageUrl = null;
    // Text views draw at most this much of a member (the rest is saved, not drawn).
    const TEXT_VIEW_BYTES = 1024 * 1024;

    function clearViewerBody() {
        for (const id of ["viewer-text", "viewer-canvas", "viewer-image", "viewer-hex-area"]) $(id).hidden = true;
        if (blinkTimer !== null) clearInterval(blinkTimer);
        blinkTimer = null;
        if (imageUrl !== null) URL.revokeObjectURL(imageUrl);
        imageUrl = null;
        $("viewer-image").removeAttribute("src");
        $("viewer-info").textContent = "";
        $("viewer-open").hidden = true;
        $("viewer-save").hidden = true;
    }

    function closeViewer(refocus = true) {
        viewing++;
        const was = viewed;
        viewed = null;
        clearViewerBody();
        $("viewer").hidden = true;
        document.body.classList.remove("viewing");
        if (refocus && was !== null && rowsByIndex[was.entry.index]) makeActive(was.entry.index, true);
    }

    async function viewMember(entry) {
        const mine = ++viewing;
        clearViewerBody();
        viewed = { entry, bytes: null, complete: false, failure: null, kind: null, page: 0 };
        makeActive(entry.index, false);
        $("viewer-title").textContent = visibleName(entry.name);
        $("viewer").dataset.index = entry.index;
        $("viewer").hidden = false;
        document.body.classList.add("viewing");
        $("viewer-status").textContent = "Decoding…";
        $("viewer-close").focus();
        try {
            await ensureOpen(lastFile);
            const result = await request("view", { index: entry.index, run: nextRun++ }, {
                onProgress: (p) => {
                    if (mine === viewing) $("viewer-status").textContent = `Decoding: ${formatSize(p.done)} of ${formatSize(p.total)} bytes`;
                },
                onPreview: (head) => {
                    if (mine !== viewing) return;
                    viewed.bytes = head;
                    viewed.kind = viewerKind(entry.name, head);
                    if (viewed.kind.kind === "hex" || viewed.kind.kind === "archive") drawViewer();
                },
            });
            if (mine !== viewing) return;
            viewed.bytes = new Uint8Array(result.bytes);
            viewed.complete = true;
            viewed.failure = result.failure;
            viewed.kind = viewerKind(entry.name, viewed.bytes.subarray(0, 65536));
            drawViewer();
        } catch (error) {
            if (mine !== viewing) return;
            $("viewer-status").textContent = visibleName(error.cancelled ? "Cancelled." : plainVerdict(error.code, error.reason ?? error.message, entry));
            if (!error.cancelled) showFailure(error);
        }
    }

    function drawViewer() {
        const { bytes, complete, failure, entry } = viewed;
        clearViewerBody();
        let status = complete ? `${formatSize(bytes.length)} bytes` : `Decoding: the first ${formatSize(bytes.length)} bytes are shown`;
        if (failure !== null) status = `${plainVerdict(failure.code, failure.message, entry)}; shown as decoded (${formatSize(bytes.length)} bytes)`;
        const kind = viewed.kind.kind;
        if (kind === "text" || kind === "ansi") {
            if (bytes.length > TEXT_VIEW_BYTES) status += `; the first ${formatSize(TEXT_VIEW_BYTES)} are drawn`;
            const shown = bytes.subarray(0, TEXT_VIEW_BYTES);
            if (kind === "text") drawText(shown);
            else status += drawAnsi(shown, bytes);
        } else if (kind === "image") {
            imageUrl = URL.createObjectURL(new Blob([bytes], { type: viewed.kind.type }));
            const image = $("viewer-image");
            image.alt = visibleName(entry.name);
            image.onerror = () => {
                if (viewed === null || viewed.bytes !== bytes) return;
                viewed.kind = { kind: "hex" };
                drawViewer();
                $("viewer-status").textContent += "; the browser cannot draw this image";
            };
            image.src = imageUrl;
            image.hidden = false;
        } else if (kind === "pcx") {
            const image = decodePcx(bytes);
            if (image.error) {
                viewed.kind = { kind: "hex" };
                status += `; not drawn: ${image.error}`;
                drawHex();
            } else {
                const canvas = $("viewer-canvas");
                canvas.width = image.width;
                canvas.height = image.height;
                canvas.getContext("2d").putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
                canvas.dataset.kind = "pcx";
                canvas.hidden = false;
                status += `; a PCX image of ${image.width} by ${image.height} pixels`;
            }
        } else {
            if (kind === "archive") $("viewer-open").hidden = !complete || failure !== null;
            drawHex();
        }
        $("viewer-status").textContent = visibleName(status);
    }

    function drawText(bytes) {
        const pre = $("viewer-text");
        pre.textContent = dosText(bytes, Number($("viewer-codepage").value));
        pre.hidden = false;
        $("viewer-save").hidden = false;
    }

    // ANSI art onto the canvas, 9 by 16 pixels a cell as the VGA text screen drew it. The block
    // characters are drawn as rectangles (so that art built of them joins up), the others as
    // the code page's glyphs in the browser's monospace font. Returns words for the status.
    const CELL_W = 9;
    const CELL_H = 16;
    const BLOCKS = { 0xdb: [0, 0, 1, 1], 0xdc: [0, 0.5, 1, 0.5], 0xdf: [0, 0, 1, 0.5], 0xdd: [0, 0, 0.5, 1], 0xde: [0.5, 0, 0.5, 1] };
    function drawAnsi(bytes, whole) {
        const sauce = readSauce(whole);
        const content = sauce !== null ? bytes.subarray(0, Math.min(bytes.length, sauce.contentEnd)) : bytes;
        const width = sauce !== null && sauce.dataType === 1 && sauce.width > 0 ? sauce.width : 80;
        const codepage = sauceCodepage(sauce?.font) ?? Number($("viewer-codepage").value);
        const screen = ansiScreen(content, { width, iceColours: sauce?.iceColours ?? false });
        const canvas = $("viewer-canvas");
        canvas.width = screen.width * CELL_W;
        canvas.height = screen.rows * CELL_H;
        canvas.dataset.kind = "ansi";
        canvas.dataset.cellWidth = CELL_W;
        canvas.dataset.cellHeight = CELL_H;
        const context = canvas.getContext("2d");
        const table = glyphs(codepage);
        const colour = (i) => `rgb(${VGA_PALETTE[i].join(",")})`;
        const blinking = [];
        const drawCell = (i, hideFg) => {
            const c = screen.cells[i];
            const [fg, bg, blinks] = cellColours(c, screen.iceColours);
            const x = (i % screen.width) * CELL_W;
            const y = Math.floor(i / screen.width) * CELL_H;
            context.fillStyle = colour(bg);
            context.fillRect(x, y, CELL_W, CELL_H);
            if (blinks && hideFg === undefined) blinking.push(i);
            if (hideFg) return;
            const glyph = c & 0xff;
            if (glyph === 0x20 || glyph === 0 || glyph === 0xff) return;
            context.fillStyle = colour(fg);
            const block = BLOCKS[glyph];
            if (block) context.fillRect(x + block[0] * CELL_W, y + block[1] * CELL_H, block[2] * CELL_W, block[3] * CELL_H);
            else context.fillText(table[glyph], x + CELL_W / 2, y + CELL_H / 2);
        };
        context.font = `${CELL_H - 2}px ui-monospace, monospace`;
        context.textAlign = "center";
        context.textBaseline = "middle";
        for (let i = 0; i < screen.cells.length; i++) drawCell(i);
        if (blinking.length > 0) {
            let on = true;
            blinkTimer = setInterval(() => {
                on = !on;
                for (const i of blinking) drawCell(i, !on);
            }, 530);
        }
        canvas.hidden = false;
        const about = [];
        if (sauce !== null) {
            const by = [sauce.author, sauce.group].filter((s) => s !== "").join(" of ");
            $("viewer-info").textContent = visibleName([sauce.title !== "" ? `“${sauce.title}”` : "", by !== "" ? `by ${by}` : "", sauce.font].filter((s) => s !== "").join(", "));
        }
        about.push(`; ANSI art, ${screen.width} columns`);
        if (screen.iceColours) about.push(", iCE colours");
        if (screen.cut) about.push(`, cut at ${formatSize(screen.rows)} lines`);
        return about.join("");
    }

    // The hex view, a page of HEX_PAGE_BYTES at a time: only the page shown is drawn, however
    // large the member.
    function drawHex() {
        const { bytes, complete, entry } = viewed;
        const pages = Math.max(1, Math.ceil((complete ? bytes.length : entry.size) / HEX_PAGE_BYTES));
        viewed.page = Math.min(viewed.page, pages - 1);
        const start = viewed.page * HEX_PAGE_BYTES;
        const available = start < bytes.length || (complete && start === 0);
        $("viewer-hex").textContent = available ? hexLines(bytes, start) : "Decoding…";
        $("hex-page").textContent = `Page ${formatSize(viewed.page + 1)} of ${formatSize(pages)}`;
        $("hex-previous").disabled = viewed.page === 0;
        $("hex-next").disabled = viewed.page >= pages - 1;
        $("viewer-hex-area").hidden = false;
    }
    function turnHexPage(by) {
        if (viewed === null || $("viewer-hex-area").hidden) return;
        viewed.page = Math.max(0, viewed.page + by);
        drawHex();
    }

    // An archive inside the archive opens as an archive of its own; Back returns to the one
    // that holds it.
    function openInner() {
        if (viewed === null || !viewed.complete) return;
        trail.push({ file: lastFile, name: archiveName });
        openFile(new File([viewed.bytes], baseName(viewed.entry.name)), { keepTrail: true });
    }
    function goBack() {
        const outer = trail.pop();
        if (outer !== undefined) openFile(outer.file, { keepTrail: true });
    }

    // All members in one zip: Stored as they decode, or (modern) Deflated where that is smaller,
    // for the tools of today.
    async function saveAllZip(modern) {
        if (busy) return;
        busy = true;
        try {
            await ensureOpen(lastFile);
            const { zip, failures } = await request("zip", { run: nextRun++, deflate: modern }, {
                onProgress: (p) => showProgress(p, "Packing"),
                onVerdict: setVerdict,
            });
            hideProgress();
            saveBytes(new Uint8Array(zip), archiveName.replace(/\.zip$/i, "") + (modern ? "-modern.zip" : "-stored.zip"));
            showMessage(failures === 0 ? "Saved all members." : `Saved; ${plural(failures, "member")} left out (see the list).`, true);
        } catch (error) {
            hideProgress();
            showFailure(error);
        } finally {
            busy = false;
        }
    }

    // Each member into the chosen folder, with its directories; names are cut to their parts,
    // and parts that would climb out of the folder are dropped.
    async function saveAllFolder() {
        if (busy) return;
        let folder;
        try {
            folder = await window.showDirectoryPicker({ mode: "readwrite" });
        } catch {
            return;
        }
        busy = true;
        let failures = 0;
        const run = nextRun++;
        try {
            const total = entries.reduce((sum, e) => sum + (e.supported ? e.size : 0), 0);
            let done = 0;
            for (const entry of entries) {
                const parts = savedParts(entry.name);
                if (parts.length === 0) continue;
                try {
                    let dir = folder;
                    const dirParts = entry.directory ? parts : parts.slice(0, -1);
                    for (const part of dirParts) dir = await dir.getDirectoryHandle(part, { create: true });
                    if (!entry.directory) {
                        await ensureOpen(lastFile);
                        const { bytes } = await request("bytes", { index: entry.index, run, keep: true });
                        const file = await dir.getFileHandle(parts[parts.length - 1], { create: true });
                        const writable = await file.createWritable();
                        await writable.write(bytes);
                        await writable.close();
                    }
                    setVerdict({ index: entry.index, ok: true });
                } catch (error) {
                    if (error.cancelled) throw error;
                    failures++;
                    setVerdict({ index: entry.index, ok: false, message: error.reason ?? error.message, code: error.code });
                }
                done += entry.supported ? entry.size : 0;
                showProgress({ done, total }, "Saving");
            }
            hideProgress();
            showMessage(failures === 0 ? "Saved all members." : `Saved; ${plural(failures, "member")} failed (see the list).`, true);
        } catch (error) {
            hideProgress();
            showFailure(error);
        } finally {
            busy = false;
            request("endRun", { run }).catch(() => {});
        }
    }

    // The input is cleared once read, so that picking the same file again opens it again; the
    // control shows the open archive's name beside it (the input itself is hidden, its label is
    // the button).
    $("file-input").addEventListener("change", (event) => {
        const file = event.target.files[0];
        event.target.value = "";
        if (file) openFile(file);
    });
    const zone = $("drop-zone");
    zone.addEventListener("dragover", (event) => {
        event.preventDefault();
        zone.classList.add("dragging");
    });
    zone.addEventListener("dragleave", () => zone.classList.remove("dragging"));
    zone.addEventListener("drop", (event) => {
        event.preventDefault();
        zone.classList.remove("dragging");
        const file = event.dataTransfer.files[0];
        if (file) openFile(file);
    });
    // A file dropped outside the zone is not opened by the browser in place of the page.
    window.addEventListener("dragover", (event) => event.preventDefault());
    window.addEventListener("drop", (event) => event.preventDefault());

    // Another code page reads the names of the open archive again.
    $("codepage").addEventListener("change", () => {
        if (lastFile !== null) openFile(lastFile, { keepTrail: true, ...openOptions });
    });

    $("cancel").addEventListener("click", () => {
        if (pending.size > 0) stopWorker(cancelled());
    });
    $("save-zip").addEventListener("click", () => saveAllZip(false));
    if (typeof CompressionStream === "function") {
        $("save-modern").hidden = false;
        $("save-modern").addEventListener("click", () => saveAllZip(true));
    }
    $("viewer-cancel").addEventListener("click", () => {
        if (pending.size > 0) stopWorker(cancelled());
    });
    if (typeof window.showDirectoryPicker === "function") {
        $("save-folder").hidden = false;
        $("save-folder").addEventListener("click", saveAllFolder);
    }
    $("viewer-close").addEventListener("click", () => closeViewer());
    $("viewer-save-member").addEventListener("click", () => {
        if (viewed !== null) saveMember(viewed.entry);
    });
    // The text as shown, in UTF-8, its line ends as they were.
    $("viewer-save").addEventListener("click", () => {
        const name = baseName($("viewer-title").textContent);
        saveBytes(new TextEncoder().encode($("viewer-text").textContent), `${name}.utf8.txt`);
    });
    $("viewer-codepage").addEventListener("change", () => {
        if (viewed !== null && viewed.complete) drawViewer();
    });
    $("viewer-open").addEventListener("click", openInner);
    $("salvage-open").addEventListener("click", () => {
        if (lastFile !== null) openFile(lastFile, { keepTrail: true, salvage: true });
    });
    $("password-area").addEventListener("submit", (event) => {
        event.preventDefault();
        if (lastFile !== null) openFile(lastFile, { keepTrail: true, salvage: openOptions.salvage, password: $("password").value });
    });
    $("back").addEventListener("click", goBack);
    $("hex-previous").addEventListener("click", () => turnHexPage(-1));
    $("hex-next").addEventListener("click", () => turnHexPage(1));
    $("viewer").addEventListener("keydown", (event) => {
        if (event.key === "PageDown") turnHexPage(1);
        else if (event.key === "PageUp") turnHexPage(-1);
        else return;
        event.preventDefault();
    });

    // Finding and choosing.
    $("search").addEventListener("input", applyView);
    $("filter").addEventListener("change", applyView);
    for (const th of $("members").tHead.rows[0].cells) {
        const key = th.dataset.key;
        if (key === undefined) continue;
        th.querySelector("button").addEventListener("click", () => {
            sortDown = sortKey === key ? !sortDown : false;
            sortKey = key;
            applyView();
        });
    }
    // The list's keys: arrows, Home, End, Page Up and Down move; Enter views; S saves.
    $("members").tBodies[0].addEventListener("keydown", (event) => {
        const rows = [...$("members").tBodies[0].rows];
        const at = rows.findIndex((row) => Number(row.dataset.index) === activeIndex);
        if (at < 0 || event.target !== rows[at]) return;
        const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10, Home: -rows.length, End: rows.length };
        const entry = entries[activeIndex];
        if (moves[event.key] !== undefined) {
            const to = Math.max(0, Math.min(rows.length - 1, at + moves[event.key]));
            makeActive(Number(rows[to].dataset.index), true);
        } else if (event.key === "Enter") {
            if (!entry.directory && entry.supported) viewMember(entry);
        } else if (event.key === "s" || event.key === "S") {
            if (!entry.directory) saveMember(entry);
        } else {
            return;
        }
        event.preventDefault();
    });
    $("members").tBodies[0].addEventListener("click", (event) => {
        const row = event.target.closest("tr");
        if (row !== null && event.target.closest("button") === null) makeActive(Number(row.dataset.index), true);
    });
    document.addEventListener("keydown", (event) => {
        if (event.key === "Escape" && !$("viewer").hidden) closeViewer();
    });
    startWorker();
})();
