/*
 * Joins a policy into one string, putting each separator before its item so that none trails.
 */
#include "platform/shell/csp.hpp"

namespace platform::shell {

std::string render_policy(const CspPolicy& policy) {
    std::string out;
    for (const auto& directive : policy) {
        if (!out.empty()) out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources) out += " " + source;
    }
    return out;
}

}  // namespace platform::shell
