#pragma once
// The application's compiled-in shell settings: identity, the one window, icon, policy
// and updater. Built once at start-up; the record is immutable afterwards.

#include "platform/result/result.hpp"
#include "platform/shell/settings.hpp"

namespace platform::shell {

// Fails only when the stored version text does not parse.
Result<Settings> application_settings();

// The 48 x 48 RGBA window and taskbar icon.
Icon application_icon();

}  // namespace platform::shell
