#pragma once
// The window shell on WebKitGTK 4.1 + GTK 3: one window from the settings, the embedded
// web interface served under tarnwell://localhost, commands over ipc://localhost, events
// pushed into the page. Every GTK and WebKit call happens on the thread that runs the GTK
// main loop (the main thread); answers and events from other threads are marshalled there.
//
// Wire protocol for the page's own bridge client:
//   command: fetch("ipc://localhost/" + encodeURIComponent(name), {method: "POST",
//            headers: {"Content-Type": "application/json"}, body: JSON.stringify(args)})
//            -> 200 with the JSON result, or 4xx/500 with the error text as plain text
//            (403 refused, 404 "Command {} not found", 400 any other rejection).
//   events:  window.addEventListener("tarnwell:" + name, e => e.detail), after
//            invoke("plugin:event|listen", {event: name}); a new document listens afresh.
// Only requests whose browser-set Origin is "tarnwell://localhost" reach a command.

#include "platform/result/result.hpp"
#include "platform/shell/asset_server.hpp"
#include "platform/shell/asset_table.hpp"
#include "platform/shell/shell.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace platform::shell {

// A request of the page's own origin that is not for an embedded file (any method but GET),
// and the answer it gets; `reply` may be called later, from any thread.
struct PageRequest {
    std::string method;
    std::string path;  // from the origin on, e.g. "/peer/info"
    std::string body;
};
using PageRoute = std::function<void(PageRequest, std::function<void(AssetResponse)> reply)>;

struct GtkShellOptions {
    // Website data (local storage, caches) lives under here and survives restarts.
    std::filesystem::path data_directory;
    // Draw without the GPU (headless displays such as Xvfb).
    bool software_rendering = false;
    // Test builds answer the page's requests for its outside peers here; the application
    // leaves it unset, and such requests then get the file service's answer.
    PageRoute page_route;
    // The user's file mode mask from before the application made its own files private: what
    // the shell starts (the browser for a link, the restarted application) gets it back.
    // Unset: they inherit the process's.
    std::optional<mode_t> user_umask;
    // The application's last writes before a restart replaces the process, and what takes
    // back their end when the restart fails and the process goes on.
    std::function<void()> before_restart;
    std::function<void()> after_failed_restart;
};

class GtkShell final : public Shell {
public:
    // GTK must be initialised on this thread first.
    GtkShell(ShellConfig config, AssetTable assets, GtkShellOptions options);
    ~GtkShell() override;

    // Creates the window, loads the first page and calls the setup hook once.
    Result<void> start();
    // start(), then the GTK main loop until the window is closed. Returns the exit code.
    int run();

    bool page_loaded_once() const;
    bool window_closed() const;
    // Runs a script in the page's top frame; `done` receives its value as JSON text.
    void evaluate(const std::string& script, std::function<void(Result<std::string>)> done);
    // Saves the visible part of the page as a PNG.
    void save_snapshot(const std::filesystem::path& png, std::function<void(Result<void>)> done);

protected:
    void push_event(std::string event, std::string payload_json, EventDelivery delivery) override;
    WindowControl& window() override;
    Result<void> open_url(const std::string& url) override;
    Result<void> restart() override;

public:
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Hands a URL to the desktop's default handler through GIO; only http, https, mailto and tel.
// The handler runs with `user_umask` (see GtkShellOptions).
Result<void> open_with_desktop(const std::string& url, std::optional<mode_t> user_umask);

}  // namespace platform::shell
