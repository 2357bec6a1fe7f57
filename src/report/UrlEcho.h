#pragma once
#include <string>
#include <string_view>

// The URL as it may be shown: a password in the user info is replaced by
// "****"; every other byte is kept.
std::string MaskUrlPassword(std::string_view url);
