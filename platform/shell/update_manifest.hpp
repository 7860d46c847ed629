#pragma once
// The update manifest at the updater endpoint: a version, release notes and date, and per
// platform the download URL with its minisign signature. Either the per-platform form
// {"version", "platforms": {"linux-x86_64": {"url", "signature"}}} or the flat form with
// "url" and "signature" beside "version".

#include "platform/result/result.hpp"
#include "platform/shell/semver.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace platform::shell {

struct UpdateOffer {
    SemVer version;
    std::string version_text;  // as the manifest writes it
    std::string date;          // "pub_date", may be empty
    std::string notes;
    std::string url;
    std::string signature;
    nlohmann::json raw;
};

// "linux-x86_64" on this build's architecture.
std::string_view update_target();

// An offer when the manifest's version is strictly newer than `current`, nothing otherwise.
Result<std::optional<UpdateOffer>> evaluate_manifest(std::string_view body, const SemVer& current,
                                                     std::string_view target);

}  // namespace platform::shell
