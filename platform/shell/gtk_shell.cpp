/*
 * Shows the application's page in a WebKitGTK view and connects it to the Shell base class. The
 * page's files and its commands arrive as requests on two custom URI schemes: the first is
 * answered from the asset table or the page route, the second goes to Shell::handle and is
 * answered through a Responder. Events take the other way, from push_event through the outbox into
 * scripts that the view evaluates. Impl holds the widgets and is the raw user data of the
 * callbacks. Replies and events reach the main loop through post_to_main, which drops them once
 * the alive token is gone.
 */
#include "platform/shell/gtk_shell.hpp"

#include "platform/json_input/bounded_parse.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/asset_server.hpp"
#include "platform/shell/event_script.hpp"
#include "platform/shell/origins.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/desktop_launch.hpp"
#include "platform/shell/process_image.hpp"
#include "platform/text/clip.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <optional>

namespace platform::shell {
namespace {

constexpr std::string_view log_target = "platform::shell::window";
// Shared by commands and by requests to the page route, since both read their body with read_body.
constexpr std::size_t max_command_body = 16 * 1024 * 1024;

// Gives back one reference, so wrap only a pointer whose reference the holder owns, not a borrowed
// one.
template <typename T>
struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Lends &error to a GLib call and frees what the call stored there. GLib expects the error to be
// null on entry, so use a new one for each call, and do not copy it, because both copies would
// free the same GError.
struct GErrorPtr {
    GError* error = nullptr;
    ~GErrorPtr() {
        if (error) g_error_free(error);
    }
    std::string message() const { return error ? error->message : "unknown error"; }
};

// Runs `task` on the main loop's thread; safe from any thread. `alive` is dropped by the
// shell's destructor so that late callbacks do nothing.
void post_to_main(std::weak_ptr<void> alive, std::function<void()> task) {
    struct Posted {
        std::weak_ptr<void> alive;
        std::function<void()> task;
    };
    // GLib runs the function right here if this thread already owns the main context, and queues
    // it otherwise. A caller on the main thread must therefore expect the task to finish before
    // this returns. The destroy notify frees Posted in both cases.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            // The token is tested on the main loop's thread just before the task runs. The shell
            // must be destroyed on that same thread, or it could go away between the test and the
            // task.
            if (posted->alive.lock()) posted->task();
            return G_SOURCE_REMOVE;
        },
        new Posted{std::move(alive), std::move(task)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

// Decodes in a single pass: "%20" becomes 2 * 16 + 0 = 32, a space, and "%2541" becomes "%41", not
// "A". A percent sign without two hex digits after it is kept as it stands, and "+" is not turned
// into a space.
std::string percent_decode(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool starts_with_origin(std::string_view uri, std::string_view origin) {
    return uri.substr(0, origin.size()) == origin && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                                      uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

// Returns a view into the argument, so it must not outlive the text. Without a colon the scheme is
// empty, which matches none of the schemes that the callers compare it with.
std::string_view scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    // g_bytes_new copies the body, so the caller's string may go away while WebKit is still
    // reading the stream. The stream holds its own reference to the bytes, which is why the local
    // one is released at once.
    auto* bytes = g_bytes_new(body.data(), body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appending, unlike replacing, keeps several headers of the same name.
    for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A request without a body stream gives an empty string, which is not an error. Nullopt means that
// reading failed or that the body is over the limit; both callers answer that with status 400.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body;
    if (!stream) return body;
    // WebKit passes a reference to the stream to the caller, so it has to be released on every
    // return below.
    GObjectPtr<GInputStream> owned(stream);
    std::array<char, 16384> buffer{};
    while (true) {
        GErrorPtr error;
        const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error.error);
        if (n < 0) return std::nullopt;
        if (n == 0) return body;
        body.append(buffer.data(), static_cast<std::size_t>(n));
        // Tested after each chunk, so the string exceeds the limit by at most one buffer of 16384
        // bytes before reading stops. A body of exactly 16 MiB is accepted.
        if (body.size() > max_command_body) return std::nullopt;
    }
}

// Borrows the window and does not keep it alive. on_destroy attaches null, after which the actions
// do nothing and snapshot returns a default WindowSnapshot.
class GtkWindowControl final : public WindowControl {
public:
    void attach(GtkWindow* window) { window_ = window; }

    WindowSnapshot snapshot() override {
        WindowSnapshot s;
        if (!window_) return s;
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
        int width = 0, height = 0, x = 0, y = 0;
        gtk_window_get_size(window_, &width, &height);
        gtk_window_get_position(window_, &x, &y);
        s.title = gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "";
        s.scale_factor = scale;
        // GTK counts in logical pixels and the snapshot in device pixels: a window of 800 by 600
        // at scale 2 is reported as 1600 by 1200. The position is scaled in the same way.
        s.inner_size = {width * scale, height * scale};
        s.outer_size = s.inner_size;
        s.inner_position = {x * scale, y * scale};
        s.outer_position = s.inner_position;
        // The GdkWindow exists only once the widget is realized. Until then the outer size and
        // position keep the inner values set above, and the state flags keep their defaults.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
            const GdkWindowState state = gdk_window_get_state(gdk);
            s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
            s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            s.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
            GdkRectangle frame{};
            // The frame extents include the window manager's title bar and borders, where there
            // are any.
            gdk_window_get_frame_extents(gdk, &frame);
            s.outer_size = {frame.width * scale, frame.height * scale};
            s.outer_position = {frame.x * scale, frame.y * scale};
        }
        s.maximized = gtk_window_is_maximized(window_);
        s.focused = gtk_window_is_active(window_);
        s.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
        s.decorated = gtk_window_get_decorated(window_);
        s.resizable = gtk_window_get_resizable(window_);
        s.maximizable = s.resizable;
        s.minimizable = true;
        s.closable = gtk_window_get_deletable(window_);
        s.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window_));
        // Must be a gboolean, not a bool: g_object_get writes a full int through the pointer. The
        // theme reported is the application's dark preference, not the name of the desktop theme.
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        s.theme = dark ? "dark" : "light";
        return s;
    }
    void close() override {
        // Asks for the window to be closed, as its close button would. The window still exists
        // when this returns; on_destroy does the rest once it is really destroyed.
        if (window_) gtk_window_close(window_);
    }
    void minimize() override {
        if (window_) gtk_window_iconify(window_);
    }
    void maximize() override {
        if (window_) gtk_window_maximize(window_);
    }
    void toggle_maximize() override {
        if (!window_) return;
        if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
        else gtk_window_maximize(window_);
    }
    void set_size(LogicalSize size) override {
        // Takes logical pixels as they are, so a size read from snapshot has to be divided by the
        // scale factor first.
        if (window_) gtk_window_resize(window_, size.width, size.height);
    }
    void set_title(const std::string& title) override {
        if (window_) gtk_window_set_title(window_, title.c_str());
    }

private:
    GtkWindow* window_ = nullptr;
};

}  // namespace

// WebKit and GTK callbacks hold the plain address of this object, so it must not move; GtkShell
// keeps it behind a unique_ptr for its whole life.
struct GtkShell::Impl {
    GtkShell* owner;
    AssetTable assets;
    GtkShellOptions options;
    AssetServerConfig asset_config;
    // Only the lifetime counts, not the number. Callbacks that may run late hold a weak pointer to
    // it and give up once the destructor has reset it.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    // Read once in the constructor. When that fails it stays empty and restart() refuses.
    std::optional<ProcessImage> image;
    EventOutbox outbox;

    // The context is an owned reference, released in the destructor. The view and the window
    // belong to GTK, and on_destroy sets both pointers to null, so test them before use.
    WebKitWebContext* context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    GtkWindowControl control;
    bool loaded = false;
    bool closed = false;
    bool started = false;
    // Tells on_destroy whether there is a loop to quit, since gtk_main_quit may only be called
    // while gtk_main runs.
    bool in_main_loop = false;

    std::weak_ptr<void> weak() const { return std::static_pointer_cast<void>(alive); }

    static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        // GET requests stay with the asset table even when a page route is set. Without a route
        // every method is answered from the table.
        if (self->options.page_route && method && std::string_view(method) != "GET") {
            self->route_to_page(request, method, uri);
            return;
        }
        const auto response = serve_asset(self->assets, self->asset_config, uri);
        finish(request, response.status, response.content_type, response.body, response.headers);
    }

    void route_to_page(WebKitURISchemeRequest* request, std::string method, const std::string& uri) {
        auto body = read_body(request);
        if (!body) {
            finish(request, 400, "text/plain; charset=utf-8", "cannot read the request body", {});
            return;
        }
        // Leaves just the path: the origin followed by "/a/b?x=1#y" gives "/a/b". Unlike a command
        // name it is passed on without percent decoding.
        std::string path = starts_with_origin(uri, app_origin) ? uri.substr(app_origin.size()) : std::string{};
        if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
        // The answer may come long after this callback has returned, so the request needs a
        // reference of its own. The posted task releases it, which means that the route must call
        // its reply exactly once: a second call would finish and release the request again.
        g_object_ref(request);
        auto reply = [alive = weak(), request](AssetResponse response) {
            post_to_main(alive, [request, response = std::move(response)] {
                finish(request, response.status, response.content_type, response.body, response.headers);
                g_object_unref(request);
            });
        };
        options.page_route(PageRequest{std::move(method), std::move(path), std::move(*body)}, std::move(reply));
    }

    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->handle_ipc(request);
    }

    void handle_ipc(WebKitURISchemeRequest* request) {
        // The page and the command scheme have different origins, so the browser lets the page
        // read an answer only with these headers. Every answer below carries them, the errors too,
        // or the page would see a bare network failure in place of the message.
        const std::vector<std::pair<std::string, std::string>> cors{
            {"Access-Control-Allow-Origin", std::string(app_origin)},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type"},
        };
        const char* method_text = webkit_uri_scheme_request_get_http_method(request);
        const std::string method = method_text ? method_text : "";
        // The browser sends this preflight before a cross-origin POST whose content type is not
        // one of the simple ones, such as JSON. No command runs for it.
        if (method == "OPTIONS") {
            finish(request, 204, "text/plain", "", cors);
            return;
        }
        if (method != "POST") {
            finish(request, 405, "text/plain; charset=utf-8", "commands are sent with POST", cors);
            return;
        }
        std::string origin;
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
        }
        const std::string uri = webkit_uri_scheme_request_get_uri(request);
        std::string path = starts_with_origin(uri, ipc_origin) ? uri.substr(ipc_origin.size()) : std::string{};
        // The query is cut off before decoding, so an encoded "%3F" remains part of the name. For
        // example "/a%3Ab?x" becomes "a%3Ab" and then "a:b".
        if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
        if (!path.empty() && path.front() == '/') path.erase(0, 1);
        std::string command = percent_decode(path);

        const auto body = read_body(request);
        // A command sent without a body gets an empty object, so dispatchers can look up keys
        // without testing the type first.
        nlohmann::json args = nlohmann::json::object();
        if (!body) {
            finish(request, 400, "text/plain; charset=utf-8", "cannot read the command's arguments", cors);
            return;
        }
        if (!body->empty()) {
            auto parsed = json_input::parse_bounded(*body);
            if (!parsed || !parsed->is_object()) {
                finish(request, 400, "text/plain; charset=utf-8",
                       "invalid args for command `" + text::clipped(command) + "`: " +
                           (parsed ? std::string("not a JSON object") : parsed.message()),
                       cors);
                return;
            }
            args = std::move(parsed).value();
        }

        g_object_ref(request);
        // Captures copies, because the outcome can arrive after handle_ipc has returned and from
        // another thread. As with the page route, the request is finished and released on the main
        // loop.
        auto sink = [alive = weak(), request, cors, command](CommandOutcome outcome) {
            post_to_main(alive, [request, cors, command, outcome = std::move(outcome)] {
                int status = 200;
                if (!outcome.ok) {
                    // The status is derived from the wording of the error: the ACL suffix gives
                    // 403, the exact not-found text for this command gives 404, and everything
                    // else 400. Rewording those messages elsewhere changes the status that the
                    // page sees.
                    if (outcome.body.ends_with(" not allowed by ACL")) status = 403;
                    else if (outcome.body == command_not_found(command)) status = 404;
                    else status = 400;
                }
                finish(request, status, outcome.ok ? "application/json" : "text/plain; charset=utf-8", outcome.body,
                       cors);
                g_object_unref(request);
            });
        };
        // The browser sets Origin itself; a page cannot forge it. A data: or sandboxed frame
        // sends "null", another site its own origin. Frames of our own origin are our pages.
        const bool trusted = origin == app_origin;
        owner->handle(Invocation{command, std::move(args), Caller{owner->settings().window.label, trusted},
                                 Responder(command, std::move(sink))});
    }

    // Called at several stages of one load. TRUE means that the decision has been used or ignored
    // here; FALSE leaves it to WebKit's default. A top-level https address passes the navigation
    // stage and is stopped at the response stage, where the main frame can be told from a child
    // frame.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            webkit_policy_decision_ignore(decision);
            if (uri) {
                // New windows are not opened here; allowed addresses go to the desktop.
                if (auto opened = open_with_desktop(uri, self->options.user_umask); !opened)
                    log::warn(log_target, "new window refused", {{"uri", std::string(uri)}, {"error", opened.message()}});
            }
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const std::string_view uri = uri_text ? uri_text : "";
            const auto scheme = scheme_of(uri);
            // Child frames may show https pages (the policy allows https frames); which
            // document the top frame may hold is decided on its response below.
            if (starts_with_origin(uri, app_origin) || scheme == "https" || scheme == "about" || scheme == "data" ||
                scheme == "blob") {
                webkit_policy_decision_use(decision);
            } else {
                log::warn(log_target, "navigation blocked", {{"uri", std::string(uri)}});
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Responses for child frames and subresources skip this test and fall through to the
            // default.
            if (webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
                const char* uri =
                    webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
                if (!uri || !starts_with_origin(uri, app_origin)) {
                    log::warn(log_target, "navigation blocked", {{"uri", std::string(uri ? uri : "")}});
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
            }
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            // The outbox is emptied before page_loaded runs, so that events posted from that hook
            // wait for the new document. In the other order they would be thrown away with those
            // of the old one.
            self->outbox.page_replaced();
            self->owner->page_loaded();
        }
        // Stays true across later navigations. WebKit also reports FINISHED after a load that
        // ended in an error.
        if (event == WEBKIT_LOAD_FINISHED) self->loaded = true;
    }

    // Hands the page what it may run now; the rest waits until the page has run the scripts
    // before it, so that a page that lags holds one script per latest value, not a backlog.
    void deliver_events() {
        outbox.woken();
        // Ends when nothing waits or when what waits is blocked by running scripts. The completion
        // callback below calls this method again, which keeps the events moving without a further
        // wake-up.
        while (auto next = outbox.take()) {
            if (!view) {  // the window is closed: nobody to deliver to
                outbox.ran(*next);
                continue;
            }
            const std::string script = event_dispatch_script(next->event, next->payload_json);
            // The script already holds the payload, and ran needs only the name, the delivery and
            // the page number, so a large payload is not kept while the script runs.
            next->payload_json.clear();
            struct Running {
                std::weak_ptr<void> alive;
                Impl* impl;
                PageEvent event;
            };
            webkit_web_view_evaluate_javascript(
                view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Running> running(static_cast<Running*>(data));
                    GErrorPtr error;
                    // A script that failed counts as run, like one that succeeded. Otherwise its
                    // slot, or its event name, would stay taken until the next document.
                    if (JSCValue* value =
                            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error.error))
                        g_object_unref(value);
                    // The completion can arrive after the shell has gone, so impl must not be
                    // touched before this test. The unique_ptr above frees the record on this path
                    // as well.
                    if (!running->alive.lock()) return;
                    running->impl->outbox.ran(running->event);
                    running->impl->deliver_events();
                },
                new Running{weak(), this, std::move(*next)});
        }
    }

    // Clears the borrowed pointers before leaving the loop, so that evaluate, save_snapshot and
    // deliver_events see a closed window from here on. The view needs no call of its own, since it
    // is destroyed as the window's child.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->closed = true;
        self->window = nullptr;
        self->view = nullptr;
        self->control.attach(nullptr);
        if (self->in_main_loop) gtk_main_quit();
    }

    // Builds from the inside out: data manager, context, schemes, view, window, and last the first
    // load. The schemes and the signal handlers have to be in place before that load, because its
    // very first request already goes through them.
    Result<void> create() {
        const auto& settings = owner->settings();
        WebKitWebsiteDataManager* data_manager = nullptr;
        if (!options.data_directory.empty()) {
            const auto data = (options.data_directory / "webview").string();
            const auto cache = (options.data_directory / "webview-cache").string();
            data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                           cache.c_str(), nullptr);
        } else {
            // Without a data directory the website data stays in memory and ends with the process.
            data_manager = webkit_website_data_manager_new_ephemeral();
        }
        context = webkit_web_context_new_with_website_data_manager(data_manager);
        g_object_unref(data_manager);

        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        // Secure makes WebKit treat the scheme like https, so its pages do not count as insecure
        // content. CORS-enabled lets a page send cross-origin requests to it, which the command
        // scheme depends on.
        for (const auto scheme : {app_scheme, ipc_scheme}) {
            const std::string name(scheme);
            webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
        }
        // The std::string supplies the terminating NUL that a string_view does not promise.
        webkit_web_context_register_uri_scheme(context, std::string(app_scheme).c_str(), &Impl::on_app_request, this,
                                               nullptr);
        webkit_web_context_register_uri_scheme(context, std::string(ipc_scheme).c_str(), &Impl::on_ipc_request, this,
                                               nullptr);

        WebKitSettings* web_settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(web_settings, settings.developer_extras);
        webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
        if (options.software_rendering)
            webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // A new widget has a floating reference, which the window takes over in gtk_container_add
        // below. That is why the view is not released here, unlike the settings, which are an
        // ordinary object.
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", web_settings, nullptr));
        g_object_unref(web_settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        auto* gtk_window = GTK_WINDOW(window);
        gtk_window_set_title(gtk_window, settings.window.title.c_str());
        gtk_window_set_default_size(gtk_window, settings.window.size.width, settings.window.size.height);
        GdkGeometry geometry{};
        geometry.min_width = settings.window.min_size.width;
        geometry.min_height = settings.window.min_size.height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        if (const auto& icon = settings.icon; !icon.rgba.empty()) {
            GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
            // Four bytes per pixel with no padding between rows: an icon 32 wide has rows of 128
            // bytes. The buffer must hold width * height * 4 bytes. The pixbuf keeps its own
            // reference to them.
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                          icon.width * 4);
            g_bytes_unref(pixels);
            gtk_window_set_icon(gtk_window, pixbuf);
            g_object_unref(pixbuf);
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);
        control.attach(gtk_window);

        const std::string first = std::string(app_origin) + "/" + settings.window.content_path;
        webkit_web_view_load_uri(view, first.c_str());
        gtk_widget_show_all(window);
        return {};
    }
};

// Creates no widgets yet; start() does that. The content-security policy is rendered once here,
// and the resulting text serves all later asset requests.
GtkShell::GtkShell(ShellConfig config, AssetTable assets, GtkShellOptions options)
    : Shell(std::move(config)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->assets = assets;
    impl_->options = std::move(options);
    impl_->asset_config = AssetServerConfig{std::string(app_origin), render_policy(settings().csp)};
    if (auto image = ProcessImage::current()) impl_->image = std::move(*image);
}

// The order matters. The services stop while impl_ is still whole, then the token goes, so that
// tasks already queued do nothing. The handlers are disconnected before the window is destroyed,
// so on_destroy does not run from here. The context is released last, after the view that uses it.
GtkShell::~GtkShell() {
    stop_services();
    impl_->alive.reset();
    if (impl_->window) {
        g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
        gtk_widget_destroy(impl_->window);
    }
    if (impl_->context) g_object_unref(impl_->context);
}

// Later calls do nothing, so a caller may start the shell itself and then call run(). The setup
// hook runs when the window exists and its first load has been requested, but not if creation
// failed.
Result<void> GtkShell::start() {
    if (impl_->started) return {};
    impl_->started = true;
    auto created = impl_->create();
    if (!created) return created;
    run_setup_hook();
    return {};
}

int GtkShell::run() {
    if (auto started = start(); !started) {
        log::error(log_target, "the window could not be created", {{"error", started.message()}});
        return 1;
    }
    // The window may have been closed between start() and here. on_destroy had no loop to quit
    // then, so entering gtk_main now would wait for a quit that has already been missed.
    if (!impl_->closed) {
        impl_->in_main_loop = true;
        gtk_main();
        impl_->in_main_loop = false;
    }
    return 0;
}

bool GtkShell::page_loaded_once() const { return impl_->loaded; }

bool GtkShell::window_closed() const { return impl_->closed; }

// Calls done once: immediately when the window is closed, otherwise later from the main loop with
// the result as JSON text or with WebKit's error.
void GtkShell::evaluate(const std::string& script, std::function<void(Result<std::string>)> done) {
    if (!impl_->view) {
        done(Error{"the window is closed"});
        return;
    }
    // The C callback carries a single pointer, so the function moves to the heap. The unique_ptr
    // in the callback takes it back and frees it on both paths.
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(Result<std::string>)>> callback(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GErrorPtr error;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error.error);
            if (!value) {
                (*callback)(Error{error.message()});
                return;
            }
            char* json = jsc_value_to_json(value, 0);
            // A value that JSON cannot express, such as undefined, gives no text and is reported
            // as "null"; a script "1 + 1" gives "2".
            std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            (*callback)(std::move(text));
        },
        callback);
}

// Captures only the part of the page that is visible in the view, and like evaluate reports
// through done, at once if the window is closed. Pending keeps its own copy of the path, because
// the picture arrives after this function has returned.
void GtkShell::save_snapshot(const std::filesystem::path& png, std::function<void(Result<void>)> done) {
    if (!impl_->view) {
        done(Error{"the window is closed"});
        return;
    }
    struct Pending {
        std::string path;
        std::function<void(Result<void>)> done;
    };
    webkit_web_view_get_snapshot(
        impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GErrorPtr error;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error.error);
            if (!surface) {
                pending->done(Error{"snapshot failed: " + error.message()});
                return;
            }
            // The surface is released before the status is examined, so a failed write does not
            // leak it.
            const auto status = cairo_surface_write_to_png(surface, pending->path.c_str());
            cairo_surface_destroy(surface);
            if (status != CAIRO_STATUS_SUCCESS) {
                pending->done(Error{std::string("cannot write the snapshot: ") + cairo_status_to_string(status)});
                return;
            }
            pending->done({});
        },
        new Pending{png.string(), std::move(done)});
}

void GtkShell::push_event(std::string event, std::string payload_json, EventDelivery delivery) {
    // At most one wake-up waits on the main loop, however many events arrive meanwhile.
    if (impl_->outbox.post(std::move(event), std::move(payload_json), delivery))
        post_to_main(impl_->weak(), [impl = impl_.get()] { impl->deliver_events(); });
}

WindowControl& GtkShell::window() { return impl_->control; }

Result<void> GtkShell::open_url(const std::string& url) { return open_with_desktop(url, impl_->options.user_umask); }

// Both hooks are optional. The second one runs whenever restart_process returns to this process,
// so whatever the first one gave up can be taken back there.
Result<void> GtkShell::restart() {
    if (!impl_->image) return Error{"restart failed: the running executable is unknown"};
    if (impl_->options.before_restart) impl_->options.before_restart();
    auto restarted = restart_process(*impl_->image, impl_->options.user_umask);
    if (impl_->options.after_failed_restart) impl_->options.after_failed_restart();
    return restarted;
}

Result<void> open_with_desktop(const std::string& url, std::optional<mode_t> user_umask) {
    const auto scheme = scheme_of(url);
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
        return Error{"Not allowed to open url " + url};
    if (auto launched = launch_default_handler(url, user_umask); !launched)
        return Error{"cannot open " + url + ": " + launched.message()};
    return {};
}

}  // namespace platform::shell
