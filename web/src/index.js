// SPDX-License-Identifier: MIT
// zex: ZIP archives of the legacy DOS methods, in JavaScript through WebAssembly. The package's
// entry: what its users import.
export { open, decodeDosText, crc32, libraryVersion, ZexError } from "./core.js";
export { visibleName } from "./names.js";
