#pragma once
// The note after a refusal that a line of the job file may have caused.

// Says how line (1: the URL, 2: the output path) breaks the job file's rules,
// when it does: a line ended by a line feed alone, or not ended within the
// bytes that count. Nothing otherwise.
void NoteJobLineFault(int line);
