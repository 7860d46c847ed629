/*
 * Makes scratch folders for the store benchmarks and reads this process's own memory figures from
 * /proc/self, where reset_peak_rss() has to come before the work whose peak is wanted.
 */
#include "bench/db/store_files.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace store_bench {
namespace {

double status_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        // The field counts units of 1024 bytes and the result millions of bytes: 1000 kB gives
        // 1.024.
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) * 1024 / 1e6;
    }
    return 0.0;
}

}  // namespace

namespace {

std::filesystem::path scratch_dir_under(const std::filesystem::path& parent) {
    // mkdtemp writes the chosen name over the X's, so the string must be writable.
    std::string pattern = (parent / "store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

std::filesystem::path scratch_dir() { return scratch_dir_under(std::filesystem::temp_directory_path()); }

std::filesystem::path scratch_dir_in_memory() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return scratch_dir_under("/dev/shm");
    return scratch_dir();
}

// The temporary stream closes at the end of the statement, so the write has been made on return.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double rss_mb() { return status_mb("VmRSS"); }
double peak_rss_mb() { return status_mb("VmHWM"); }

}  // namespace store_bench
