#pragma once
// The job's four program-wide strings, each set once by the driver in this order.
#include "compat/CString.h"

extern CString g_strJobFile;    // path of the job file, from the command line
extern CString g_strJobText;    // the text read from it
extern CString g_strUrl;        // line 1
extern CString g_strOutputFile; // line 2
