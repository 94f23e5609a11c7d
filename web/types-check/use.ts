// SPDX-License-Identifier: MIT
// A user's program against the declarations: it must compile with strict checks, and the lines
// marked @ts-expect-error must not.
import { open, decodeDosText, crc32, libraryVersion, visibleName, ZexError, type Archive, type ArchiveSource, type Entry } from "zex";

export async function list(bytes: Uint8Array): Promise<string[]> {
    const archive: Archive = await open(bytes, { codepage: "cp850", outputLimit: Infinity, maxStreams: 8 });
    const lines = archive.entries.map((e: Entry) => `${visibleName(e.name)} ${e.methodName} ${e.size} ${e.modified} ${e.crc32.toString(16)}`);
    const first = archive.find("README.TXT");
    if (first !== undefined && first.supported && !first.directory) {
        const data: Uint8Array = await first.bytes({ chunkSize: 4096 });
        lines.push(decodeDosText(data, 866), String(crc32(data)));
        const stream: ReadableStream<Uint8Array> = first.stream();
        await stream.cancel();
    }
    lines.push(archive.comment, String(archive.outputLimit), await libraryVersion());
    archive.close();
    return lines;
}

export async function fromSource(bytes: Uint8Array): Promise<number> {
    const source: ArchiveSource = { size: bytes.length, read: (offset, length) => bytes.subarray(offset, offset + length) };
    const archive = await open(source);
    const count = archive.entries.length;
    archive.close();
    return count;
}

export function describe(error: unknown): string {
    return error instanceof ZexError ? `${error.code} ${error.member ?? ""} ${error.reason ?? ""}` : String(error);
}

export async function misuse(bytes: Uint8Array) {
    // @ts-expect-error: the archive comes as bytes, not as a name
    await open("archive.zip");
    const archive = await open(bytes);
    // @ts-expect-error: entries are read-only
    archive.entries[0].size = 1;
    // @ts-expect-error: the chunk size is a number
    archive.entries[0].stream({ chunkSize: "64K" });
    // @ts-expect-error: a source reads synchronously
    await open({ size: 10, read: async () => new Uint8Array(0) });
    // @ts-expect-error: the output limit is a number
    await open(bytes, { outputLimit: "1G" });
}

// Passwords, inner archives and salvage.
async function more(bytes: Uint8Array): Promise<number> {
    const archive = await open(bytes, { password: "secret", salvage: true, nestedLimit: 1 << 20 });
    const entry = archive.entries[0];
    const verdict: string = entry.salvage?.verdict ?? "none";
    const inner = await entry.openArchive({ entryPassword: new Uint8Array([1, 2]), password: "inner" });
    const prefix = await entry.bytes({ partial: true, password: "own" });
    return verdict.length + inner.entries.length + prefix.length + (archive.salvaged ? 1 : 0);
}
void more;
