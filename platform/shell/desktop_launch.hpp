#pragma once
// Starting the desktop's default handler for a URI through GIO, with the user's own file mode
// mask: the application keeps umask 077 for its own files, a browser it starts must not.

#include "platform/result/result.hpp"

#include <optional>
#include <string>

#include <sys/types.h>

namespace platform::shell {

// Starts the default handler of `uri`. A handler from a desktop file is started with
// `user_umask` in place of the process's own; one that GIO reaches otherwise (a sandbox's
// portal, a handler for the URI's file type) is started as GIO does. Unset: the process's
// own mask is inherited. The error is GIO's message.
Result<void> launch_default_handler(const std::string& uri, std::optional<mode_t> user_umask);

}  // namespace platform::shell
