/*
 * Defines the four job strings, each empty until the driver sets it.
 */
#include "job/JobStrings.h"

CString g_strJobFile;
CString g_strJobText;
CString g_strUrl;
CString g_strOutputFile;
