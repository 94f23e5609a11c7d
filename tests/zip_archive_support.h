#pragma once
// SPDX-License-Identifier: MIT
// What the archive reader's tests share: opening an archive from memory or through a read
// function held to the archive's bounds, reading a stream to its verdict, and the corpus manifest
// grouped by archive with its names as stored.

#include <gtest/gtest.h>
#include <zex/zex.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libzex/zip_format.h"
#include "tools/corpus_reader.h"
#include "tools/zip_writer.h"

// Opening in either form.

enum class Form { MEMORY, READER };

// A positioned-read source over bytes held in a vector, which can be told to fail.
// The archive is the first `size` bytes (all of them when size is UINT64_MAX); the library must
// never ask for a byte beyond them.
struct PreadSource {
    const std::vector<uint8_t>* bytes = nullptr;
    uint64_t failAt = UINT64_MAX;  // a read that reaches this offset fails
    bool shortRead = false;        // ... or comes up short of it instead
    uint64_t size = UINT64_MAX;
};

inline size_t preadFromVector(void* context, uint64_t offset, void* buffer, size_t size) {
    auto* s = static_cast<PreadSource*>(context);
    uint64_t end = std::min<uint64_t>(s->size, s->bytes->size());
    if (s->size != UINT64_MAX && (offset > s->size || size > s->size - offset))
        ADD_FAILURE() << "a read of " << size << " bytes at " << offset << " beyond the archive's " << s->size;
    if (offset > end) return 0;
    size_t n = std::min<uint64_t>(size, end - offset);
    if (offset + n > s->failAt) {
        if (!s->shortRead) return ZEX_READ_FAILED;
        n = s->failAt > offset ? static_cast<size_t>(s->failAt - offset) : 0;
    }
    if (n > 0) memcpy(buffer, s->bytes->data() + offset, n);
    return n;
}

struct ArchiveCloser {
    void operator()(zex_archive* a) const { zex_archive_close(a); }
};
using ArchivePtr = std::unique_ptr<zex_archive, ArchiveCloser>;

struct Opened {
    int code;
    ArchivePtr archive;
    std::unique_ptr<PreadSource> source;  // kept alive while the archive reads through it
};

// Opens the archive that is the first size bytes of bytes (all of them by default).
inline Opened openArchive(const std::vector<uint8_t>& bytes, Form form, int codepage = 0, size_t size = SIZE_MAX) {
    Opened o;
    zex_archive* a = nullptr;
    size = std::min(size, bytes.size());
    if (form == Form::MEMORY) {
        o.code = zex_archive_open_memory(bytes.data(), size, codepage, &a);
    } else {
        o.source = std::make_unique<PreadSource>();
        o.source->bytes = &bytes;
        o.source->size = size;
        o.code = zex_archive_open_reader(preadFromVector, o.source.get(), size, codepage, &a);
    }
    o.archive.reset(a);
    if (o.code != ZEX_OK) {
        EXPECT_EQ(a, nullptr);
    }
    return o;
}

inline const Form BOTH_FORMS[] = {Form::MEMORY, Form::READER};

inline const char* formName(Form f) { return f == Form::MEMORY ? "memory" : "reader"; }

struct DecoderFree {
    void operator()(zex_decoder* d) const { zex_decoder_free(d); }
};
using DecoderPtr = std::unique_ptr<zex_decoder, DecoderFree>;

// Reads the stream open on decoder to its verdict, capacity bytes at a time.
inline int readStream(zex_decoder* decoder, std::vector<uint8_t>* out, size_t capacity = 65536) {
    std::vector<uint8_t> buffer(capacity);
    out->clear();
    for (;;) {
        size_t produced = 0;
        int code = zex_stream_read(decoder, buffer.data(), buffer.size(), &produced);
        EXPECT_LE(produced, capacity);
        out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
        if (code != ZEX_MORE) return code;
    }
}

// The manifest writes a name's bytes outside printable ASCII as \xhh; these are the bytes.
inline std::string storedName(const std::string& manifestName) {
    std::string bytes;
    for (size_t i = 0; i < manifestName.size(); ++i) {
        if (manifestName.compare(i, 2, "\\x") == 0 && i + 4 <= manifestName.size()) {
            bytes += static_cast<char>(std::stoi(manifestName.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            bytes += manifestName[i];
        }
    }
    return bytes;
}

inline std::map<std::string, std::vector<CorpusMember>> corpusByArchive() {
    std::map<std::string, std::vector<CorpusMember>> byArchive;
    for (CorpusMember m : readCorpusManifest()) {
        m.name = storedName(m.name);
        byArchive[m.archive].push_back(m);
    }
    return byArchive;
}

// The name as UTF-8, read in code page 437: the corpus's names are ASCII but for one, written by
// an archiver on a DOS machine with the code page's letters.
inline std::string utf8Name(const std::string& stored) {
    if (stored == "\xE2\xA5\xE1\xE2.txt") return "\u0393\u00D1\u00DF\u0393.txt";  // ΓÑßΓ
    for (char c : stored) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "a name the test cannot spell";
    return stored;
}

// Cuts every corpus archive short at every length from denseBeforeDirectory bytes before its
// central directory to the whole, and at every stride-th length below that, where all the reader
// can search for an end record is member data. Every open ends in a clear code; one that succeeds
// lists entries whose raw bytes can be read to a verdict.
inline void truncationSweep(size_t denseBeforeDirectory, size_t stride) {
    const std::set<int> clear = {ZEX_OK, ZEX_NOT_AN_ARCHIVE, ZEX_BAD_ARCHIVE, ZEX_MULTI_DISK};
    DecoderPtr decoder(zex_decoder_new());
    for (const auto& [name, members] : corpusByArchive()) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> whole = readWholeFile(corpusPath(name));
        Opened full = openArchive(whole, Form::MEMORY);
        ASSERT_EQ(full.code, ZEX_OK);
        size_t commentSize = 0;
        zex_archive_comment(full.archive.get(), &commentSize);
        size_t endRecord = whole.size() - END_RECORD_SIZE - commentSize;
        size_t directory = zex::decodeEndRecord(&whole.at(endRecord)).directoryOffset;
        size_t dense = directory > denseBeforeDirectory ? directory - denseBeforeDirectory : 0;
        for (size_t length = 0; length < whole.size(); length += length < dense ? stride : 1) {
            // Through a read function that holds the library to the shortened size; in memory, a
            // copy of just those bytes where it is cheap (so that a sanitizer sees any read past
            // them), else the same bytes with the shorter size.
            Form form = length % 2 == 0 ? Form::MEMORY : Form::READER;
            std::vector<uint8_t> cut;
            if (form == Form::MEMORY && whole.size() < 100000) cut.assign(whole.begin(), whole.begin() + length);
            Opened o = cut.empty() ? openArchive(whole, form, 0, length) : openArchive(cut, form);
            ASSERT_TRUE(clear.count(o.code)) << "length " << length << ": code " << o.code;
            if (length >= endRecord + END_RECORD_SIZE) {
                // Only the comment is cut: the directory is whole.
                ASSERT_EQ(o.code, ZEX_OK) << length;
                EXPECT_EQ(zex_archive_count(o.archive.get()), members.size());
            }
            if (o.code != ZEX_OK) continue;
            for (size_t i = 0; i < zex_archive_count(o.archive.get()); ++i) {
                int code = zex_archive_open_raw(o.archive.get(), i, decoder.get());
                ASSERT_TRUE(code == ZEX_OK || code == ZEX_BAD_ARCHIVE) << length << " " << code;
                std::vector<uint8_t> out;
                if (code == ZEX_OK) readStream(decoder.get(), &out);
            }
        }
    }
}
