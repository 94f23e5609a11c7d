// The program's entry point: hands the command line to zexMain.
#include "platform/platform.h"
#include "run/options.h"

int main(int argc, char** argv) { endProcess(zexMain(argc, argv)); }
