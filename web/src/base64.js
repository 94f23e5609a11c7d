// SPDX-License-Identifier: MIT
// Base64 text to bytes, for the WebAssembly module's bytes, which the package and the page carry
// as text so that they load the same way everywhere (node, a page, a worker, file://). The
// platform's own decoder is taken where there is one: Uint8Array.fromBase64, or node's Buffer,
// each many times faster than the loop over atob's string that is left for the others.

/** The bytes of base64 text. */
export function base64Bytes(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    if (typeof globalThis.Buffer?.from === "function") {
        const buffer = globalThis.Buffer.from(text, "base64");
        return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.length);
    }
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}
