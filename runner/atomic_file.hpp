#pragma once
// Files replaced whole: a reader sees the old version or the new one, never a
// part of either, and a write that fails leaves the old version (or none) and
// no temporary file behind.
#include <string>

// Writes text into a new file beside path, flushes it to the disk and renames
// it over path. The signals that end the runner wait until it is done. On
// failure removes that file and throws std::runtime_error naming path and the
// system's reason; path stays as it was.
void WriteAtomically(const std::string& path, const std::string& text);
