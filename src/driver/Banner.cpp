#include "driver/Banner.h"

#include "driver/Console.h"

void PrintBanner()
{
    ConsoleOut() << "Trevune Version 1.21 - Oskarin 10/19/00" << endl;
    ConsoleErr() << endl;
}
