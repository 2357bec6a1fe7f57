/*
 * Defines the banner line and prints it, with an empty line on standard error.
 */
#include "driver/Banner.h"

#include "report/Console.h"

const char kBannerLine[] = "Trevune Version 1.21 - Oskarin 10/19/00";

void PrintBanner()
{
    ConsoleOut() << kBannerLine << endl;
    ConsoleErr() << endl;
}
