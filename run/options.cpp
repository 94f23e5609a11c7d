// SPDX-License-Identifier: MIT
// The command line: the banner, the option letters and their conflicts.
#include "run/options.h"

#include "platform/platform.h"

// Turns the leading dash groups into counts in the shared runOptions; letters only add to it, so
// it must be reset before a new parse. Unknown letters bring out the banner without ending the
// parse. Conflicts are judged on the finished counts, so letter order does not matter.
void showBanner() { printErr("%s", BANNER); }

// Applies one option letter; false when the letter is not one of ours.
static bool applyLetter(RunOptions& o, char letter) {
    switch (letter) {
        case 'a': o.convertText = true; break;
        case 'c': o.toConsole = true; break;
        case 'd': o.makeDirs = true; break;
        case 'l':
            // A second l takes the list level above 1, where the member comments are shown.
            if (o.listing) o.listComments = true;
            o.listing = true;
            break;
        case 'o': o.overwrite = true; break;
        case 'p':
            o.toConsole = true;
            o.quiet = true;
            break;
        case 'q': o.quiet = true; break;
        case 't': o.testOnly = true; break;
        case 'U': o.keepCase = true; break;
        case 'V': o.keepVersions = true; break;
        case 'v':
            o.listing = true;
            o.listComments = true;
            break;
        case 'z': o.commentOnly = true; break;
        case 'e':
        case 'x': break;
        default: return false;
    }
    return true;
}

int parseOptions(int argc, char** argv, bool* bannerShown) {
    bool bannerPending = true;
    int i = 1;
    // A lone "-" is an empty group and is skipped; a dash argument after the archive name is left
    // alone.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        for (const char* c = argv[i] + 1; *c != '\0'; ++c) {
            // applyLetter stands first so that letters still apply once the banner is out.
            if (!applyLetter(runOptions, *c) && bannerPending) {
                showBanner();
                bannerPending = false;
            }
        }
    }
    *bannerShown = !bannerPending;
    return i;
}

bool optionsConflict(const RunOptions& o) {
    return (o.testOnly && o.listing) || (o.testOnly && o.toConsole) || (o.listing && o.toConsole) ||
           (o.testOnly && o.convertText) || (o.convertText && o.listing);
}
