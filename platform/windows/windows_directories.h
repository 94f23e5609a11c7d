#pragma once
// Inside the Windows platform layer: the path of a name in an open directory.

#include <string>

#include "platform/directories.h"

// The wide path of the name in dir (checked as safeRelativePath checks it). False when the name is
// refused or dir is not open; *isDevice then says whether for a reserved device name.
bool pathInDirectory(DirectoryHandle dir, const char* name, std::wstring* path, bool* isDevice);
