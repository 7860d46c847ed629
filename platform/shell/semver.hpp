#pragma once
// Semantic versions as update manifests and the package identity write them
// ("1.2.3", "v1.2.3", "1.2.3-beta.1+build"). Build metadata takes no part in ordering.

#include "platform/result/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // dot-separated identifiers, empty for a release
    std::string build;

    std::string text() const;
};

// A leading "v" is accepted, as manifests often carry one.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first, then a release above any of its pre-releases, then the
// pre-release identifiers one by one (numeric below alphanumeric, shorter list below longer).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline bool is_newer(const SemVer& candidate, const SemVer& current) {
    return compare(candidate, current) == std::strong_ordering::greater;
}

}  // namespace platform::shell
