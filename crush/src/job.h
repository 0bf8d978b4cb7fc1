// An engine job: what the caller queued between EngineBegin and EngineRun.
#ifndef CRUSH_JOB_H
#define CRUSH_JOB_H

#include "crush32.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace crush {

struct QueuedExtract {
    std::string entryName;  // UTF-8
    std::string destDir;    // UTF-8
};

struct Job {
    std::string archive;  // UTF-8; empty until EngineSetArchive
    int32_t mode = CRUSH_MODE_STANDARD;
    std::vector<std::string> files;  // UTF-8, duplicates already dropped
    std::unordered_set<std::string> queuedKeys;  // FoldName of each of `files`
    std::vector<QueuedExtract> extracts;
    bool ran = false;
};

}  // namespace crush

#endif
