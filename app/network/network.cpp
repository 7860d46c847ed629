/*
 * Holds the process-wide network and the parameters derived from it, and changes both through
 * set_network_config, which start-up and the command each reach after lower-casing a name. The RPC
 * address is copied from the endpoint settings at the moment of the change. Endpoint overrides
 * therefore have to be loaded before init_network runs, or the stored configuration keeps the
 * earlier address until the next switch.
 */
#include "app/network/network.hpp"

#include "app/settings/endpoints.hpp"
#include "platform/log/log.hpp"
#include "platform/text/clip.hpp"
#include "platform/text/utf8.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <shared_mutex>

namespace tarnwell {
namespace {

constexpr std::string_view kTarget = "tarnwell_app::network";

constexpr std::array<std::uint8_t, 20> kUsdcArbitrumOne{
    0xaf, 0x88, 0xd0, 0x65, 0xe7, 0x7c, 0x8c, 0xc2, 0x23, 0x93,
    0x27, 0xc5, 0xed, 0xb3, 0xa4, 0x32, 0x26, 0x8e, 0x58, 0x31};
constexpr std::array<std::uint8_t, 20> kUsdcArbitrumSepolia{
    0x75, 0xfa, 0xf1, 0x14, 0xea, 0xfb, 0x1b, 0xdb, 0xe2, 0xf0,
    0x31, 0x6d, 0xf8, 0x93, 0xfd, 0x58, 0xce, 0x46, 0xaa, 0x4d};

// The two process-wide values, each behind its own lock; written together, configuration first.
struct Setting {
    std::shared_mutex config_lock;
    NetworkConfig config = config_of(Network::Mainnet);
    std::shared_mutex network_lock;
    Network network = Network::Mainnet;
};

Setting& setting() {
    static Setting instance;
    return instance;
}

locale_t utf8_locale() {
    // Created once and kept for the life of the process; null when the system has no such locale,
    // which lower_case checks for. Naming the locale keeps the result independent of the process's
    // current one.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::string_view debug_name(Network network) { return network == Network::Testnet ? "Testnet" : "Mainnet"; }

NetworkConfig config_of(Network network) {
    const auto endpoints = settings::endpoints();
    if (network == Network::Testnet) return {endpoints.rpc_testnet, kUsdcArbitrumSepolia};
    return {endpoints.rpc_mainnet, kUsdcArbitrumOne};
}

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = utf8_locale();
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t length = platform::text::decode_utf8(text, i, cp);
        if (length == 0) {
            // A length of zero marks bytes that do not decode. One byte is copied and the index
            // moves by one, so the loop still advances and decoding resumes at the next byte.
            out += text[i++];
            continue;
        }
        i += length;
        // Without the locale only ASCII is lowered: 'T' becomes 't', while 'É' stays as it is. The
        // 0x80 bound keeps std::tolower within the values it accepts.
        const auto lowered = locale != static_cast<locale_t>(0)
                                 ? towlower_l(static_cast<wint_t>(cp), locale)
                                 : static_cast<wint_t>(cp < 0x80 ? std::tolower(static_cast<int>(cp)) : cp);
        platform::text::append_utf8(out, static_cast<char32_t>(lowered));
    }
    return out;
}

void init_network(const std::optional<std::string>& variable) {
    // An absent variable and an unknown name both end in mainnet: "TestNet" selects testnet,
    // "tesnet" selects mainnet. parse_network_name reports an error instead.
    const std::string name = lower_case(variable.value_or("mainnet"));
    set_network_config(name == "testnet" ? Network::Testnet : Network::Mainnet);
}

void set_network_config(Network network) {
    Setting& s = setting();
    // Built before the locks are taken, so readers do not wait while the endpoint settings are
    // read and copied.
    NetworkConfig config = config_of(network);
    std::unique_lock config_lock(s.config_lock);
    s.config = std::move(config);
    // The configuration lock is still held here, so a reader that sees the new network and then
    // asks for the configuration waits for this call and gets the matching one.
    std::unique_lock network_lock(s.network_lock);
    s.network = network;
    platform::log::info(kTarget, "network config updated", {{"network", debug_name(network)}});
}

bool is_testnet() {
    std::shared_lock lock(setting().network_lock);
    return setting().network == Network::Testnet;
}

NetworkConfig network_config() {
    std::shared_lock lock(setting().config_lock);
    return setting().config;
}

platform::Result<void> parse_network_name(std::string_view name) {
    const std::string lowered = lower_case(name);
    if (lowered == "mainnet") {
        set_network_config(Network::Mainnet);
        return {};
    }
    if (lowered == "testnet") {
        set_network_config(Network::Testnet);
        return {};
    }
    return platform::make_error("unknown network: " + platform::text::clipped(lowered));
}

}  // namespace tarnwell
