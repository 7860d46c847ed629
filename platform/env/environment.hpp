#pragma once
// The application's view of its environment variables: values set by the application itself
// (the ".env" file) live in an in-process overlay that every look-up reads first. The process
// environment is never written once threads run, so no setenv races them and no secret from
// ".env" reaches a child process; a secret given in the process environment is moved out of it
// at start.

#include <optional>
#include <string>
#include <string_view>

namespace platform::env {

// The overlay's value when set, else the one moved out of the process environment, else the
// process environment's; absent when none has it.
std::optional<std::string> get(std::string_view name);

// Moves `name` out of the process environment into the application's memory, where look-ups
// still find it for the life of the process: no program started from now on inherits it, and
// the text of every entry of it in the environment block is zeroed (that block is what /proc
// and a core image show). Writes the process environment: call before any thread starts.
void take_out_of_process_environment(std::string_view name);

// Sets `name` in the overlay, replacing an earlier value, whose buffer is wiped first (it may
// have held a secret). Values stay for the life of the process, except those taken with
// take_secret.
void set(std::string_view name, std::string_view value);

// Zeroes the whole buffer of `text`, its spare capacity too: a moved-from short string keeps its
// old bytes, a shortened one its old tail.
void wipe(std::string& text);

// The text of a secret read from the environment: its memory is wiped when it goes.
class SecretText {
public:
    explicit SecretText(std::string text);
    SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
    SecretText& operator=(SecretText&&) = delete;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(); }

    const std::string& text() const { return text_; }

private:
    void wipe();
    std::string text_;
};

// `name` as get() reads it; the overlay's copy is removed and wiped, so a secret from ".env" stays
// in memory only as long as the caller keeps it (the next ".env" read sets it again). One moved
// out of the process environment is copied, and kept for the next reader.
std::optional<SecretText> take_secret(std::string_view name);

}  // namespace platform::env
