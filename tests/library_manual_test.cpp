// SPDX-License-Identifier: MIT
// The library's manual page zex.3 against its header include/zex/zex.h: every function, macro,
// enumerator, type and structure field that the header gives a caller is named in the manual, set
// as a name (in a font of its own or in a synopsis or example), so that a name added to the
// header without a word in the manual fails here. The header is read as a C reader reads it:
// comments taken away, then its declarations split at their punctuation.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string sourceFile(const std::string& name) {
    std::ifstream in(std::string(ZEX_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The header without its comments and line continuations: each becomes one space, as C reads it.
std::string withoutComments(const std::string& text) {
    std::string code;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
            code += ' ';
        } else if (text.compare(i, 2, "\\\n") == 0) {  // a line continued is one line
            code += ' ';
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
            code += '\n';
        } else {
            code += text[i];
        }
    }
    return code;
}

// The last name in a piece of a declaration ("const unsigned char* raw_name" gives raw_name,
// "uint64_t offsets[N]" gives offsets); empty when there is none.
std::string lastName(std::string piece) {
    const size_t bracket = piece.find('[');
    if (bracket != std::string::npos) piece.resize(bracket);
    size_t end = piece.size();
    while (end > 0 && !isNameChar(piece[end - 1])) --end;
    size_t start = end;
    while (start > 0 && isNameChar(piece[start - 1])) --start;
    return piece.substr(start, end - start);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    return pieces;
}

struct HeaderNames {
    std::set<std::string> functions, macros, enumerators, types, fields;
};

HeaderNames readHeader() {
    const std::string code = withoutComments(sourceFile("include/zex/zex.h"));
    HeaderNames names;
    std::string guard;
    std::string declarations;  // the code that is not a preprocessor line
    for (const std::string& line : split(code, '\n')) {
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != '#') {
            declarations += line + '\n';
            continue;
        }
        std::istringstream words(line.substr(first + 1));
        std::string directive, name;
        words >> directive >> name;
        name = name.substr(0, name.find('('));
        if (directive == "ifndef" && guard.empty()) guard = name;
        // The include guard and the export attribute are the header's own machinery.
        if (directive == "define" && name != guard && name != "ZEX_API") names.macros.insert(name);
    }
    // Statements end at ';'; a structure's or an enumeration's body is taken apart on its own.
    size_t at = 0;
    while (at < declarations.size()) {
        const size_t semicolon = declarations.find(';', at);
        const size_t brace = declarations.find('{', at);
        if (semicolon == std::string::npos) break;
        if (brace != std::string::npos && brace < semicolon) {
            const std::string head = declarations.substr(at, brace - at);
            const size_t close = declarations.find('}', brace);
            const std::string body = declarations.substr(brace + 1, close - brace - 1);
            const size_t end = declarations.find(';', close);
            if (head.find("extern") != std::string::npos) {  // extern "C" {: its body is read as the rest
                at = brace + 1;
                continue;
            }
            if (head.find("enum") != std::string::npos) {
                for (const std::string& item : split(body, ',')) {
                    const std::string name = lastName(item.substr(0, item.find('=')));
                    if (!name.empty()) names.enumerators.insert(name);
                }
            } else {
                for (const std::string& member : split(body, ';')) {
                    for (const std::string& piece : split(member, ',')) {
                        const std::string name = lastName(piece);
                        if (!name.empty()) names.fields.insert(name);
                    }
                }
            }
            const std::string tag = lastName(head);
            if (!tag.empty() && tag != "struct" && tag != "enum") names.types.insert(tag);
            const std::string alias = lastName(declarations.substr(close + 1, end - close - 1));
            if (!alias.empty()) names.types.insert(alias);
            at = end + 1;
            continue;
        }
        const std::string statement = declarations.substr(at, semicolon - at);
        at = semicolon + 1;
        if (statement.find('}') != std::string::npos) continue;  // the end of extern "C"
        const size_t paren = statement.find('(');
        if (statement.find("ZEX_API") != std::string::npos && paren != std::string::npos) {
            names.functions.insert(lastName(statement.substr(0, paren)));
        } else if (statement.find("typedef") != std::string::npos) {
            // A function type's name stands in "(*name)"; any other's last.
            const size_t pointer = statement.find("(*");
            names.types.insert(pointer == std::string::npos
                                   ? lastName(statement)
                                   : lastName(statement.substr(0, statement.find(')', pointer))));
        }
    }
    return names;
}

// The words of zex.3 that are set as names: whole lines of font requests (.B, .I, .BR, ...), of
// the synopsis and of the examples, and the spans between \fB or \fI and the next font change.
// Escapes are read as a reader sees them: "\-" as '-', "\e" as '\', "\&" as nothing.
std::string manualNames() {
    std::string marked;
    bool literal = false;
    for (std::string line : split(sourceFile("zex.3"), '\n')) {
        std::string read;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '-' || line[i + 1] == 'e')) {
                read += line[i + 1] == '-' ? '-' : '\\';
                ++i;
            } else if (line.compare(i, 2, "\\&") == 0) {
                ++i;
            } else {
                read += line[i];
            }
        }
        if (read.rfind(".nf", 0) == 0 || read.rfind(".EX", 0) == 0) literal = true;
        if (read.rfind(".fi", 0) == 0 || read.rfind(".EE", 0) == 0) literal = false;
        const std::string request = read.substr(0, read.find(' '));
        static const std::set<std::string> FONT_REQUESTS = {".B", ".I", ".BR", ".IR", ".RB", ".RI", ".BI", ".IB"};
        if (literal || FONT_REQUESTS.count(request) != 0) {
            marked += read + '\n';
            continue;
        }
        for (size_t start = read.find("\\f"); start != std::string::npos; start = read.find("\\f", start + 1)) {
            if (start + 2 >= read.size() || (read[start + 2] != 'B' && read[start + 2] != 'I')) continue;
            const size_t end = read.find("\\f", start + 3);
            marked += read.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3) + '\n';
        }
    }
    return marked;
}

bool hasWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isNameChar(text[at - 1]);
        const size_t end = at + word.size();
        if (startsWord && (end == text.size() || !isNameChar(text[end]))) return true;
    }
    return false;
}

std::vector<std::string> missingFrom(const std::string& manual, const std::set<std::string>& names) {
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        if (!hasWord(manual, name)) missing.push_back(name);
    }
    return missing;
}

// The reader of the header finds what a caller uses: a wrong reading would make the comparison
// below pass on too few names.
TEST(LibraryManual, TheHeaderIsReadAsACallerReadsIt) {
    const HeaderNames header = readHeader();
    for (const char* name :
         {"zex_decode", "zex_archive_open_memory", "zex_crc32", "zex_method_name", "zex_check_version_"}) {
        EXPECT_EQ(header.functions.count(name), 1U) << name;
    }
    for (const char* name :
         {"ZEX_VERSION_STRING", "ZEX_ARCHIVE_OPTIONS_INIT", "ZEX_OPEN_SALVAGE", "zex_check_version"}) {
        EXPECT_EQ(header.macros.count(name), 1U) << name;
    }
    EXPECT_EQ(header.macros.count("ZEX_API"), 0U);
    EXPECT_EQ(header.macros.count("ZEX_ZEX_H"), 0U);
    for (const char* name : {"ZEX_OK", "ZEX_CRC_MISMATCH"}) EXPECT_EQ(header.enumerators.count(name), 1U) << name;
    for (const char* name : {"zex_member", "zex_entry", "zex_archive", "zex_decoder", "zex_read_fn", "zex_pread_fn"}) {
        EXPECT_EQ(header.types.count(name), 1U) << name;
    }
    for (const char* name : {"raw_name", "dos_date", "dos_time", "minute", "bytes_in", "password_size"}) {
        EXPECT_EQ(header.fields.count(name), 1U) << name;
    }
    EXPECT_EQ(header.fields.count("uint32_t"), 0U);
}

TEST(LibraryManual, NamesEveryNameOfTheHeader) {
    const HeaderNames header = readHeader();
    const std::string manual = manualNames();
    const struct {
        const char* kind;
        const std::set<std::string>& names;
    } groups[] = {{"function", header.functions},
                  {"macro", header.macros},
                  {"enumerator", header.enumerators},
                  {"type", header.types},
                  {"structure field", header.fields}};
    for (const auto& group : groups) {
        for (const std::string& name : missingFrom(manual, group.names)) {
            ADD_FAILURE() << "zex.3 does not name the header's " << group.kind << " " << name;
        }
    }
}

}  // namespace
