// SPDX-License-Identifier: MIT
// The real archives' members as member streams.

#include "tools/corpus_streams.h"

#include <map>
#include <string>

// Joins the manifest rows with the compressed bytes of their members, once, on the first call;
// later calls return the same list. Each archive is read once and kept while the list is built.
const std::vector<CorpusMemberStream>& corpusMemberStreams() {
    static const std::vector<CorpusMemberStream> all = [] {
        std::vector<CorpusMemberStream> streams;
        std::map<std::string, std::vector<RawMember>> raw;
        for (const CorpusMember& row : readCorpusManifest()) {
            if (row.method > 6) continue;
            auto found = raw.find(row.archive);
            if (found == raw.end())
                found = raw.emplace(row.archive, readRawMembers(readWholeFile(corpusPath(row.archive)))).first;
            // The row's index counts from 0 in central-directory order, the order readRawMembers
            // keeps; at() throws when the archive has fewer members.
            const RawMember& m = found->second.at(static_cast<size_t>(row.index));
            MemberStream s{row.method, row.flags, m.compressed, row.size, 0, {}};
            s.crc32 = row.crc32;
            s.blocksPerLoan = 16;
            streams.push_back({row, std::move(s)});
        }
        return streams;
    }();
    return all;
}
