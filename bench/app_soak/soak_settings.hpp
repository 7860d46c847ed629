#pragma once
// The soak's settings, from the environment (each has a default):
//   SOAK_MINUTES           length of the measured run                  35
//   SOAK_SAMPLE_SECONDS    time between two samples                    60
//   SOAK_WARMUP_MINUTES    samples before this are left out of the rate 5
//   SOAK_TRADES_PER_SECOND the market's trade rate                     400
//   SOAK_ENGINE            0: the engine is never started              1
//   SOAK_EXECUTABLE        another build of the application to run     this build's
//   SOAK_LOG               a file for the application's log            none

#include "platform/result/result.hpp"

#include <string>

namespace app_soak {

struct SoakSettings {
    double minutes = 35.0;
    double sample_seconds = 60.0;
    double warmup_minutes = 5.0;
    double trades_per_second = 400.0;
    bool engine = true;
    std::string executable;
    std::string log_file;  // empty: the log is not kept
};

platform::Result<SoakSettings> settings_from_environment(std::string default_executable);

}  // namespace app_soak
