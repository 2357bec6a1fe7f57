#pragma once
// What the resume tests share: the page and its cuts, the replies that
// continue it, and a look at the record zarn keeps on the output.
#include <sys/xattr.h>

#include <filesystem>
#include <string>

#include "support/ScriptedServer.h"

namespace zarn::test {

inline constexpr const char* kRecordName = "user.zarn.partial";
inline const std::string kPage = PatternBytes(3, 300 * 1024);
inline const std::string kOtherPage = PatternBytes(5, 300 * 1024);
inline constexpr size_t kMid = 200 * 1024;
inline const std::string kTag = "ETag: \"v1\"\r\n";

inline bool HasRecord(const std::filesystem::path& path)
{
    char value[2048];
    return ::getxattr(path.c_str(), kRecordName, value, sizeof value) >= 0;
}

inline std::string Head200(size_t length, const std::string& validators)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n" + validators + "\r\n";
}

// The first n bytes of the page after its head, then the connection closes.
inline std::string CutAt(size_t n, const std::string& validators = kTag)
{
    return Head200(kPage.size(), validators) + kPage.substr(0, n);
}

// bytes first-last/complete of page, as a 206 carries them.
inline std::string Reply206(size_t first, size_t last, size_t complete, const std::string& validators = kTag)
{
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-"
        + std::to_string(last) + "/" + std::to_string(complete) + "\r\nContent-Length: "
        + std::to_string(last + 1 - first) + "\r\n" + validators + "\r\n" + kPage.substr(first, last + 1 - first);
}
inline std::string Rest206(size_t from)
{
    return Reply206(from, kPage.size() - 1, kPage.size());
}

inline Script Play(std::string bytes)
{
    return Script{true, {Step::Send(std::move(bytes)), Step::Close()}};
}

inline std::string Header(const std::string& request, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const size_t at = request.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return request.substr(from, request.find("\r\n", from) - from);
}

} // namespace zarn::test
