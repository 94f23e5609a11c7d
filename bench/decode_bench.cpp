// SPDX-License-Identifier: MIT
// Decoding speed of each method, in bytes of output per second: the real input buffer over a
// memory file, the real decoders, the output sink and its CRC-32, in test mode (nothing is
// written). Each run checks the CRC-32 and the size of what it decoded.
//
// Beside them, on the same input bytes and in the same run, two reference rows:
//   libdeflate-gzip6: libdeflate's in-memory gzip decompression of the input gzip'ed at level 6
//     (once, at set-up). Its decompressor checks the CRC-32 and the size in the gzip trailer on
//     every run and fails when they differ; the set-up checks that trailer's CRC-32 is the
//     input's, and each run of the row compares its output with the input. Only when the
//     benchmark was built with libdeflate (Debian: libdeflate-dev); else a notice says so.
//   memcpy-crc32: a copy of the input into an output buffer of its size, 64 KiB at a time, each
//     piece put through zex::crc32Update (the CRC-32 the decoders' sink uses) while it is in the
//     cache; each run checks the CRC-32, and the output is compared with the input.
// Each zex row gets the counter vs_libdeflate, its rate over the libdeflate row's on the same
// input (the Stored rows also vs_memcpy_crc32), and a table of rates and ratios follows the run.
// Each decoding setting also has a row "<setting>+limit": its format's limit on the same compressed
// data (format_limits.h), work that every decoder of the format has to do (Shrink: the code reads
// and the output stores; Reduce and Implode: the chain of dependent steps), timed alone and
// checked on every run against what the plain decoder counted. Each zex row gets the counter
// vs_limit, its rate over its limit row's (output bytes per second both), below 1 for every
// decoder, and the limit rows run before the zex rows, after the reference rows.
// Each setting also has two rows that hand every byte to the caller, as a real client is handed
// them: "<setting>+write64K", the callback form with a writer that copies each piece it is given
// into a 64 KiB buffer of the caller's (starting over at its start when it is full), and
// "<setting>+stream64K", the same member read on demand with zex_stream_read, 64 KB a call into a
// buffer of the caller's. Both carry the counter vs_callback, their rate over the callback row's
// (which writes nothing: these rows copy every byte once more); the stream row also carries
// vs_write64K, its rate over the writing callback row's, the fair comparison of the two forms.
// Built against a libzex before 1.1, which has no stream, the stream rows are left out.
// The reference rows run first, so that a filter that keeps them keeps the ratios.
// In a library built with Deflate, a row "Deflated-zlib6" decodes each input as a method 8
// member: the input deflated as a raw stream by zlib at level 6 (once, at set-up), decoded by
// zex_decode_buffer2 into a buffer of the input's size, its verdict ZEX_OK (the CRC-32 and the
// size checked) on every run and its output compared with the input; its vs_libdeflate is
// libzex's Deflate (through zlib) against libdeflate's on the same input.
//
//   build-bench/bench/zex_bench [--benchmark_filter='Shrink|libdeflate|memcpy'] [--benchmark_repetitions=3 ...]
//
// Options of its own, given first: --one-run runs each row exactly once (bench/count-instructions
// counts the instructions of that run under callgrind); --steps prints, for each row with a
// limit, the number of steps its format's chain takes (codes for Shrink, symbols for Reduce,
// literals and copies for Implode) and ends; --machine-level=LEVEL runs the decoders at that
// level (baseline, x86-64-v3) instead of the best one the processor runs, so that the levels can
// be timed against each other.

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef ZEX_BENCH_LIBDEFLATE
#define ZEX_BENCH_LIBDEFLATE 0
#endif
#if ZEX_DEFLATE
#include <zlib.h>
#endif
#if ZEX_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "archive/input_buffer.h"
#include "archive/zip_records.h"
#include "libzex/crc32.h"
#include "libzex/decoder_state.h"
#include "libzex/machine_level.h"
#include "bench_inputs.h"
#include "format_limits.h"
#include "archive/member_extractor.h"
#include "platform/platform.h"
#include "common/run_state.h"
#include "run/program.h"
#include "run/working_buffers.h"
#include "zex/zex.h"

namespace {

constexpr size_t INPUT_SIZE = 4 << 20;
// The caller's buffer of the writing and the streaming rows: each stream read asks for this much.
constexpr size_t CALLER_BUFFER = 64 << 10;

#if defined(ZEX_VERSION_NUMBER) && ZEX_VERSION_NUMBER >= 0x010100
#define ZEX_BENCH_STREAM 1
#else
#define ZEX_BENCH_STREAM 0
#endif

// How a row's member hands its output to the caller.
enum class OutputForm {
    CALLBACK,  // zex_decode without a writer: test mode, nothing written
    WRITE,     // zex_decode with a writer that copies into the caller's buffer
    STREAM,    // zex_stream_read into the caller's buffer
};

struct BenchCase {
    MethodSetting setting;
    InputKind kind;
    OutputForm form = OutputForm::CALLBACK;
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

// The compressed data of each setting and kind, made once, when a row of it first runs.
const std::vector<uint8_t>& compressedOf(const MethodSetting& setting, InputKind kind) {
    static std::map<std::string, std::vector<uint8_t>> made;
    const std::string key = std::string(setting.name) + "/" + inputKindName(kind);
    auto found = made.find(key);
    if (found == made.end()) found = made.emplace(key, compressFor(setting, inputOf(kind))).first;
    return found->second;
}

// Compresses the case's input into a memory file of its own; false when it cannot.
bool prepareCase(BenchCase* c) {
    if (c->prepared) return true;
    const std::vector<uint8_t>& input = inputOf(c->kind);
    if (input.size() != INPUT_SIZE) return false;
    const std::vector<uint8_t>& compressed = compressedOf(c->setting, c->kind);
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

// The caller's buffer, and where the next byte goes in it.
struct CallerBuffer {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(CALLER_BUFFER);
    size_t used = 0;
};

// The writing row's writer: the piece copied into the caller's buffer, which a real client would
// hand on each time it is full; here it starts over at its start.
int copyToCallerBuffer(void* context, const unsigned char* data, size_t size) {
    CallerBuffer& b = *static_cast<CallerBuffer*>(context);
    while (size > 0) {
        if (b.used == b.bytes.size()) b.used = 0;
        const size_t n = std::min(size, b.bytes.size() - b.used);
        memcpy(b.bytes.data() + b.used, data, n);
        b.used += n;
        data += n;
        size -= n;
    }
    return 0;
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
    zex_member member{c.setting.method, c.setting.flags, static_cast<uint32_t>(c.compressedSize), c.size, c.crc};
    static CallerBuffer buffer;
    buffer.used = 0;
#if ZEX_BENCH_STREAM
    if (c.form == OutputForm::STREAM) {
        if (zex_stream_open(memberDecoder, &member, lendArchiveBlock, nullptr) != ZEX_OK) return false;
        size_t produced = 0;
        int code = ZEX_MORE;
        while (code == ZEX_MORE)
            code = zex_stream_read(memberDecoder, buffer.bytes.data(), buffer.bytes.size(), &produced);
        zex_report report;
        zex_decoder_report(memberDecoder, &report);
        return code == ZEX_OK && report.bytes_out == c.size;
    }
#endif
    const bool writes = c.form == OutputForm::WRITE;
    zex_result result;
    int verdict = zex_decode(memberDecoder, &member, lendArchiveBlock, nullptr, writes ? copyToCallerBuffer : nullptr,
                             writes ? &buffer : nullptr, &result);
    return verdict == ZEX_OK && result.bytes_written == c.size;
}

// The level the decoders run at: the best one here, or the one --machine-level names.
zex::MachineLevel machineLevel = zex::bestMachineLevel();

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
    if (!zex::setMachineLevel(*memberDecoder, machineLevel)) {
        state.SkipWithError("the processor does not run the machine level asked for");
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
    closeReadHandle(handle);
    archiveInput.archiveHandle = -1;
    state.SetBytesProcessed(static_cast<int64_t>(c->size) * state.iterations());
    state.counters["ratio"] = static_cast<double>(c->compressedSize) / static_cast<double>(c->size);
}

// A limit row's case: the stream of a setting and kind, and what its kernel must see.
struct LimitCase {
    MethodSetting setting;
    InputKind kind;
    bool prepared = false;
    LimitStreamPtr stream;
    std::string failure;  // why the stream could not be prepared
};

bool prepareLimitCase(LimitCase* c) {
    if (c->prepared) return c->stream != nullptr;
    c->prepared = true;
    const std::vector<uint8_t>& input = inputOf(c->kind);
    if (input.size() != INPUT_SIZE) {
        c->failure = "the input could not be made";
        return false;
    }
    c->stream = prepareLimit(c->setting, compressedOf(c->setting, c->kind), input, &c->failure);
    return c->stream != nullptr;
}

void runLimitCase(benchmark::State& state, LimitCase* c) {
    if (!prepareLimitCase(c)) {
        state.SkipWithError(c->failure.c_str());
        return;
    }
    const LimitTally expected = expectedTally(*c->stream);
    for (auto _ : state) {
        LimitTally seen = runLimit(*c->stream);
        benchmark::DoNotOptimize(seen);
        if (!(seen == expected)) {
            static char message[200];
            snprintf(message, sizeof message,
                     "the kernel saw %llu steps, symbol sum %llu, %llu bits; the plain decoder %llu, %llu, %llu",
                     static_cast<unsigned long long>(seen.steps), static_cast<unsigned long long>(seen.sum),
                     static_cast<unsigned long long>(seen.bits), static_cast<unsigned long long>(expected.steps),
                     static_cast<unsigned long long>(expected.sum), static_cast<unsigned long long>(expected.bits));
            state.SkipWithError(message);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(inputOf(c->kind).size()) * state.iterations());
    state.counters["steps"] = static_cast<double>(expected.steps);
}

// A reference row's case: the input of one kind, and what its runs need.
struct ReferenceCase {
    InputKind kind;
    bool prepared = false;
    uint32_t crc = 0;              // the input's CRC-32
    std::vector<uint8_t> gzipped;  // the libdeflate row's: the input gzip'ed at level 6
    std::vector<uint8_t> output;   // where each run writes the input's bytes again
};

// The end of a reference row's runs: their output must be the input, byte for byte.
void finishReference(benchmark::State& state, const ReferenceCase& c, const std::vector<uint8_t>& input) {
    if (state.error_occurred()) return;
    if (memcmp(c.output.data(), input.data(), input.size()) != 0) {
        state.SkipWithError("wrong output: it differs from the input");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(input.size()) * state.iterations());
}

#if ZEX_BENCH_LIBDEFLATE
// Gzips the case's input at level 6; false when it cannot, or when the CRC-32 in the gzip
// trailer, the one the decompressor checks, is not the input's.
bool prepareGzipCase(ReferenceCase* c) {
    if (c->prepared) return true;
    const std::vector<uint8_t>& input = inputOf(c->kind);
    if (input.size() != INPUT_SIZE) return false;
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    if (compressor == nullptr) return false;
    c->gzipped.resize(libdeflate_gzip_compress_bound(compressor, input.size()));
    size_t n = libdeflate_gzip_compress(compressor, input.data(), input.size(), c->gzipped.data(), c->gzipped.size());
    libdeflate_free_compressor(compressor);
    if (n < 18) return false;  // the smallest gzip file: a 10-byte header and an 8-byte trailer
    c->gzipped.resize(n);
    c->crc = referenceCrc32(input);
    const uint8_t* trailer = c->gzipped.data() + n - 8;
    uint32_t trailerCrc = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | static_cast<uint32_t>(trailer[3]) << 24;
    if (trailerCrc != c->crc) return false;
    c->output.assign(input.size(), 0);
    c->prepared = true;
    return true;
}

void runGzipCase(benchmark::State& state, ReferenceCase* c) {
    if (!prepareGzipCase(c)) {
        state.SkipWithError("the input could not be made or gzip'ed");
        return;
    }
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (decompressor == nullptr) {
        state.SkipWithError("no libdeflate decompressor");
        return;
    }
    const std::vector<uint8_t>& input = inputOf(c->kind);
    std::fill(c->output.begin(), c->output.end(), 0);  // so that the comparison at the end sees these runs' bytes
    for (auto _ : state) {
        size_t produced = 0;
        // Success includes the trailer's check: the CRC-32 and the size of the output.
        libdeflate_result r = libdeflate_gzip_decompress(decompressor, c->gzipped.data(), c->gzipped.size(),
                                                         c->output.data(), c->output.size(), &produced);
        if (r != LIBDEFLATE_SUCCESS || produced != input.size()) {
            state.SkipWithError("wrong output: libdeflate failed, or its size differs from the input's");
            break;
        }
    }
    libdeflate_free_decompressor(decompressor);
    finishReference(state, *c, input);
    state.counters["ratio"] = static_cast<double>(c->gzipped.size()) / static_cast<double>(input.size());
}
#endif

#if ZEX_DEFLATE
const char* const DEFLATE_ROW = "Deflated-zlib6";

// The Deflate row's case: the input of one kind deflated as a raw stream, and a decoder.
struct DeflateCase {
    InputKind kind;
    bool prepared = false;
    std::vector<uint8_t> deflated;
    uint32_t crc = 0;
    std::vector<uint8_t> output;
};

bool prepareDeflateCase(DeflateCase* c) {
    if (c->prepared) return !c->deflated.empty();
    c->prepared = true;
    const std::vector<uint8_t>& input = inputOf(c->kind);
    if (input.empty()) return false;
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    c->deflated.resize(deflateBound(&z, static_cast<uLong>(input.size())));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = c->deflated.data();
    z.avail_out = static_cast<uInt>(c->deflated.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    c->deflated.resize(done ? z.total_out : 0);
    deflateEnd(&z);
    c->crc = zex_crc32(0, input.data(), input.size());
    c->output.assign(input.size(), 0);
    return done;
}

void runDeflateCase(benchmark::State& state, DeflateCase* c) {
    if (!prepareDeflateCase(c)) {
        state.SkipWithError("the input could not be made or deflated");
        return;
    }
    const std::vector<uint8_t>& input = inputOf(c->kind);
    zex_decoder* decoder = zex_decoder_new();
    if (decoder == nullptr) {
        state.SkipWithError("no decoder");
        return;
    }
    const zex_member member{8, 0, static_cast<uint32_t>(c->deflated.size()), static_cast<uint32_t>(input.size()),
                            c->crc};
    std::fill(c->output.begin(), c->output.end(), 0);
    for (auto _ : state) {
        zex_report report{};
        int code = zex_decode_buffer2(decoder, &member, c->deflated.data(), c->deflated.size(), c->output.data(),
                                      c->output.size(), &report, sizeof report);
        if (code != ZEX_OK || report.bytes_out != input.size()) {
            state.SkipWithError("wrong output: the verdict is not ZEX_OK, or the size differs from the input's");
            break;
        }
    }
    zex_decoder_free(decoder);
    if (!state.error_occurred() && memcmp(c->output.data(), input.data(), input.size()) != 0)
        state.SkipWithError("wrong output: it differs from the input");
    if (!state.error_occurred()) state.SetBytesProcessed(static_cast<int64_t>(input.size()) * state.iterations());
    state.counters["ratio"] = static_cast<double>(c->deflated.size()) / static_cast<double>(input.size());
}
#endif

// The piece the copy row copies and then checksums, small enough to be still in the cache.
constexpr size_t COPY_PIECE = 64 << 10;

void runCopyCase(benchmark::State& state, ReferenceCase* c) {
    const std::vector<uint8_t>& input = inputOf(c->kind);
    if (input.size() != INPUT_SIZE) {
        state.SkipWithError("the input could not be made");
        return;
    }
    if (!c->prepared) {
        c->crc = referenceCrc32(input);
        c->output.assign(input.size(), 0);
        c->prepared = true;
    }
    std::fill(c->output.begin(), c->output.end(), 0);
    for (auto _ : state) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t at = 0; at < input.size(); at += COPY_PIECE) {
            size_t n = std::min(COPY_PIECE, input.size() - at);
            memcpy(c->output.data() + at, input.data() + at, n);
            crc = zex::crc32Update(crc, c->output.data() + at, n);
        }
        if (~crc != c->crc) {
            state.SkipWithError("wrong CRC-32 of the copy");
            break;
        }
    }
    finishReference(state, *c, input);
}

// Row names: "<setting>/<kind>"; the reference settings.
const char* const GZIP_ROW = "libdeflate-gzip6";
const char* const COPY_ROW = "memcpy-crc32";

std::string rowName(const std::string& setting, InputKind kind) { return setting + "/" + inputKindName(kind); }
// A writing and a streaming row's setting: the callback row's, with this after it.
const char* const WRITE_SUFFIX = "+write64K";
const char* const STREAM_SUFFIX = "+stream64K";
// A limit row's setting: the decoding row's, with this after it.
const char* const LIMIT_SUFFIX = "+limit";

// The rates (bytes per second) of the rows reported so far, by row name: each repetition's, and
// the mean and median over the repetitions when those are reported.
struct RowRates {
    std::vector<double> runs;
    std::map<std::string, double> aggregates;
};
std::map<std::string, RowRates> reportedRates;

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The rate of a row to hold a run against: the aggregate of the same name (mean, median) for an
// aggregate, else the median of the row's repetitions so far; 0 when the row has not run.
double referenceRate(const std::string& row, const std::string& aggregate) {
    auto found = reportedRates.find(row);
    if (found == reportedRates.end()) return 0;
    const RowRates& r = found->second;
    if (!aggregate.empty()) {
        auto a = r.aggregates.find(aggregate);
        return a == r.aggregates.end() ? 0 : a->second;
    }
    return r.runs.empty() ? 0 : medianOf(r.runs);
}

// The rate the summary shows for a row: its median aggregate when there is one, else the median
// of its repetitions; 0 when it did not run or failed.
double summaryRate(const std::string& row) {
    double median = referenceRate(row, "median");
    return median > 0 ? median : referenceRate(row, "");
}

// The console reporter, with each zex row's ratios to the reference rows on its input, and the
// record of every row's rate for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
   public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown = runs;
        for (Run& run : shown) {
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes == run.counters.end()) continue;  // a failed run, or a statistic without rates
            std::string aggregate;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name != "mean" && run.aggregate_name != "median") continue;
                aggregate = run.aggregate_name;
            }
            const std::string& row = run.run_name.function_name;
            double rate = bytes->second.value;
            if (aggregate.empty()) {
                reportedRates[row].runs.push_back(rate);
            } else {
                reportedRates[row].aggregates[aggregate] = rate;
            }
            size_t slash = row.find('/');
            std::string setting = row.substr(0, row.rfind('/'));
            std::string kind = row.substr(row.rfind('/') + 1);
            if (slash == std::string::npos || setting == GZIP_ROW || setting == COPY_ROW) continue;
            const size_t write = setting.find(WRITE_SUFFIX);
            const size_t stream = setting.find(STREAM_SUFFIX);
            const size_t suffix = std::min(write, stream);
            if (suffix != std::string::npos) {
                double callback = referenceRate(setting.substr(0, suffix) + "/" + kind, aggregate);
                if (callback > 0) run.counters["vs_callback"] = rate / callback;
                double writing = referenceRate(setting.substr(0, suffix) + WRITE_SUFFIX + "/" + kind, aggregate);
                if (stream != std::string::npos && writing > 0) run.counters["vs_write64K"] = rate / writing;
            } else if (setting.find(LIMIT_SUFFIX) == std::string::npos) {
                std::string limitRow = setting;
                limitRow.append(LIMIT_SUFFIX).append("/").append(kind);
                double limit = referenceRate(limitRow, aggregate);
                if (limit > 0) run.counters["vs_limit"] = rate / limit;
            }
            double gzip = referenceRate(std::string(GZIP_ROW) + "/" + kind, aggregate);
            if (gzip > 0) run.counters["vs_libdeflate"] = rate / gzip;
            double copy = referenceRate(std::string(COPY_ROW) + "/" + kind, aggregate);
            if (setting == "Stored" && copy > 0) run.counters["vs_memcpy_crc32"] = rate / copy;
        }
        ConsoleReporter::ReportRuns(shown);
    }
};

// A cell of the summary: the rate in MiB/s, and its ratio to the reference rate when both are known.
void printCell(double rate, double reference) {
    if (rate <= 0) {
        printf(" %17s", "-");
    } else if (reference > 0) {
        printf(" %9.1f %6.2fx", rate / (1 << 20), rate / reference);
    } else {
        printf(" %9.1f %7s", rate / (1 << 20), "");
    }
}

// The table after the run: each row's rate on each input, and its ratio to libdeflate's on the
// same input; the Stored row's ratio to the copy row's under it.
void printSummary(bool withGzip) {
    printf("\nRates in MiB/s of output per CPU second (median of the repetitions), and the ratio to %s:\n",
           withGzip ? "libdeflate on the same input" : "the copy row (libdeflate not built in)");
    printf("%-24s", "row");
    for (int k = 0; k < INPUT_KIND_COUNT; ++k) printf(" %17s", inputKindName(static_cast<InputKind>(k)));
    printf("\n");
    std::vector<std::string> settings;
    if (withGzip) settings.push_back(GZIP_ROW);
    settings.push_back(COPY_ROW);
    for (const MethodSetting& setting : benchMethodSettings()) settings.push_back(setting.name);
    for (const MethodSetting& setting : benchMethodSettings()) {
        const std::string limit = std::string(setting.name) + LIMIT_SUFFIX;
        for (int k = 0; k < INPUT_KIND_COUNT; ++k)
            if (summaryRate(rowName(limit, static_cast<InputKind>(k))) > 0) {
                settings.push_back(limit);
                break;
            }
    }
    const char* against = withGzip ? GZIP_ROW : COPY_ROW;
    for (const std::string& setting : settings) {
        printf("%-24s", setting.c_str());
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            InputKind kind = static_cast<InputKind>(k);
            printCell(summaryRate(rowName(setting, kind)), summaryRate(rowName(against, kind)));
        }
        printf("\n");
    }
    // Each decoding row against its format's limit on the same stream.
    for (const MethodSetting& setting : benchMethodSettings()) {
        const std::string limit = std::string(setting.name) + LIMIT_SUFFIX;
        bool any = false;
        for (int k = 0; k < INPUT_KIND_COUNT; ++k)
            any = any || summaryRate(rowName(limit, static_cast<InputKind>(k))) > 0;
        if (!any) continue;
        printf("%-24s", (std::string(setting.name) + " / limit").c_str());
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            InputKind kind = static_cast<InputKind>(k);
            double rate = summaryRate(rowName(setting.name, kind));
            double reference = summaryRate(rowName(limit, kind));
            if (rate > 0 && reference > 0) {
                printf(" %9s %6.2fx", "", rate / reference);
            } else {
                printf(" %17s", "-");
            }
        }
        printf("   (ratio to its format's limit row)\n");
    }
    // The rows that hand the output to the caller: the writing rows against the callback row of
    // their setting, the streaming rows against the writing row, then against the callback row.
    const struct {
        const char* suffix;
        const char* against;
        const char* note;
    } handedOn[] = {
        {WRITE_SUFFIX, "", "ratio to the callback row"},
        {STREAM_SUFFIX, WRITE_SUFFIX, "ratio to the writing callback row"},
        {STREAM_SUFFIX, "", "ratio to the callback row"},
    };
    for (const auto& h : handedOn) {
        for (const MethodSetting& setting : benchMethodSettings()) {
            const std::string row = std::string(setting.name) + h.suffix;
            const std::string against = std::string(setting.name) + h.against;
            bool any = false;
            for (int k = 0; k < INPUT_KIND_COUNT; ++k)
                any = any || summaryRate(rowName(row, static_cast<InputKind>(k))) > 0;
            if (!any) continue;
            printf("%-24s", row.c_str());
            for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
                InputKind kind = static_cast<InputKind>(k);
                printCell(summaryRate(rowName(row, kind)), summaryRate(rowName(against, kind)));
            }
            printf("   (%s)\n", h.note);
        }
    }
    printf("%-24s", "Stored / memcpy-crc32");
    for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
        InputKind kind = static_cast<InputKind>(k);
        double stored = summaryRate(rowName("Stored", kind));
        double copy = summaryRate(rowName(COPY_ROW, kind));
        if (stored > 0 && copy > 0) {
            printf(" %9s %6.2fx", "", stored / copy);
        } else {
            printf(" %17s", "-");
        }
    }
    printf("\n");
}

// Set by --one-run: every row runs exactly once.
bool oneRun = false;

template <typename Case>
void registerRow(const std::string& name, void (*run)(benchmark::State&, Case*), Case* c) {
    benchmark::internal::Benchmark* row = benchmark::RegisterBenchmark(name.c_str(), run, c);
    row->Unit(benchmark::kMillisecond);
    if (oneRun) row->Iterations(1);
}

// The limit rows' cases, for each setting that has a limit and each kind.
std::vector<std::unique_ptr<LimitCase>> limitCases() {
    std::vector<std::unique_ptr<LimitCase>> made;
    for (const MethodSetting& setting : benchMethodSettings()) {
        if (setting.method == 0) continue;  // a stored member has no chain but the copy
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            auto c = std::make_unique<LimitCase>();
            c->setting = setting;
            c->kind = static_cast<InputKind>(k);
            made.push_back(std::move(c));
        }
    }
    return made;
}

// --steps: each limit row's number of steps, as the plain decoder counted them.
int printSteps(std::vector<std::unique_ptr<LimitCase>>& limits) {
    int status = 0;
    for (auto& c : limits) {
        const std::string row = rowName(c->setting.name, c->kind);
        if (!prepareLimitCase(c.get())) {
            fprintf(stderr, "%s: %s\n", row.c_str(), c->failure.c_str());
            status = 1;
            continue;
        }
        printf("%s %llu\n", row.c_str(), static_cast<unsigned long long>(expectedTally(*c->stream).steps));
    }
    return status;
}

constexpr char MACHINE_LEVEL_OPTION[] = "--machine-level=";

bool isMachineLevelOption(const char* argument) {
    return strncmp(argument, MACHINE_LEVEL_OPTION, strlen(MACHINE_LEVEL_OPTION)) == 0;
}

// --machine-level=NAME: the level of that name; false when there is none.
bool takeMachineLevel(const char* argument) {
    for (zex::MachineLevel level : {zex::MachineLevel::BASELINE, zex::MachineLevel::X86_64_V3}) {
        if (strcmp(argument + strlen(MACHINE_LEVEL_OPTION), zex::machineLevelName(level)) == 0) {
            machineLevel = level;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool stepsOnly = false;
    while (argc > 1 &&
           (strcmp(argv[1], "--one-run") == 0 || strcmp(argv[1], "--steps") == 0 || isMachineLevelOption(argv[1]))) {
        if (isMachineLevelOption(argv[1])) {
            if (!takeMachineLevel(argv[1])) {
                fprintf(stderr, "zex_bench: %s: the levels are baseline and x86-64-v3\n", argv[1]);
                return 1;
            }
        } else {
            (strcmp(argv[1], "--steps") == 0 ? stepsOnly : oneRun) = true;
        }
        for (int i = 1; i < argc; ++i) argv[i] = argv[i + 1];
        --argc;
    }
    if (!zex::machineLevelRuns(machineLevel)) {
        fprintf(stderr, "zex_bench: this processor or build does not run the level %s\n",
                zex::machineLevelName(machineLevel));
        return 1;
    }
    static std::vector<std::unique_ptr<LimitCase>> limits = limitCases();
    if (stepsOnly) return printSteps(limits);
    printf("machine level of the decoders: %s\n", zex::machineLevelName(machineLevel));
    // The reference rows first, so that the zex rows can be held against them as they are reported.
    static ReferenceCase references[2][INPUT_KIND_COUNT];
    for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
        InputKind kind = static_cast<InputKind>(k);
#if ZEX_BENCH_LIBDEFLATE
        references[0][k].kind = kind;
        registerRow(rowName(GZIP_ROW, kind), runGzipCase, &references[0][k]);
#endif
        references[1][k].kind = kind;
        registerRow(rowName(COPY_ROW, kind), runCopyCase, &references[1][k]);
    }
    // Then each format's limit, before the decoders held against it.
    for (auto& c : limits)
        registerRow(rowName(std::string(c->setting.name) + LIMIT_SUFFIX, c->kind), runLimitCase, c.get());
    static std::vector<std::unique_ptr<BenchCase>> cases;
    for (const MethodSetting& setting : benchMethodSettings()) {
        for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
            auto c = std::make_unique<BenchCase>();
            c->setting = setting;
            c->kind = static_cast<InputKind>(k);
            registerRow(rowName(setting.name, c->kind), runCase, c.get());
            cases.push_back(std::move(c));
        }
    }
#if ZEX_DEFLATE
    // Deflate, through zlib, on the same inputs.
    static DeflateCase deflateCases[INPUT_KIND_COUNT];
    for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
        deflateCases[k].kind = static_cast<InputKind>(k);
        registerRow(rowName(DEFLATE_ROW, deflateCases[k].kind), runDeflateCase, &deflateCases[k]);
    }
#endif
    // The output handed to the caller, by a writer and on demand, after all of those.
    const std::pair<OutputForm, const char*> handedOn[] = {{OutputForm::WRITE, WRITE_SUFFIX},
                                                           {OutputForm::STREAM, STREAM_SUFFIX}};
    for (const auto& [form, suffix] : handedOn) {
        if (form == OutputForm::STREAM && !ZEX_BENCH_STREAM) continue;
        for (const MethodSetting& setting : benchMethodSettings()) {
            for (int k = 0; k < INPUT_KIND_COUNT; ++k) {
                auto c = std::make_unique<BenchCase>();
                c->setting = setting;
                c->kind = static_cast<InputKind>(k);
                c->form = form;
                registerRow(rowName(std::string(setting.name) + suffix, c->kind), runCase, c.get());
                cases.push_back(std::move(c));
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const bool withGzip = ZEX_BENCH_LIBDEFLATE != 0;
    if (!withGzip) {
        printf(
            "libdeflate reference row: not built in (install libdeflate-dev and configure again); no vs_libdeflate "
            "ratios\n");
        fflush(stdout);
    }
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Color : RatioReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(withGzip);
    return 0;
}
