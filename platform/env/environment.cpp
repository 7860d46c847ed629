#include "platform/env/environment.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace platform::env {
namespace {

struct Overlay {
    std::shared_mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
};

Overlay& overlay() {
    static Overlay instance;
    return instance;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    {
        Overlay& o = overlay();
        std::shared_lock lock(o.mutex);
        if (auto it = o.values.find(name); it != o.values.end()) return it->second;
    }
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

void set(std::string_view name, std::string_view value) {
    Overlay& o = overlay();
    std::unique_lock lock(o.mutex);
    o.values.insert_or_assign(std::string(name), std::string(value));
}

}  // namespace platform::env
