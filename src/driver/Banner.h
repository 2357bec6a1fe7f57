#pragma once

// The program's own line, first on standard output at every start.
extern const char kBannerLine[];

// The banner line on standard output, then an empty line on standard error.
void PrintBanner();
