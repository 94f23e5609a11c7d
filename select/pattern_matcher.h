#pragma once
// Wildcard matching of member names against the command-line patterns.

// 1 when the whole name matches the whole pattern, else 0. A class that the pattern's end cuts
// off, when matching reaches it, ends the program with "Character class error" and status 1.
int matchPattern(const char* name, const char* pattern);
// Whether memberName matches one of the command-line patterns (selectAll selects everything).
bool memberSelected();
