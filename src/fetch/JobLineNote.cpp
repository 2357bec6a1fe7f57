#include "fetch/JobLineNote.h"

#include "report/Reports.h"
#include "job/JobFile.h"
#include "job/JobStrings.h"

void NoteJobLineFault(int line)
{
    const char number[] = {static_cast<char>('0' + line), '\0'};
    switch (FindJobLineFault(g_strJobText, line)) {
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
