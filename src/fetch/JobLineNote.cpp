#include "fetch/JobLineNote.h"

#include "report/Reports.h"
#include "job/JobFile.h"
#include "job/JobStrings.h"

void NoteJobLineFault(int line)
{
    JobLineFault fault = FindJobLineFault(g_strJobText, line);
    // A first line ended by a line feed takes the second line with it: the
    // output path is empty for the first line's fault.
    if (line == 2 && fault == JobLineFault::None
        && FindJobLineFault(g_strJobText, 1) == JobLineFault::LineFeedOnly) {
        line = 1;
        fault = JobLineFault::LineFeedOnly;
    }
    const char number[] = {static_cast<char>('0' + line), '\0'};
    switch (fault) {
    case JobLineFault::LineFeedOnly:
        Report(zarn::Outcome::JobLineFeedOnly, {number});
        break;
    case JobLineFault::CutAtLimit:
        Report(zarn::Outcome::JobLineCut, {number});
        break;
    case JobLineFault::None:
        break;
    }
}
