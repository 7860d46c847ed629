#pragma once
// The application's view of its environment variables: values set by the application itself
// (the ".env" file) live in an in-process overlay that every look-up reads first. The process
// environment is never written, so no setenv races other threads and no secret from ".env"
// reaches a child process.

#include <optional>
#include <string>
#include <string_view>

namespace platform::env {

// The overlay's value when set, else the process environment's; absent when neither has it.
std::optional<std::string> get(std::string_view name);

// Sets `name` in the overlay, replacing an earlier value. Values stay for the life of the process.
void set(std::string_view name, std::string_view value);

}  // namespace platform::env
