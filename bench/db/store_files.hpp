#pragma once
// What the store benchmarks share: a scratch folder for the store file, and the process's
// resident memory read from /proc.

#include <filesystem>

namespace store_bench {

// A fresh folder under the system's temporary directory; the caller removes it.
std::filesystem::path scratch_dir();
// The same in /dev/shm when there is one: commits then cost no flushes to a disk.
std::filesystem::path scratch_dir_in_memory();

// Resets the kernel's peak-resident mark, so the next peak covers only what follows.
void reset_peak_rss();
double rss_mb();
double peak_rss_mb();

}  // namespace store_bench
