/* SPDX-License-Identifier: MIT */
/* The library's names as its C interface gives them, for the package's tests to hold the
 * package's names to: prints one JSON object with the name of every method number 0 to 65535
 * that has one, the name and text of every result code 0 to 255 that has a name, and, for each
 * argument, the code page that zex_codepage_by_name makes of it (0 for none).
 *   node library-names.cjs [name ...] */
#include <stdio.h>

#include "zex/zex.h"

/* A string as JSON: the names are printable ASCII, but a quote or backslash is escaped all the
 * same, and any other byte below 0x20 as \\u00XX. */
static void print_json_string(const char* s) {
    putchar('"');
    for (; *s != '\0'; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\')
            printf("\\%c", c);
        else if (c < 0x20)
            printf("\\u%04x", c);
        else
            putchar(c);
    }
    putchar('"');
}

int main(int argc, char** argv) {
    printf("{\"methods\":{");
    const char* comma = "";
    for (int method = 0; method <= 65535; method++) {
        const char* name = zex_method_name(method);
        if (name == NULL) continue;
        printf("%s\"%d\":", comma, method);
        print_json_string(name);
        comma = ",";
    }
    printf("},\"codes\":{");
    comma = "";
    for (int code = 0; code <= 255; code++) {
        const char* name = zex_code_name(code);
        if (name == NULL) continue;
        printf("%s\"%d\":[", comma, code);
        print_json_string(name);
        putchar(',');
        print_json_string(zex_code_text(code));
        putchar(']');
        comma = ",";
    }
    printf("},\"codepages\":[");
    for (int i = 1; i < argc; i++) printf("%s%d", i > 1 ? "," : "", zex_codepage_by_name(argv[i]));
    printf("]}\n");
    return 0;
}
