#pragma once
// A user name and password for one 401, from the prompt or the netrc file.
#include <string>

namespace zarn {

struct Credentials {
    std::string user;
    std::string password;
    ~Credentials(); // wipes both
    void Wipe();
};

} // namespace zarn
