/*
 * Takes one reading of a process from its /proc folder, giving nothing when status or stat can't
 * be opened and leaving a field at zero when its status line is absent or the fd folder can't be
 * listed.
 */
#include "bench/app_soak/process_sample.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace app_soak {
namespace {

// "VmRSS:     12345 kB" → megabytes.
double kilobytes_field_mb(const std::string& line) {
    // Extraction skips the padding and stops before the unit: 12345 kB gives 12345 / 1024, about
    // 12.06.
    std::istringstream in(line.substr(line.find(':') + 1));
    double kilobytes = 0.0;
    in >> kilobytes;
    return kilobytes / 1024.0;
}

}  // namespace

std::optional<ProcessSample> sample_process(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc / "status");
    std::ifstream stat(proc / "stat");
    if (!status || !stat) return std::nullopt;
    ProcessSample sample;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) sample.rss_mb = kilobytes_field_mb(line);
        if (line.starts_with("RssAnon:")) sample.anon_mb = kilobytes_field_mb(line);
        if (line.starts_with("Threads:")) sample.threads = std::stol(line.substr(8));
    }
    // The command name may hold spaces; the fields after it are plain: utime and stime are the
    // 12th and 13th after the closing parenthesis.
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last parenthesis is sought because the name may contain one too; + 2 steps over it and
    // the space, so field 1 is the state letter.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) utime = std::stoull(field);
        if (i == 13) stime = std::stoull(field);
    }
    // Both are in clock ticks: at 100 ticks a second, 200 + 50 give 2.5 s.
    sample.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(proc / "fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++sample.descriptors;
    }
    return sample;
}

}  // namespace app_soak
