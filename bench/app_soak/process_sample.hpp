#pragma once
// What a running process holds, read from /proc: resident and anonymous memory, threads, open
// descriptors and the CPU time it has used.

#include <optional>

#include <sys/types.h>

namespace app_soak {

struct ProcessSample {
    double rss_mb = 0.0;
    double anon_mb = 0.0;  // resident anonymous memory: the heap, stacks, anonymous maps
    long threads = 0;
    long descriptors = 0;
    double cpu_seconds = 0.0;  // user and system time so far
};

// Nothing once the process is gone.
std::optional<ProcessSample> sample_process(pid_t pid);

}  // namespace app_soak
