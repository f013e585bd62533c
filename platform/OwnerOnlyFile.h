#pragma once
// Files that may hold a request or what a device sent (the logs, the spool, exports) are readable
// by their owner alone, whatever the umask and whatever mode an earlier file of that name had.
#include <cstdio>
#include <string>

// Opens path as fopen's "wb" (append false) or "ab" does, owner-only; null with errno set when
// it cannot be opened.
std::FILE* OpenOwnerOnly(const std::string& path, bool append);

// Creates path owner-only, or narrows the file there, and writes nothing: a writer that opens it
// by name next (a stream, a QFile) then writes where others cannot read. False with errno set.
bool PrepareOwnerOnly(const std::string& path);

// Narrows the file at path to its owner, best effort: a file system without modes refuses.
void NarrowToOwner(const std::string& path);
