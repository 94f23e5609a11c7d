// SPDX-License-Identifier: MIT
// The page: opens an archive the user drops or picks, lists its members, tests them, views text
// members and saves members. All decoding happens in a Web Worker (its source is in
// zex-worker.js), so the page stays responsive; this script only talks to it and draws.
import { visibleName } from "../src/names.js";

(() => {
    const $ = (id) => document.getElementById(id);
    const workerUrl = URL.createObjectURL(new Blob([ZEX_WORKER_SOURCE], { type: "text/javascript" }));

    // Requests to the worker, answered by id; progress and verdicts arrive on the way. Each
    // thing the user asks for is a run of its own number, which the worker reads through an
    // archive of its own.
    let worker = null;
    let workerReady = null; // resolved when the worker says it takes requests
    let workerFile = null; // the file whose bytes the worker holds
    let nextId = 1;
    let nextRun = 1;
    const pending = new Map();
    function request(op, fields = {}, { onProgress, onVerdict } = {}, transfer = []) {
        const id = nextId++;
        return new Promise((resolve, reject) => {
            pending.set(id, { resolve, reject, onProgress, onVerdict });
            showCancel();
            const to = worker;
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
                ready();
            }
            const call = pending.get(data.id);
            if (call === undefined) return;
            if (data.progress !== undefined) {
                if (call.onProgress) call.onProgress(data.progress);
            } else if (data.verdict !== undefined) {
                if (call.onVerdict) call.onVerdict(data.verdict);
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
    async function ensureOpen(file) {
        if (workerFile === file) return null;
        const result = await request("open", { file, codepage: Number($("codepage").value) });
        workerFile = file;
        return result;
    }

    function showCancel() {
        $("cancel").hidden = pending.size === 0;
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

    function formatSize(n) {
        return n.toLocaleString("en-US");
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

    // The verdict cell of each row, by entry index: a row looked up among thousands for each
    // verdict would make an archive of many members slow to test.
    let verdictCells = [];

    function drawTable() {
        const body = $("members").tBodies[0];
        body.replaceChildren();
        verdictCells = [];
        for (const entry of entries) {
            const row = document.createElement("tr");
            row.dataset.index = entry.index;
            const nameCell = document.createElement("td");
            nameCell.className = "name";
            const save = document.createElement("button");
            save.type = "button";
            save.className = "save";
            const shown = visibleName(entry.name);
            save.textContent = shown;
            save.title = entry.directory ? "a directory" : `Save ${shown}`;
            save.disabled = entry.directory;
            save.addEventListener("click", () => saveMember(entry));
            nameCell.append(save);
            row.append(nameCell);
            cell(row, visibleName(entry.methodName), "method");
            cell(row, formatSize(entry.size), "size number");
            cell(row, formatSize(entry.compressedSize), "packed number");
            cell(row, entry.modified, "date");
            cell(row, hex32(entry.crc32), "crc");
            verdictCells.push(cell(row, entry.supported ? "testing" : entry.encrypted ? "encrypted" : "not supported", "verdict"));
            const textCell = cell(row, "", "text");
            if (!entry.directory && entry.supported) {
                const view = document.createElement("button");
                view.type = "button";
                view.className = "view";
                view.textContent = "View";
                view.setAttribute("aria-label", `View ${shown} as text`);
                view.addEventListener("click", () => viewMember(entry));
                textCell.append(view);
            }
            body.append(row);
        }
    }

    function setVerdict({ index, ok, message }) {
        const td = verdictCells[index];
        td.textContent = ok ? "OK" : visibleName(message);
        td.className = `verdict ${ok ? "ok" : "bad"}`;
    }

    // Opens file, lists it and tests it. A file chosen while another is still being opened or
    // tested (or anything else is running) ends that work first.
    async function openFile(file) {
        if (pending.size > 0) stopWorker(superseded());
        const mine = ++opening;
        busy = true;
        lastFile = file;
        showMessage("");
        hideProgress();
        $("viewer").hidden = true;
        $("archive").hidden = true;
        try {
            workerFile = null;
            const result = await ensureOpen(file);
            if (mine !== opening) return;
            entries = result.entries;
            archiveName = file.name;
            $("archive-name").textContent = visibleName(`${file.name}: ${entries.length} member${entries.length === 1 ? "" : "s"}`);
            $("archive-comment").textContent = result.comment;
            $("archive-comment").hidden = result.comment === "";
            drawTable();
            $("archive").hidden = false;
            const started = performance.now();
            let decoded = 0;
            const { failures } = await request("test", { run: nextRun++ }, {
                onProgress: (p) => {
                    decoded = p.done;
                    showProgress(p, "Testing");
                },
                onVerdict: setVerdict,
            });
            const took = `${formatSize(decoded)} bytes in ${((performance.now() - started) / 1000).toFixed(2)} s`;
            const failed = `${failures} member${failures === 1 ? "" : "s"} failed`;
            hideProgress(failures === 0 ? `All members tested OK (${took}).` : `${failed} (${took}).`);
        } catch (error) {
            if (mine !== opening) return;
            hideProgress();
            if (error.cancelled) {
                untested();
                showMessage("Cancelled.", true);
            } else {
                showMessage(`${file.name}: ${error.message}`);
            }
        } finally {
            if (mine === opening) busy = false;
        }
    }

    // The rows that a cancel left without a verdict.
    function untested() {
        for (const td of verdictCells) {
            if (td.textContent === "testing") td.textContent = "not tested";
        }
    }

    async function saveMember(entry) {
        try {
            await ensureOpen(lastFile);
            const { bytes } = await request("bytes", { index: entry.index, run: nextRun++ });
            saveBytes(new Uint8Array(bytes), baseName(entry.name));
            showMessage(`Saved ${entry.name}.`, true);
        } catch (error) {
            showFailure(error);
        }
    }

    async function viewMember(entry) {
        try {
            await ensureOpen(lastFile);
            const { text } = await request("text", { index: entry.index, codepage: Number($("viewer-codepage").value), run: nextRun++ });
            $("viewer-title").textContent = visibleName(entry.name);
            $("viewer-text").textContent = text;
            $("viewer").hidden = false;
            $("viewer").dataset.index = entry.index;
            $("viewer-text").focus();
        } catch (error) {
            showFailure(error);
        }
    }

    async function saveAllZip() {
        if (busy) return;
        busy = true;
        try {
            await ensureOpen(lastFile);
            const { zip, failures } = await request("zip", { run: nextRun++ }, {
                onProgress: (p) => showProgress(p, "Packing"),
                onVerdict: setVerdict,
            });
            hideProgress();
            saveBytes(new Uint8Array(zip), archiveName.replace(/\.zip$/i, "") + "-stored.zip");
            showMessage(failures === 0 ? "Saved all members." : `Saved; ${failures} member(s) left out (see the table).`, failures === 0);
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
                    setVerdict({ index: entry.index, ok: false, message: error.message });
                }
                done += entry.supported ? entry.size : 0;
                showProgress({ done, total }, "Saving");
            }
            hideProgress();
            showMessage(failures === 0 ? "Saved all members." : `Saved; ${failures} member(s) failed (see the table).`, failures === 0);
        } catch (error) {
            hideProgress();
            showFailure(error);
        } finally {
            busy = false;
            request("endRun", { run }).catch(() => {});
        }
    }

    $("file-input").addEventListener("change", (event) => {
        const file = event.target.files[0];
        // Cleared, so that picking the same file again opens it again.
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
        if (lastFile !== null) openFile(lastFile);
    });

    $("cancel").addEventListener("click", () => {
        if (pending.size > 0) stopWorker(cancelled());
    });
    $("save-zip").addEventListener("click", saveAllZip);
    if (typeof window.showDirectoryPicker === "function") {
        $("save-folder").hidden = false;
        $("save-folder").addEventListener("click", saveAllFolder);
    }
    $("viewer-close").addEventListener("click", () => {
        $("viewer").hidden = true;
        const row = $("members").tBodies[0].rows[Number($("viewer").dataset.index)];
        if (row) row.querySelector("button.view")?.focus();
    });
    // The text as shown, in UTF-8, its line ends as they were.
    $("viewer-save").addEventListener("click", () => {
        const name = baseName($("viewer-title").textContent);
        saveBytes(new TextEncoder().encode($("viewer-text").textContent), `${name}.utf8.txt`);
    });
    $("viewer-codepage").addEventListener("change", () => {
        const index = Number($("viewer").dataset.index);
        if (!$("viewer").hidden && entries[index]) viewMember(entries[index]);
    });
    document.addEventListener("keydown", (event) => {
        if (event.key === "Escape" && !$("viewer").hidden) $("viewer-close").click();
    });
    startWorker();
})();
