// SPDX-License-Identifier: MIT
// The npm package's side of the clients' agreement test (tests/clients_agree.py): opens each
// archive named on the command line with the installed package "zex", reads every entry
// through entry.bytes() and writes one JSON line per entry (index, name, methodName, the
// ZexError's code or null, the SHA-256 of the bytes when they read), or one line for an
// archive that open() refuses. Nothing here judges: the driver maps the codes to verdicts.
//   node clients_agree.mjs [--password PW] ARCHIVE...
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { open } from "zex";

const args = process.argv.slice(2);
let password;
if (args[0] === "--password") {
    password = args[1];
    args.splice(0, 2);
}
for (const path of args) {
    let archive;
    try {
        archive = await open(new Uint8Array(readFileSync(path)), password === undefined ? {} : { password });
    } catch (error) {
        console.log(JSON.stringify({ type: "archive", archive: path, code: error.code ?? String(error) }));
        continue;
    }
    for (const entry of archive.entries) {
        const record = { type: "member", archive: path, index: entry.index, name: entry.name, method_name: entry.methodName, code: null, sha256: null };
        try {
            const bytes = await entry.bytes();
            record.sha256 = createHash("sha256").update(bytes).digest("hex");
        } catch (error) {
            record.code = error.code ?? String(error);
        }
        console.log(JSON.stringify(record));
    }
    archive.close();
}
