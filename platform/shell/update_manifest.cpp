/*
 * Turns the text of an update manifest into an offer, into nothing when its version is not newer,
 * or into an error that names what is missing. The version is judged first, and only a newer one
 * has its download URL and signature looked up.
 */
#include "platform/shell/update_manifest.hpp"

#include "platform/json_input/bounded_parse.hpp"

namespace platform::shell {
namespace {

// A missing member and one of another type both read as empty, so a version given as the number 2
// is reported as no version.
std::string text_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

}  // namespace

std::string_view update_target() {
#if defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

Result<std::optional<UpdateOffer>> evaluate_manifest(std::string_view body, const SemVer& current,
                                                     std::string_view target) {
    auto parsed = json_input::parse_bounded(body);
    if (!parsed || !parsed->is_object())
        return Error{"invalid update manifest: " + (parsed ? std::string("not a JSON object") : parsed.message())};
    auto json = std::move(parsed).value();
    const std::string version_text = text_member(json, "version");
    if (version_text.empty()) return Error{"invalid update manifest: no version"};
    auto version = parse_semver(version_text);
    if (!version) return Error{"invalid update manifest: " + version.message()};
    // Comes before the download fields are checked, so a manifest for the running version is no
    // error even if it lacks them. With 1.4.0 running, 1.4.0 gives nothing and 1.4.1 goes on.
    if (!is_newer(*version, current)) return std::optional<UpdateOffer>{};

    UpdateOffer offer;
    offer.version = std::move(*version);
    offer.version_text = version_text;
    offer.date = text_member(json, "pub_date");
    offer.notes = text_member(json, "notes");
    // Once "platforms" is present it alone counts: a missing target is an error, with no fallback
    // to a top-level "url".
    if (const auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object()) return Error{"invalid update manifest: platforms is not an object"};
        const auto entry = platforms->find(std::string(target));
        if (entry == platforms->end() || !entry->is_object())
            return Error{"the update manifest has no entry for " + std::string(target)};
        offer.url = text_member(*entry, "url");
        offer.signature = text_member(*entry, "signature");
    } else {
        offer.url = text_member(json, "url");
        offer.signature = text_member(json, "signature");
    }
    if (offer.url.empty()) return Error{"invalid update manifest: no download url"};
    // Only its presence is required here; it is verified against the downloaded bytes later.
    if (offer.signature.empty()) return Error{"invalid update manifest: no signature"};
    offer.raw = std::move(json);
    return std::optional<UpdateOffer>{std::move(offer)};
}

}  // namespace platform::shell
