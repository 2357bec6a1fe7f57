#pragma once
// An exclusive hold on an open file, so that one job file feeds one run only.

namespace zarn {

// Returned by LockExclusive when another open of the file holds the lock.
constexpr int kLockedByOther = -1;

// Takes the exclusive lock on fd without waiting, then confirms that path
// still names the file behind fd: a run that opened the file just before
// another run deleted it would otherwise redo a finished job. Returns 0,
// kLockedByOther, ENOENT when the file is no longer at path, or the errno
// value of another failure.
int LockExclusive(int fd, const char* path);

} // namespace zarn
