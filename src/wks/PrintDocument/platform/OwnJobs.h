// The CUPS jobs this process made and has not yet seen end, each by queue, number and job-uuid, kept in
// a file of the process's own in the user's state folder (Merrowind/Spoolhaven/jobs/), locked (flock)
// for as long as the process runs. When the process is gone while cupsd did not answer, a job of it can
// be left coming in for good; a later run finds such files by their lock being free and cancels the jobs
// of them that are still coming in once cupsd answers (by number and job-uuid, so that a job that took
// the number since is never touched).
#pragma once

#include <cstdint>
#include <string>

namespace OwnJobs {

// A job made here; recorded at once.
void Made(const std::string& queue, uint32_t jobId, const std::string& uuid);
// Its end has been seen: the record goes.
void Ended(const std::string& uuid);

// The files of runs that are gone: their jobs on this cupsd that are still coming in are cancelled, the
// rest forgotten. False while some could not be settled (cupsd did not answer): call again later.
bool SettleLeftJobs();

// The folder of the files (for checks).
std::string Folder();

}  // namespace OwnJobs
