#include "run/options.h"

#include "archive/input_buffer.h"
#include "output/output_sink.h"
#include "decode/bit_reader.h"
#include "platform/platform.h"

RunOptions runOptions;
CommandLine commandLine;

void showBanner() { printErr("%s", BANNER); }

void resetRunState() {
    runOptions = RunOptions{};
    commandLine.archiveLength = 0;
    commandLine.selectAll = 1;
    commandLine.patternList = nullptr;
    uint8_t* block = archiveInput.blockBuffer;
    archiveInput = ArchiveInput{};
    archiveInput.blockBuffer = block;
    uint8_t* window = outputSink.windowBuffer;
    uint8_t* conversion = outputSink.conversionBuffer;
    outputSink = OutputSink{};
    outputSink.windowBuffer = window;
    outputSink.conversionBuffer = conversion;
    resetBitReader();
}

int zexMain(int, char**) { return 0; }
