// SPDX-License-Identifier: MIT
// Writes the generated archives that bench/time-zex times: one per method setting, each with a
// text, a binary and a varied member of MEMBER_SIZE bytes, a tiny archive for the start-up time,
// sizes.tsv with every archive's uncompressed bytes, and the members' content itself as text.dat,
// binary.dat and varied.dat, for timing other decoders on the same bytes.
//   Usage: make_bench_archives <directory>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "tools/zip_writer.h"

namespace {

constexpr size_t MEMBER_SIZE = 8 << 20;

struct ArchivePlan {
    const char* file;
    int method;
    uint16_t flags;
};

constexpr ArchivePlan PLANS[] = {
    {"stored.zip", 0, 0}, {"shrink.zip", 1, 0}, {"reduce1.zip", 2, 0}, {"reduce4.zip", 5, 0}, {"implode6.zip", 6, 6},
};

ZipMember memberOf(const std::string& name, const std::vector<uint8_t>& content, const MethodSetting& setting) {
    ZipMember m;
    m.name = name;
    m.data = compressFor(setting, content);
    m.method = static_cast<uint16_t>(setting.method);
    m.flags = setting.flags;
    m.crc32 = zipCrc32(content);
    m.uncompressedSize = static_cast<uint32_t>(content.size());
    m.time = dosTime(12, 0, 0);
    m.date = dosDate(1992, 3, 1);
    m.versionNeeded = setting.method == 6 ? 11 : 10;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_bench_archives <directory>\n");
        return 2;
    }
    std::string dir = argv[1];
    std::vector<uint8_t> inputs[INPUT_KIND_COUNT];
    for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
        inputs[k] = makeInput(static_cast<InputKind>(k), MEMBER_SIZE);
        if (inputs[k].size() != MEMBER_SIZE) return 1;
    }
    for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
        std::string name = std::string(inputKindName(static_cast<InputKind>(k))) + ".dat";
        if (!writeFile(dir + "/" + name, inputs[k])) {
            fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
            return 1;
        }
    }
    std::string sizes;
    for (const ArchivePlan& plan : PLANS) {
        MethodSetting setting{plan.file, plan.method, plan.flags};
        ZipArchive archive;
        size_t total = 0;
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            std::string name = std::string(inputKindName(static_cast<InputKind>(k))) + ".dat";
            archive.members.push_back(memberOf(name, inputs[k], setting));
            total += inputs[k].size();
        }
        if (!writeFile(dir + "/" + plan.file, buildArchive(archive))) {
            fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), plan.file);
            return 1;
        }
        sizes += std::string(plan.file) + "\t" + std::to_string(total) + "\n";
    }
    ZipArchive tiny;
    tiny.members.push_back(storedMember("tiny.txt", "a tiny member\r\n"));
    if (!writeFile(dir + "/tiny.zip", buildArchive(tiny))) return 1;
    sizes += "tiny.zip\t15\n";
    return writeFile(dir + "/sizes.tsv", sizes) ? 0 : 1;
}
