// Decoding speed of each method, in bytes of output per second: the real input buffer over a
// memory file, the real decoders, the output sink and its CRC-32, in test mode (nothing is
// written). Each run checks the CRC-32 and the size of what it decoded.
//
//   build-bench/bench/zex_bench [--benchmark_filter=Shrink] [--benchmark_repetitions=3 ...]

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "bench_inputs.h"
#include "archive/member_extractor.h"
#include "platform/platform.h"
#include "common/run_state.h"
#include "run/program.h"
#include "run/working_buffers.h"

namespace {

constexpr size_t INPUT_SIZE = 4 << 20;

struct BenchCase {
    MethodSetting setting;
    InputKind kind;
    bool prepared = false;
    uint32_t size = 0;  // uncompressed bytes
    uint32_t crc = 0;   // their CRC-32
    size_t compressedSize = 0;
    int memoryFile = -1;  // holds the compressed data
};

// Each kind of input is made once, when a case of it first runs.
const std::vector<uint8_t>& inputOf(InputKind kind) {
    static std::vector<uint8_t> inputs[INPUT_KIND_COUNT];
    std::vector<uint8_t>& input = inputs[kind];
    if (input.empty()) input = makeInput(kind, INPUT_SIZE);
    return input;
}

// Compresses the case's input into a memory file of its own; false when it cannot.
bool prepareCase(BenchCase* c) {
    if (c->prepared) return true;
    const std::vector<uint8_t>& input = inputOf(c->kind);
    if (input.size() != INPUT_SIZE) return false;
    std::vector<uint8_t> compressed = compressFor(c->setting, input);
    int fd = memfd_create("zex-bench", 0);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < compressed.size()) {
        ssize_t n = write(fd, compressed.data() + done, compressed.size() - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    c->size = static_cast<uint32_t>(input.size());
    c->crc = referenceCrc32(input);
    c->compressedSize = compressed.size();
    c->memoryFile = fd;
    c->prepared = true;
    return true;
}

// One member's decoding, as the extraction pass runs it in test mode, from the start of the
// archive handle; true when the output has the expected size and CRC-32.
bool decodeOnce(const BenchCase& c, int handle) {
    if (!seekHandle(handle, 0)) return false;
    ArchiveInput& in = archiveInput;
    in.archiveHandle = handle;
    in.blockStart = -INPUT_BLOCK_SIZE;  // the first refill reads block 0
    in.cursor = 0;
    in.bytesLeft = 0;
    in.compressedLeft = static_cast<int32_t>(c.compressedSize);
    zex_member member{c.setting.method, c.setting.flags, static_cast<uint32_t>(c.compressedSize), c.size, c.crc};
    zex_result result;
    int verdict = zex_decode(memberDecoder, &member, lendArchiveBlock, nullptr, nullptr, nullptr, &result);
    return verdict == ZEX_OK && result.bytes_written == c.size;
}

void runCase(benchmark::State& state, BenchCase* c) {
    if (!prepareCase(c)) {
        state.SkipWithError("the input could not be made or compressed");
        return;
    }
    // Making the text input ran the decode harness, which resets the run state.
    resetRunState();
    if (!allocateWorkingBuffers(false)) {
        state.SkipWithError("the working buffers could not be allocated");
        return;
    }
    runOptions.testOnly = 1;
    // Opened by path, as zex opens an archive, so that the platform's reading path is the real one.
    std::string path = "/proc/self/fd/" + std::to_string(c->memoryFile);
    int handle = openForReading(path.c_str());
    if (handle < 0) {
        state.SkipWithError("the memory file could not be opened");
        return;
    }
    for (auto _ : state) {
        if (!decodeOnce(*c, handle)) {
            state.SkipWithError("wrong output: size or CRC-32 differs from the input's");
            break;
        }
    }
    closeHandle(handle);
    archiveInput.archiveHandle = -1;
    state.SetBytesProcessed(static_cast<int64_t>(c->size) * state.iterations());
    state.counters["ratio"] = static_cast<double>(c->compressedSize) / static_cast<double>(c->size);
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<std::unique_ptr<BenchCase>> cases;
    for (const MethodSetting& setting : benchMethodSettings()) {
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            auto c = std::make_unique<BenchCase>();
            c->setting = setting;
            c->kind = static_cast<InputKind>(k);
            std::string name = std::string(setting.name) + "/" + inputKindName(c->kind);
            benchmark::RegisterBenchmark(name.c_str(), runCase, c.get())->Unit(benchmark::kMillisecond);
            cases.push_back(std::move(c));
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
