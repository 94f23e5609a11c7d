// SPDX-License-Identifier: MIT
// Names made harmless to show and to save. A member's name is whatever bytes its archive holds,
// and some characters change what a reader sees without being seen themselves: a right-to-left
// override turns "invoice<U+202E>txt.exe" into what looks like "invoiceexe.txt", zero-width
// characters hide a difference between two names, and control characters move the cursor or
// end a line. Each such character (the Unicode categories Cc: the C0 and C1 controls and DEL;
// Cf: the format characters, among them the bidirectional controls and the zero-width ones; Zl
// and Zp: the line and paragraph separators; Cs: a surrogate standing alone) is written as a
// visible escape, "[U+202E]", so that the name shows every character it holds and shows it in
// place. The rest of the name is kept as it is.

const HIDDEN_CHARACTERS = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cs}]/gu;

/** The text with every control, format and separator character written as "[U+XXXX]". */
export function visibleName(text) {
    return String(text).replace(HIDDEN_CHARACTERS, (c) => `[U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, "0")}]`);
}
