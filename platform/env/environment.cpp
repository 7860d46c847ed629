#include "platform/env/environment.hpp"

#include <cstdlib>
#include <cstring>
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

// The whole buffer, not just the text: a moved-from short string keeps its old bytes.
void wipe_buffer(std::string& text) { explicit_bzero(text.data(), text.capacity()); }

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

void SecretText::wipe() {
    wipe_buffer(text_);
    text_.clear();
}

std::optional<SecretText> take_secret(std::string_view name) {
    {
        Overlay& o = overlay();
        std::unique_lock lock(o.mutex);
        if (auto it = o.values.find(name); it != o.values.end()) {
            SecretText taken(it->second);
            wipe_buffer(it->second);
            o.values.erase(it);
            return taken;
        }
    }
    if (auto value = get(name)) return SecretText(std::move(*value));
    return std::nullopt;
}

void set(std::string_view name, std::string_view value) {
    Overlay& o = overlay();
    std::unique_lock lock(o.mutex);
    o.values.insert_or_assign(std::string(name), std::string(value));
}

}  // namespace platform::env
