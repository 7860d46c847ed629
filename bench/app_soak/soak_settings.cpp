/*
 * Builds the soak's settings from the environment, starting from the defaults in SoakSettings and
 * returning an error at the first value it refuses, so that a run has positive numbers and a
 * warm-up shorter than itself.
 */
#include "bench/app_soak/soak_settings.hpp"

#include <cstdlib>
#include <string_view>

namespace app_soak {
namespace {

// A positive number from the environment, the default when unset.
platform::Result<double> positive(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // Text left after the number, as in 5m, is refused; the negated comparison turns away NaN
    // along with zero and negatives.
    if (*end != '\0' || !(value > 0.0)) {
        return platform::make_error(std::string(name) + " must be a positive number, not \"" + text + "\"");
    }
    return value;
}

}  // namespace

platform::Result<SoakSettings> settings_from_environment(std::string default_executable) {
    SoakSettings settings;
    // Each pair points at the field itself, which still holds its default when passed as the
    // fallback.
    for (auto [name, field] : {std::pair{"SOAK_MINUTES", &settings.minutes},
                               std::pair{"SOAK_SAMPLE_SECONDS", &settings.sample_seconds},
                               std::pair{"SOAK_WARMUP_MINUTES", &settings.warmup_minutes},
                               std::pair{"SOAK_TRADES_PER_SECOND", &settings.trades_per_second}}) {
        auto value = positive(name, *field);
        if (!value) return value.error();
        *field = *value;
    }
    if (settings.warmup_minutes >= settings.minutes) {
        return platform::make_error("SOAK_WARMUP_MINUTES must be shorter than SOAK_MINUTES");
    }
    const char* engine = std::getenv("SOAK_ENGINE");
    // Exactly 0 turns the engine off; an empty value or "false" leaves it on.
    settings.engine = engine == nullptr || std::string_view(engine) != "0";
    const char* executable = std::getenv("SOAK_EXECUTABLE");
    settings.executable = executable != nullptr && *executable != '\0' ? executable : std::move(default_executable);
    if (const char* log = std::getenv("SOAK_LOG")) settings.log_file = log;
    return settings;
}

}  // namespace app_soak
