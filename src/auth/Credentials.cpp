/*
 * Destroying Credentials wipes its user and password through WipeString.
 */
#include "auth/Credentials.h"

#include "util/Secret.h"

namespace zarn {

Credentials::~Credentials()
{
    Wipe();
}

void Credentials::Wipe()
{
    WipeString(user);
    WipeString(password);
}

} // namespace zarn
