// SPDX-License-Identifier: MIT
/** The error of every refusal and failure. */
export class ZexError extends Error {
    name: "ZexError";
    /** The cause: "CRC_MISMATCH", "SIZE_MISMATCH", "TRUNCATED", "DAMAGED", "LIMIT_REACHED",
     *  "UNSUPPORTED_METHOD", "ENCRYPTED" (no password given), "BAD_PASSWORD" (the password does
     *  not open the entry; nothing is decoded), "TOO_DEEP" (archives nested deeper than 8),
     *  "NOT_AN_ARCHIVE", "BAD_ARCHIVE", "MULTI_DISK",
     *  "OVERLAPPING_ENTRIES" (entries that share or overlap their data: the archive is refused),
     *  "READ_ERROR" (an ArchiveSource's read failed),
     *  "NO_MEMORY", "BAD_ARGUMENTS", "OUTPUT_LIMIT" (the archive's outputLimit is reached),
     *  "TOO_MANY_STREAMS" (maxStreams streams of the archive are open), "CLOSED" or "INTERNAL". */
    code: string;
    /** The entry's name, when the error concerns one entry. */
    member?: string;
    /** For an error about one entry, its message without the name. */
    reason?: string;
}

/** A code page for names and comments not flagged UTF-8: 437 (the default), 850 or 866, as a
 *  number or a name in the library's grammar: the case ignored, an optional "cp" or "ibm" and
 *  then an optional "-" or "_", then the number, nothing else ("cp850", "IBM-866", "437"). */
export type Codepage = 437 | 850 | 866 | string;

export interface OpenOptions {
    codepage?: Codepage;
    /** The most bytes that all the archive's entries may produce together, counted over every
     *  read of every entry while the archive is open: a whole number from 0 to 2^53 - 1, or
     *  Infinity for no bound; 1 GiB (1073741824) by default, which a browser tab can hold and
     *  decodes in seconds. An entry read past it fails with the code "OUTPUT_LIMIT". Anything
     *  else is refused with a RangeError. */
    outputLimit?: number;
    /** The most streams open on the archive at a time (each holds a decoder of about 165 KB):
     *  a whole number from 1 to 4096; 64 by default. A stream stops counting when it is read
     *  to its end, cancelled, its archive closed, or once it is dropped and collected. One more
     *  is refused with the code "TOO_MANY_STREAMS"; a size that does not fit with a RangeError. */
    maxStreams?: number;
    /** The password of the archive's encrypted entries (PKWARE's traditional encryption): a
     *  string, taken as UTF-8, or the bytes as the archiver took them. */
    password?: string | Uint8Array;
    /** Opens a damaged archive for every member it still holds, each proven by its CRC-32:
     *  each entry then has its salvage verdict and evidence in entry.salvage. A sound archive
     *  opens as without it, every entry "recovered". */
    salvage?: boolean;
    /** The most bytes that the archives opened from its entries (Entry.openArchive), and the
     *  ones opened from theirs, hold together: a whole number from 1 to 2^53 - 1; 256 MiB by
     *  default. Past it an inner archive is refused with "LIMIT_REACHED". */
    nestedLimit?: number;
}

/** How an inner archive is opened (Entry.openArchive). */
export interface NestedOptions {
    codepage?: Codepage;
    outputLimit?: number;
    maxStreams?: number;
    /** The inner archive's password for its own entries; the outer archive's by default. */
    password?: string | Uint8Array;
    /** The password of the entry that holds the inner archive; the outer archive's by default. */
    entryPassword?: string | Uint8Array;
    salvage?: boolean;
}

/** A salvaged entry's verdict and its evidence (OpenOptions.salvage). */
export interface Salvage {
    /** "recovered" (sound as found), "repaired" (sound once repairCount bytes of text-mode
     *  damage were put back or taken out), "partial" (its first goodSize bytes are good),
     *  "lost" (reason says why) or "unchecked" (found whole, but encrypted or of a method not
     *  decoded, so not proven). */
    readonly verdict: "recovered" | "repaired" | "partial" | "lost" | "unchecked";
    /** What was found wrong; null for a sound member. */
    readonly reason: string | null;
    /** Where its local header and its data lie in the damaged archive; null for none. */
    readonly headerOffset: number | null;
    readonly dataOffset: number | null;
    /** Whether a central header of the member was found. */
    readonly hasCentral: boolean;
    /** The CRC-32 and sizes its headers give. */
    readonly crc32: number;
    readonly compressedSize: number;
    readonly size: number;
    /** Compressed bytes at hand (after a repair, the repaired count). */
    readonly compressedFound: number;
    /** The CRC-32 of the decoded output: crc32 when proven. */
    readonly outputCrc32: number;
    /** Output bytes that are good: the whole member when recovered or repaired, the prefix when
     *  partial, 0 when lost. */
    readonly goodSize: number;
    /** The kinds of repair: "CR restored", "NUL restored", "CR removed", "NUL removed". */
    readonly repairs: readonly string[];
    readonly repairCount: number;
    /** The repairs' offsets in the damaged archive, ascending (at most 8). */
    readonly repairOffsets: readonly number[];
    /** The repair search's bound stopped it before it was done. */
    readonly searchGaveUp: boolean;
}

export interface StreamOptions {
    /** Bytes decoded per read of the stream: a whole number from 1 to 16777216 (16 MiB); 65536
     *  by default. Anything else is refused with a RangeError, before anything is decoded. */
    chunkSize?: number;
    /** The entry's own password, used instead of the archive's. */
    password?: string | Uint8Array;
}

export interface BytesOptions extends StreamOptions {
    /** For an entry that salvage found "partial": its good prefix (salvage.goodSize bytes)
     *  instead of an error. */
    partial?: boolean;
}

export interface Entry {
    /** Position in the central directory, from 0. */
    readonly index: number;
    /** The name as text: UTF-8 when the entry says so (flag bit 11), else read in the code page. */
    readonly name: string;
    /** The name's bytes as stored. */
    readonly rawName: Uint8Array;
    readonly method: number;
    /** The library's name of the method: "Stored", "Shrunk", "Reduced1" ... "Reduced4",
     *  "Imploded", "Deflated", "BZip2", ...; "method N" for a number without a name. */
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
    /** Whether bytes() and stream() can decode this entry's method here (an encrypted one
     *  given its password). */
    readonly supported: boolean;
    /** In an archive opened with salvage, the entry's verdict and evidence. */
    readonly salvage?: Salvage;
    /** The entry's bytes, decoded and checked (CRC-32 and size). Rejects with a ZexError. */
    bytes(options?: BytesOptions): Promise<Uint8Array>;
    /** Opens the entry as an archive of its own, decoded whole and checked first. Bounded:
     *  "TOO_DEEP" past 8 levels, "LIMIT_REACHED" past the outermost archive's nestedLimit;
     *  "NOT_AN_ARCHIVE" for an entry that is none, the entry's verdict when it does not decode.
     *  The inner archive lives until it is closed, apart from the outer one. */
    openArchive(options?: NestedOptions): Promise<Archive>;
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
    /** The bound on the bytes that the entries produce together (OpenOptions.outputLimit). */
    readonly outputLimit: number;
    /** Whether it was opened with salvage. */
    readonly salvaged: boolean;
    /** Opened with salvage: the central headers found that could not be read in line and name
     *  no member found, left out of the entries (a name read from them may be made of their
     *  neighbours' bytes); null for an archive not opened with salvage. */
    readonly unreadableCentralEntries: number | null;
    /** The first entry of that name. */
    find(name: string): Entry | undefined;
    /** Releases the archive's memory. */
    close(): void;
}

/** An archive read a piece at a time, for one that is not held in memory whole (in a Web
 *  Worker, say, a File read with FileReaderSync). */
export interface ArchiveSource {
    /** The archive's size in bytes: a whole number from 0 to 2^53 - 1 (else a RangeError). */
    readonly size: number;
    /** Returns the archive's bytes from offset, length of them (fewer only at its end), as a
     *  Uint8Array or an ArrayBuffer; it is called synchronously, whenever the archive is read,
     *  and may not use this package meanwhile. Bytes past length are ignored; anything else
     *  returned, or a throw, is a read error ("READ_ERROR"). */
    read(offset: number, length: number): Uint8Array | ArrayBuffer;
}

/** Opens a ZIP archive, held in memory or read through a source, and reads its central
 *  directory. Bytes in memory are read in place, as the archive is read (they are not copied
 *  whole): keep them unchanged while it is open. Rejects with a ZexError when it is not a
 *  readable archive, and with a RangeError for an option or a source's size that does not
 *  fit. */
export function open(data: Uint8Array | ArrayBuffer | ArrayBufferView | ArchiveSource, options?: OpenOptions): Promise<Archive>;

/** DOS text in a code page (437 by default) as a string; line ends are kept. */
export function decodeDosText(bytes: Uint8Array, codepage?: Codepage): string;

/** Folds bytes into a running CRC-32 of the ZIP format (start with 0). */
export function crc32(bytes: Uint8Array, crc?: number): number;

/** The version of libzex inside, such as "1.1.0". */
export function libraryVersion(): Promise<string>;

/** The text with every character that would hide itself or change what is around it shown as
 *  "[U+XXXX]": the C0 and C1 controls and DEL (category Cc), the format characters (Cf: the
 *  bidirectional controls such as U+202E, the zero-width characters, the soft hyphen), the
 *  line and paragraph separators and lone surrogates. For showing a name, or saving a file
 *  under it: visibleName("invoice\u202Etxt.exe") is "invoice[U+202E]txt.exe". */
export function visibleName(text: string): string;
