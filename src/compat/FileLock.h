#pragma once
// An exclusive hold on an open file, so that one job file feeds one run only,
// and the removal of just the file that was held.

namespace zarn {

// Returned by LockExclusive when another open of the file holds the lock.
constexpr int kLockedByOther = -1;
// Returned by RemoveIfSameFile when the path now names another file.
constexpr int kNamesAnotherFile = -2;

// Takes the exclusive lock on fd without waiting, then confirms that path
// still names the file behind fd: a run that opened the file just before
// another run deleted it would otherwise redo a finished job. Where only a
// descriptor open for writing may lock (NFS), fd is replaced by one opened
// read-write on the same file, when permitted. A file system that cannot lock
// (ENOLCK, ENOSYS, EOPNOTSUPP, or EBADF without write permission) leaves the
// file unlocked and counts as success. Returns 0, kLockedByOther, ENOENT when
// the file is no longer at path, or the errno value of another failure.
int LockExclusive(int& fd, const char* path);

// Removes path if it still names the file behind fd (following a link, as
// LockExclusive does); otherwise leaves it alone. Returns 0,
// kNamesAnotherFile, or the errno value of a failure.
int RemoveIfSameFile(int fd, const char* path);

} // namespace zarn
