/*
 * Parses version text into three numbers and two identifier strings, writes it back, and orders
 * two versions by precedence. parse_semver cuts the text from the right: build metadata, then the
 * pre-release, and what remains must be the numbers. compare relies on the checks made there,
 * above all on numeric identifiers having no leading zeros.
 */
#include "platform/shell/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform::shell {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Gives at least one part, and keeps empty ones: "a..b" yields "a", "" and "b". Callers depend on
// this to refuse stray separators, as their checks reject empty parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view whole) {
    // Leading zeros are not part of a version number.
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0'))
        return Error{"invalid version: " + std::string(whole)};
    std::uint64_t value = 0;
    // The text is known to be all digits, so what can still fail here is a value beyond 64 bits,
    // such as 18446744073709551616.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return Error{"invalid version: " + std::string(whole)};
    return value;
}

}  // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<SemVer> parse_semver(std::string_view whole) {
    std::string_view text = whole;
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    SemVer version;
    // The build part goes first because it may itself contain '-'. In "1.2.3+a-b", looking for the
    // dash first would take "b" for a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        for (const auto part : split(version.build, '.'))
            if (!valid_identifier(part)) return Error{"invalid version: " + std::string(whole)};
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
    // pre-release "a-b".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        for (const auto part : split(version.pre_release, '.')) {
            // The leading-zero rule concerns purely numeric identifiers: "01" is refused, while
            // "0" and "0a" pass.
            if (!valid_identifier(part) || (all_digits(part) && part.size() > 1 && part.front() == '0'))
                return Error{"invalid version: " + std::string(whole)};
        }
        text = text.substr(0, dash);
    }
    const auto numbers = split(text, '.');
    if (numbers.size() != 3) return Error{"invalid version: " + std::string(whole)};
    auto major = parse_number(numbers[0], whole);
    if (!major) return major.error();
    auto minor = parse_number(numbers[1], whole);
    if (!minor) return minor.error();
    auto patch = parse_number(numbers[2], whole);
    if (!patch) return patch.error();
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    const auto left = split(a.pre_release, '.');
    const auto right = split(b.pre_release, '.');
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        const bool left_numeric = all_digits(left[i]);
        const bool right_numeric = all_digits(right[i]);
        if (left_numeric && right_numeric) {
            // Without leading zeros the longer number is the larger one, so "9" sorts below "10"
            // with no conversion and no limit on the digits.
            if (auto c = left[i].size() <=> right[i].size(); c != 0) return c;
        } else if (left_numeric != right_numeric) {
            return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
        }
        // Numbers of equal length order correctly as text, and other identifiers compare by their
        // characters.
        if (auto c = left[i].compare(right[i]) <=> 0; c != 0) return c;
    }
    return left.size() <=> right.size();
}

}  // namespace platform::shell
