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

}  // namespace

void wipe(std::string& text) { explicit_bzero(text.data(), text.capacity()); }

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

SecretText::SecretText(std::string text) : text_(std::move(text)) { env::wipe(text); }

void SecretText::wipe() {
    env::wipe(text_);
    text_.clear();
}

std::optional<SecretText> take_secret(std::string_view name) {
    {
        Overlay& o = overlay();
        std::unique_lock lock(o.mutex);
        if (auto it = o.values.find(name); it != o.values.end()) {
            SecretText taken(std::move(it->second));
            wipe(it->second);
            o.values.erase(it);
            return taken;
        }
    }
    if (auto value = get(name)) {
        SecretText taken(std::move(*value));
        wipe(*value);
        return taken;
    }
    return std::nullopt;
}

void set(std::string_view name, std::string_view value) {
    Overlay& o = overlay();
    std::unique_lock lock(o.mutex);
    // Written in place: a temporary copy, or the old buffer handed to one, would be freed unwiped.
    if (auto it = o.values.find(name); it != o.values.end()) {
        wipe(it->second);
        it->second.assign(value);
    } else {
        o.values.try_emplace(std::string(name), value);
    }
}

}  // namespace platform::env
