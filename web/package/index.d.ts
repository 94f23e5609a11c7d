// SPDX-License-Identifier: MIT
/** The error of every refusal and failure. */
export class ZexError extends Error {
    name: "ZexError";
    /** The cause: "CRC_MISMATCH", "SIZE_MISMATCH", "TRUNCATED", "DAMAGED", "LIMIT_REACHED",
     *  "UNSUPPORTED_METHOD", "ENCRYPTED", "NOT_AN_ARCHIVE", "BAD_ARCHIVE", "MULTI_DISK",
     *  "NO_MEMORY", "BAD_ARGUMENTS", "CLOSED" or "INTERNAL". */
    code: string;
    /** The entry's name, when the error concerns one entry. */
    member?: string;
    /** For an error about one entry, its message without the name. */
    reason?: string;
}

/** A code page for names and comments not flagged UTF-8: 437 (the default), 850 or 866, as a
 *  number or a name such as "cp850" or "IBM866". */
export type Codepage = 437 | 850 | 866 | string;

export interface OpenOptions {
    codepage?: Codepage;
}

export interface StreamOptions {
    /** Bytes decoded per read of the stream; 65536 by default. */
    chunkSize?: number;
}

export interface Entry {
    /** Position in the central directory, from 0. */
    readonly index: number;
    /** The name as text: UTF-8 when the entry says so (flag bit 11), else read in the code page. */
    readonly name: string;
    /** The name's bytes as stored. */
    readonly rawName: Uint8Array;
    readonly method: number;
    /** "Stored", "Shrunk", "Reduced (factor 1)" ... "Imploded", "Deflated", ... */
    readonly methodName: string;
    /** General purpose flags. */
    readonly flags: number;
    readonly compressedSize: number;
    /** The uncompressed size. */
    readonly size: number;
    readonly crc32: number;
    readonly dosDate: number;
    readonly dosTime: number;
    /** The DOS date and time as "YYYY-MM-DD hh:mm:ss". */
    readonly modified: string;
    /** The DOS date and time as a Date in the local time zone. */
    readonly date: Date;
    /** The upper byte of "version made by": 0 MS-DOS, 3 Unix, ... */
    readonly hostSystem: number;
    readonly versionMadeBy: number;
    readonly versionNeeded: number;
    readonly externalAttributes: number;
    readonly encrypted: boolean;
    readonly directory: boolean;
    readonly comment: string;
    readonly rawComment: Uint8Array;
    /** Whether bytes() and stream() can decode this entry here. */
    readonly supported: boolean;
    /** The entry's bytes, decoded and checked (CRC-32 and size). Rejects with a ZexError. */
    bytes(options?: StreamOptions): Promise<Uint8Array>;
    /** The entry's bytes as a stream that decodes as it is read; it errors with a ZexError when
     *  the data is damaged or the CRC-32 or size does not match. Throws a ZexError at once for an
     *  encrypted entry or a method that cannot be decoded here. */
    stream(options?: StreamOptions): ReadableStream<Uint8Array>;
}

export interface Archive {
    readonly entries: readonly Entry[];
    readonly comment: string;
    readonly rawComment: Uint8Array;
    /** The code page that names and comments were read in. */
    readonly codepage: number;
    /** The first entry of that name. */
    find(name: string): Entry | undefined;
    /** Releases the archive's memory. */
    close(): void;
}

/** Opens a ZIP archive held in memory (the bytes are copied) and reads its central directory.
 *  Rejects with a ZexError when it is not a readable archive. */
export function open(data: Uint8Array | ArrayBuffer | ArrayBufferView, options?: OpenOptions): Promise<Archive>;

/** DOS text in a code page (437 by default) as a string; line ends are kept. */
export function decodeDosText(bytes: Uint8Array, codepage?: Codepage): string;

/** Folds bytes into a running CRC-32 of the ZIP format (start with 0). */
export function crc32(bytes: Uint8Array, crc?: number): number;

/** The version of libzex inside, such as "1.1.0". */
export function libraryVersion(): Promise<string>;
