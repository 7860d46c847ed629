/*
 * Looks up settings in an in-process overlay before the process environment, and keeps secrets out
 * of memory that is freed unwiped. Values stored by set come first, then variables moved out of
 * the environment, then getenv. Taking a secret removes an overlay value, but only copies one that
 * was moved out or is still in the environment.
 */
#include "platform/env/environment.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <unistd.h>

namespace platform::env {
namespace {

// The mutex guards both maps, shared for lookups and exclusive for changes. The transparent
// std::less lets a string_view be looked up without building a string.
struct Overlay {
    std::shared_mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
    // Moved out of the process environment, for the life of the process.
    std::map<std::string, SecretText, std::less<>> taken;
};

Overlay& overlay() {
    static Overlay instance;
    return instance;
}

}  // namespace

// Covers the capacity, not just the size, since a string that shrank keeps old characters past its
// end. The length stays unchanged.
void wipe(std::string& text) { explicit_bzero(text.data(), text.capacity()); }

std::optional<std::string> get(std::string_view name) {
    {
        Overlay& o = overlay();
        std::shared_lock lock(o.mutex);
        if (auto it = o.values.find(name); it != o.values.end()) return it->second;
        if (auto it = o.taken.find(name); it != o.taken.end()) return it->second.text();
    }
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

void take_out_of_process_environment(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (!value) return;
    {
        Overlay& o = overlay();
        std::unique_lock lock(o.mutex);
        // try_emplace leaves an existing entry alone, so an older value is erased first to let the
        // new one in.
        o.taken.erase(key);
        o.taken.try_emplace(key, std::string(value));
    }
    // unsetenv drops every entry of the name from the array, not their text: that is zeroed after.
    std::vector<char*> entries;
    for (char** entry = environ; *entry; ++entry) {
        // Requiring '=' right after the name keeps longer names out: "API" matches "API=x" but not
        // "API_URL=x". The pointers are collected now because unsetenv removes them from the
        // array.
        if (std::strncmp(*entry, key.c_str(), key.size()) == 0 && (*entry)[key.size()] == '=')
            entries.push_back(*entry);
    }
    ::unsetenv(key.c_str());
    for (char* entry : entries) explicit_bzero(entry, std::strlen(entry));
}

// A short string lives inside the string object, so moving it can leave its characters behind in
// the parameter; that remainder is wiped.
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
        // This hands out a copy, so the entry remains for later calls.
        if (auto it = o.taken.find(name); it != o.taken.end()) return SecretText(std::string(it->second.text()));
    }
    // The exclusive lock has been released by now; get locks the same mutex, and calling it with
    // the lock held would deadlock.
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
