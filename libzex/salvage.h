#pragma once
// SPDX-License-Identifier: MIT
// Salvage: how the archive reader (zip_archive.cpp) and the recovery of damaged archives
// (salvage.cpp) meet. The recovery finds the members a damaged archive still holds and writes
// them, with their central headers, into a sound archive in memory, its image; the reader then
// opens the image as it opens any archive and keeps the members' verdicts beside it.

#include <cstddef>
#include <cstdint>

#include "zex/zex.h"

namespace zex {

struct SalvageState;

// The reader's side (zip_archive.cpp). Opens size bytes in memory as an archive, as
// zex_archive_open_memory2 does with the flags (ZEX_OPEN_SALVAGE not among them).
int openMemoryArchive(const uint8_t* bytes, size_t size, const uint16_t* highHalf, unsigned flags,
                      zex_archive** archive);
// Gives an open archive the bytes it reads (freed with it; null when they are the caller's) and
// the verdicts of its entries.
void adoptSalvage(zex_archive* archive, uint8_t* ownedBytes, SalvageState* state);

// The recovery's side (salvage.cpp). Opens an archive in salvage mode: from memory, or through
// readAt (then read into memory whole).
int openSalvaged(const uint8_t* memory, zex_pread_fn readAt, void* context, uint64_t size, const uint16_t* highHalf,
                 unsigned flags, zex_archive** archive);
void releaseSalvage(SalvageState* state);
// The verdict of entry index (below the archive's count), filled whole.
void fillSalvageInfo(const SalvageState& state, size_t index, zex_salvage_info* info);
// What salvage found of the archive as a whole, filled whole.
void fillSalvageSummary(const SalvageState& state, zex_salvage_summary* summary);
// Where entry index's local header was found in the damaged archive.
uint64_t salvagedHeaderOffset(const SalvageState& state, size_t index);

}  // namespace zex
