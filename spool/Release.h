#pragma once

// Sends the jobs held in held/ of the spool that is the working folder back
// to the spool, each with its log, never over a job of the same name there.
// Returns zarn-spool's exit status: 0, or 1 when some stay held.
int ReleaseHeld();
