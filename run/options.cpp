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
        case 'a': ++o.convertText; break;
        case 'c': ++o.toConsole; break;
        case 'd': ++o.makeDirs; break;
        case 'l': ++o.listLevel; break;
        case 'o': ++o.overwrite; break;
        // Counts as -c plus two -q, so -pq leaves quietLevel at 3 and -p meets the conflicts of
        // -c.
        case 'p':
            ++o.toConsole;
            o.quietLevel = static_cast<int16_t>(o.quietLevel + 2);
            break;
        case 'q': ++o.quietLevel; break;
        case 't': ++o.testOnly; break;
        case 'U': ++o.keepCase; break;
        case 'V': ++o.keepVersions; break;
        case 'v': o.listLevel = static_cast<int16_t>(o.listLevel + 2); break;
        case 'z': ++o.commentOnly; break;
        // Accepted without effect, so they do not bring out the banner.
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
    return (o.testOnly && o.listLevel) || (o.testOnly && o.toConsole) || (o.listLevel && o.toConsole) ||
           (o.testOnly && o.convertText) || (o.convertText && o.listLevel);
}
