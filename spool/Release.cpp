#include "Release.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "JobFile.h"
#include "Runner.h"
#include "Text.h"
#include "util/ShownText.h"

using zarn::ShownText;

int ReleaseHeld()
{
    DIR* dir = ::opendir("held");
    if (dir == nullptr) {
        if (errno == ENOENT)
            return SPOOL_ALL_STORED; // nothing held
        Say(std::string("cannot read folder 'held': ") + std::strerror(errno));
        return SPOOL_NOT_RUN;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test leaves out a file named just ".job".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".job") == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());

    unsigned released = 0;
    unsigned kept = 0;
    for (const auto& name : names) {
        const std::string held = "held/" + name;
        struct stat info {};
        // Entries that vanished since the listing, or are folders, are skipped and not counted;
        // lstat does not follow a symbolic link, so a link is moved itself.
        if (::lstat(held.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        const int error = MoveNoReplace(held, name);
        if (error != 0) {
            Say("'" + ShownText(name) + "' stays held: "
                + (error == EEXIST ? std::string("a job of that name is in the spool") : std::strerror(error)));
            ++kept;
            continue;
        }
        // The log goes with it unless the name is taken; then it stays held.
        MoveNoReplace(held + ".log", name + ".log");
        ++released;
    }
    // When nothing was moved or refused, no message is printed.
    if (released + kept == 0)
        return SPOOL_ALL_STORED;
    Say("released " + std::to_string(released) + ", still held " + std::to_string(kept));
    return kept == 0 ? SPOOL_ALL_STORED : SPOOL_SOME_HELD;
}
