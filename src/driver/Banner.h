#pragma once

// The banner line on standard output, then an empty line on standard error.
void PrintBanner();
