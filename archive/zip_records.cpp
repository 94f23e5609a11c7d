// SPDX-License-Identifier: MIT
// The program's three ZIP records, decoded by the format module from the bytes they hold.
#include "archive/zip_records.h"

// Turns raw record bytes into integers, whatever the machine's byte order. A caller fills a
// record's raw array and then calls its decoder, which sets the fields beside it. The three
// records are shared globals, so the next header of a kind replaces the last, and values needed
// later have to be copied out first.
EndRecord endRecord;
CentralHeader centralHeader;
LocalHeader localHeader;

void decodeEndRecord(EndRecord* r) { static_cast<zex::ZipEndFields&>(*r) = zex::decodeEndRecord(r->raw); }

void decodeCentralHeader(CentralHeader* h) {
    static_cast<zex::ZipCentralFields&>(*h) = zex::decodeCentralHeader(h->raw);
}

void decodeLocalHeader(LocalHeader* h) { static_cast<zex::ZipLocalFields&>(*h) = zex::decodeLocalHeader(h->raw); }
