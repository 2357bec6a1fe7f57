#pragma once
// The system calls every layer repeats on a descriptor, each done once.
#include <cstddef>
#include <string_view>

namespace zarn {

// Writes all of data, across signals and short writes. 0, or the errno of the
// write that failed (EIO for one that wrote nothing).
int WriteAll(int fd, const char* data, std::size_t length);
inline int WriteAll(int fd, std::string_view text)
{
    return WriteAll(fd, text.data(), text.size());
}

// Opens path to read without waiting: a FIFO without a writer or a device
// cannot hold the run up at open, nor become its controlling terminal. The
// descriptor stays non-blocking. -1 with errno on failure.
int OpenToRead(const char* path);

} // namespace zarn
