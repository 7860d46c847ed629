/*
 * Finds the visible top-level windows that carry a given process id and sends each the message a
 * close button would cause. The id is read from a window property, so a window without one is
 * passed over. Errors for windows that vanish meanwhile are swallowed by a handler installed for
 * the length of the call.
 */
#include "tests/app/window_close.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace app_tests {

namespace {

bool belongs_to(Display* display, Window window, Atom pid_atom, pid_t pid) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool read = XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                         &after, &data) == Success;
    // Xlib hands out 32-bit property items as longs, whatever a long's size, hence the cast to
    // unsigned long and not to a 32-bit type.
    const bool ours = read && data != nullptr && format == 32 && items == 1 &&
                      static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data != nullptr) XFree(data);
    return ours;
}

// A window that goes away while it is looked at is an error reply, not the end of the test
// program (Xlib's own handler exits).
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool close_windows_of(const std::string& display_name, pid_t pid) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const auto previous_handler = XSetErrorHandler(ignore_error);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool asked = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            // Unmapped windows are skipped, so a caller that polls keeps waiting until a window is
            // really shown.
            if (!belongs_to(display, children[i], pid_atom, pid) ||
                XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
                continue;
            }
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            // The send stands first so that it runs for each window, even after an earlier
            // success.
            asked = XSendEvent(display, children[i], False, NoEventMask, &event) != 0 || asked;
        }
        if (children != nullptr) XFree(children);
    }
    // Waits until the server has handled the messages, so late errors still meet ignore_error and
    // not the previous handler.
    XSync(display, False);
    XCloseDisplay(display);
    XSetErrorHandler(previous_handler);
    return asked;
}

}  // namespace app_tests
