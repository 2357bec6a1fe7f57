#pragma once

#include <string>
#include <sys/types.h>

// A job as it was just before it ran: which file it was and what it said.
// Only that file is moved afterwards, and a job zarn deleted can be written
// back from it.
struct KeptJob {
    bool known = false; // the identity was read
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0644;
    bool hasText = false;
    std::string text; // the first kKeptJobBytes; zarn reads no more than 499
};

constexpr size_t kKeptJobBytes = 4096;

// Reads the identity and text of the job file name (following a link, as
// zarn does). False when the name is gone.
bool KeepJob(const std::string& name, KeptJob& kept);

enum class JobPlace { Same, Other, Gone };
// Whether name still names the kept file.
JobPlace LocateJob(const std::string& name, const KeptJob& kept);

// Writes the kept text under target, never over an existing name: 0, EEXIST
// when the name is taken, or another errno value.
int WriteBackJob(const KeptJob& kept, const std::string& target);

// Renames without ever replacing: 0, EEXIST, or another errno value.
int MoveNoReplace(const std::string& from, const std::string& to);
