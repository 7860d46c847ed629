/*
 * Describes a window through an abstract interface: snapshot() returns its whole state as one
 * plain value, and the other methods act on it and return nothing. A snapshot already taken does
 * not follow later changes, so a caller takes a new one to see what a call did.
 */
#pragma once
// What the window service commands need of the window. Called on the shell's thread only.

#include "platform/shell/settings.hpp"

#include <string>

namespace platform::shell {

struct PhysicalSize {
    int width = 0;
    int height = 0;
};

struct PhysicalPosition {
    int x = 0;
    int y = 0;
};

struct WindowSnapshot {
    std::string title;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    PhysicalPosition inner_position;
    PhysicalPosition outer_position;
    double scale_factor = 1.0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    bool visible = true;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool enabled = true;
    bool always_on_top = false;
    std::string theme = "light";  // "light" or "dark"
};

class WindowControl {
public:
    // Virtual so that an implementation can be destroyed through a WindowControl pointer.
    virtual ~WindowControl() = default;
    virtual WindowSnapshot snapshot() = 0;
    virtual void close() = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void toggle_maximize() = 0;
    // Takes a LogicalSize while WindowSnapshot reports PhysicalSize, so a size read back needs
    // converting first.
    virtual void set_size(LogicalSize size) = 0;
    virtual void set_title(const std::string& title) = 0;
};

}  // namespace platform::shell
