/*
 * Answers the page's "plugin:" commands from a table of handlers that the constructor fills once
 * and handle() searches by exact command name. Handlers outside the updater answer before they
 * return, while an update check or download moves the responder into a coroutine on one worker
 * thread and answers from there. An update passes from check, which gives out a resource id,
 * through download to install, with the verified bytes kept under that id in between. mutex_
 * guards the listeners, the pending updates and their bytes, since more than one thread reaches
 * them.
 */
#include "platform/shell/shell_services.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/command_args.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/updater.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cmath>

namespace platform::shell {

// One worker thread for the services that wait on the network (the updater).
class ServiceRuntime {
public:
    // Without the work guard, run() would return at once on an empty context and the thread would
    // end before the first coroutine is spawned.
    ServiceRuntime() : guard_(boost::asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    ~ServiceRuntime() {
        // stop() makes run() return without waiting for pending network operations, so join()
        // waits at most for the handler now running. A coroutine that is still suspended is never
        // resumed; its frame is destroyed with the context.
        guard_.reset();
        context_.stop();
        thread_.join();
    }
    boost::asio::any_io_executor executor() { return context_.get_executor(); }

private:
    // The order of these members matters: the thread uses the context as soon as it starts, so it
    // is declared last and built after the context and the guard.
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

namespace {

// Turns a failed result into the rejection of the call. On false the call has been answered, so
// the handler must return without touching the responder again.
template <typename T>
bool take(Result<T>& result, Responder& responder) {
    if (result) return true;
    responder.reject(result.message());
    return false;
}

// Sizes and positions are reported in physical pixels, whereas set_size hands the window a logical
// size. A page that feeds inner_size back has to wrap it as "Physical".
nlohmann::json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }
nlohmann::json position_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }

// {"value": {"Logical": {...}}}, {"value": {"Physical": {...}}} or {"value": {"width", "height"}}.
Result<LogicalSize> size_arg(const nlohmann::json& args, const std::string& command, double scale) {
    // The result holds a pointer into args, not a copy, so size stays valid only as long as the
    // call's arguments do.
    auto value = required_arg(args, "value", command);
    if (!value) return value.error();
    const nlohmann::json* size = *value;
    // A divisor of 1 serves both the "Logical" form and the bare form, so a size without a wrapper
    // counts as logical.
    double divisor = 1.0;
    if (size->is_object() && size->contains("Logical")) size = &(*size)["Logical"];
    else if (size->is_object() && size->contains("Physical")) {
        size = &(*size)["Physical"];
        // A physical size is divided by the scale factor: 1600 x 1200 at scale 2 becomes 800 x
        // 600. A scale of zero or below counts as 1, which keeps the division defined.
        divisor = scale > 0 ? scale : 1.0;
    }
    if (!size->is_object() || !(*size)["width"].is_number() || !(*size)["height"].is_number())
        return Error{invalid_args("value", command, "expected a size with width and height")};
    const double width = (*size)["width"].get<double>() / divisor;
    const double height = (*size)["height"].get<double>() / divisor;
    // Tested before rounding, so 0.6 is refused although it would round to 1. The upper bound
    // keeps the result well inside int, and the negated form also refuses NaN, for which every
    // comparison is false.
    if (!(width >= 1 && height >= 1 && width < 1e6 && height < 1e6))
        return Error{invalid_args("value", command, "size out of range")};
    // lround rounds halves away from zero: a physical width of 1001 at scale 2 gives 500.5 and so
    // 501.
    return LogicalSize{static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

}  // namespace

// Only registers handlers and calls nothing on the shell. window(), open_url() and restart() are
// pure virtual there, so the handlers ask for them when a call arrives.
ShellServices::ShellServices(Shell& shell) : shell_(shell) {
    add_event_service();
    add_window_service();
    add_app_service();
    add_resource_service();
    add_opener_service();
    add_process_service();
    add_updater_service();
}

// The implicit order would destroy updater_ before runtime_, because members go in reverse order
// of declaration, and a running coroutine would then hold a dangling Updater reference. stop()
// turns that order round; calling it a second time does nothing.
ShellServices::~ShellServices() { stop(); }

void ShellServices::stop() {
    // The worker goes before the updater it runs, and with it every coroutine in flight.
    runtime_.reset();
    updater_.reset();
}

// On true the call belongs to its handler, which may have moved the responder away and may answer
// later from the worker. call.args is a reference, so a handler that goes on in a coroutine first
// copies what it needs.
bool ShellServices::handle(ServiceCall& call) {
    const auto it = handlers_.find(call.command);
    if (it == handlers_.end()) return false;
    it->second(call);
    return true;
}

// Takes the lock because events may be emitted from any thread while the page adds or removes
// listeners.
bool ShellServices::has_listener(std::string_view event) const {
    std::lock_guard lock(mutex_);
    const auto it = listeners_.find(event);
    return it != listeners_.end() && !it->second.empty();
}

// Leaves next_listener_ as it is, so an id held by an earlier document does not match a listener
// registered by the next one.
void ShellServices::clear_listeners() {
    std::lock_guard lock(mutex_);
    listeners_.clear();
}

void ShellServices::add_event_service() {
    handlers_["plugin:event|listen"] = [this](ServiceCall& call) {
        auto event = string_arg(call.args, "event", call.command);
        if (!take(event, call.responder)) return;
        // Held until the answer is given, so has_listener() on another thread cannot see the new
        // listener before resolve() has returned with its id.
        std::lock_guard lock(mutex_);
        // One counter serves all events: listening to "a", "b" and "a" again gives 1, 2 and 3. The
        // bool stored under the id carries no meaning; the key alone marks the listener.
        const std::uint32_t id = next_listener_++;
        listeners_[*event][id] = true;
        call.responder.resolve(nlohmann::json(id));
    };
    handlers_["plugin:event|unlisten"] = [this](ServiceCall& call) {
        auto event = string_arg(call.args, "event", call.command);
        if (!take(event, call.responder)) return;
        auto id = u32_arg(call.args, "eventId", call.command);
        if (!take(id, call.responder)) return;
        std::lock_guard lock(mutex_);
        // An unknown event or id is no error and the call still resolves with null, so removing a
        // listener twice does no harm.
        if (const auto it = listeners_.find(*event); it != listeners_.end()) {
            it->second.erase(*id);
            // Dropping the emptied entry keeps the map from growing with each event name the page
            // has ever used.
            if (it->second.empty()) listeners_.erase(it);
        }
        call.responder.resolve(nullptr);
    };
    const Handler emit = [this](ServiceCall& call) {
        auto event = string_arg(call.args, "event", call.command);
        if (!take(event, call.responder)) return;
        const auto payload = call.args.find("payload");
        // A call without a payload emits null rather than failing. No lock is held here, as mutex_
        // is not recursive and has_listener() takes it.
        shell_.emit(*event, payload == call.args.end() ? nlohmann::json(nullptr) : *payload);
        call.responder.resolve(nullptr);
    };
    // One window: emitting to a target reaches the same listeners.
    handlers_["plugin:event|emit"] = emit;
    handlers_["plugin:event|emit_to"] = emit;
}

void ShellServices::add_window_service() {
    // Wraps a window call that needs no arguments and cannot report failure into a handler that
    // resolves with null. act is captured by value because the handler outlives this function.
    const auto action = [this](std::function<void(WindowControl&)> act) {
        return [this, act](ServiceCall& call) {
            act(shell_.window());
            call.responder.resolve(nullptr);
        };
    };
    handlers_["plugin:window|close"] = action([](WindowControl& w) { w.close(); });
    handlers_["plugin:window|minimize"] = action([](WindowControl& w) { w.minimize(); });
    handlers_["plugin:window|maximize"] = action([](WindowControl& w) { w.maximize(); });
    handlers_["plugin:window|internal_toggle_maximize"] = action([](WindowControl& w) { w.toggle_maximize(); });
    handlers_["plugin:window|set_size"] = [this](ServiceCall& call) {
        // The scale is read from a fresh snapshot on each call, since it can change when the
        // window moves to another monitor.
        auto size = size_arg(call.args, call.command, shell_.window().snapshot().scale_factor);
        if (!take(size, call.responder)) return;
        shell_.window().set_size(*size);
        call.responder.resolve(nullptr);
    };
    handlers_["plugin:window|set_title"] = [this](ServiceCall& call) {
        auto title = string_arg(call.args, "value", call.command);
        if (!take(title, call.responder)) return;
        shell_.window().set_title(*title);
        call.responder.resolve(nullptr);
    };

    using Getter = std::function<nlohmann::json(const WindowSnapshot&)>;
    // Each getter takes its own snapshot, so two calls in a row, say for size and position, may
    // describe different moments.
    const auto getter = [this](Getter get) {
        return [this, get](ServiceCall& call) { call.responder.resolve(get(shell_.window().snapshot())); };
    };
    handlers_["plugin:window|title"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.title); });
    handlers_["plugin:window|inner_size"] = getter([](const WindowSnapshot& s) { return size_json(s.inner_size); });
    handlers_["plugin:window|outer_size"] = getter([](const WindowSnapshot& s) { return size_json(s.outer_size); });
    handlers_["plugin:window|inner_position"] =
        getter([](const WindowSnapshot& s) { return position_json(s.inner_position); });
    handlers_["plugin:window|outer_position"] =
        getter([](const WindowSnapshot& s) { return position_json(s.outer_position); });
    handlers_["plugin:window|scale_factor"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.scale_factor); });
    handlers_["plugin:window|theme"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.theme); });
    handlers_["plugin:window|is_maximized"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.maximized); });
    handlers_["plugin:window|is_minimized"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.minimized); });
    handlers_["plugin:window|is_fullscreen"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.fullscreen); });
    handlers_["plugin:window|is_focused"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.focused); });
    handlers_["plugin:window|is_visible"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.visible); });
    handlers_["plugin:window|is_decorated"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.decorated); });
    handlers_["plugin:window|is_resizable"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.resizable); });
    handlers_["plugin:window|is_maximizable"] =
        getter([](const WindowSnapshot& s) { return nlohmann::json(s.maximizable); });
    handlers_["plugin:window|is_minimizable"] =
        getter([](const WindowSnapshot& s) { return nlohmann::json(s.minimizable); });
    handlers_["plugin:window|is_closable"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.closable); });
    handlers_["plugin:window|is_enabled"] = getter([](const WindowSnapshot& s) { return nlohmann::json(s.enabled); });
    handlers_["plugin:window|is_always_on_top"] =
        getter([](const WindowSnapshot& s) { return nlohmann::json(s.always_on_top); });
    handlers_["plugin:window|get_all_windows"] = [this](ServiceCall& call) {
        // json::array keeps the single label a list of one element, so the page receives an array
        // and not a plain string.
        call.responder.resolve(nlohmann::json::array({shell_.settings().window.label}));
    };
}

void ShellServices::add_app_service() {
    handlers_["plugin:app|version"] = [this](ServiceCall& call) {
        call.responder.resolve(nlohmann::json(shell_.settings().package.version.text()));
    };
    handlers_["plugin:app|name"] = [this](ServiceCall& call) {
        call.responder.resolve(nlohmann::json(shell_.settings().package.product_name));
    };
    handlers_["plugin:app|identifier"] = [this](ServiceCall& call) {
        call.responder.resolve(nlohmann::json(shell_.settings().package.identifier));
    };
}

void ShellServices::add_resource_service() {
    // The resources are pending updates. Erasing one drops only the map's share: a download in
    // progress holds its own and runs to its end, but its bytes can no longer be reached by id.
    // Closing the same id twice rejects the second call.
    handlers_["plugin:resources|close"] = [this](ServiceCall& call) {
        auto rid = u32_arg(call.args, "rid", call.command);
        if (!take(rid, call.responder)) return;
        std::lock_guard lock(mutex_);
        if (resources_.erase(*rid) == 0) {
            call.responder.reject("resource id " + std::to_string(*rid) + " is invalid");
            return;
        }
        call.responder.resolve(nullptr);
    };
}

void ShellServices::add_opener_service() {
    handlers_["plugin:opener|open_url"] = [this](ServiceCall& call) {
        auto url = string_arg(call.args, "url", call.command);
        if (!take(url, call.responder)) return;
        // Permission for the command alone is not enough: the URL is also checked against the
        // grant entries that let this call through, before anything is opened.
        if (auto allowed = check_open_url(*url, call.grant); !allowed) {
            call.responder.reject(allowed.message());
            return;
        }
        auto opened = shell_.open_url(*url);
        if (!opened) {
            call.responder.reject(opened.message());
            return;
        }
        call.responder.resolve(nullptr);
    };
}

void ShellServices::add_process_service() {
    handlers_["plugin:process|restart"] = [this](ServiceCall& call) {
        auto restarted = shell_.restart();  // returns only on failure, or from a test double
        if (!restarted) {
            call.responder.reject(restarted.message());
            return;
        }
        call.responder.resolve(nullptr);
    };
}

// Builds the worker and the updater on first use, so a run without updater commands starts no
// extra thread. There is no lock, so only handlers on the shell's thread may call it; the
// coroutines are given a reference instead.
Updater& ShellServices::updater() {
    // updater_ stands for the pair: both are created here and both dropped in stop(), so a call
    // after stop() starts a new worker too.
    if (!updater_) {
        runtime_ = std::make_unique<ServiceRuntime>();
        const auto& config = shell_.config_;
        UpdaterOptions options;
        options.settings = config.settings.updater;
        options.current_version = config.settings.package.version;
        options.executable = config.executable;
        if (options.executable.empty()) {
            if (auto image = ProcessImage::current()) options.executable = image->executable;
        }
        options.trust.extra_ca_file = config.updater_extra_ca_file;
        updater_ = std::make_unique<Updater>(runtime_->executor(), std::move(options));
    }
    return *updater_;
}

// Called on the worker when a check finds a newer version. Each check stores a new entry, so two
// checks that find the same version yield two ids, each with its own downloaded bytes.
std::uint32_t ShellServices::store_update(UpdateOffer offer) {
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_resource_++;
    resources_[rid] = std::make_shared<PendingUpdate>(PendingUpdate{std::move(offer), {}});
    return rid;
}

// Returns a share of the entry, so it stays alive after the lock is released even if the page
// closes the id. The lock must be taken again to touch verified_bytes.
std::shared_ptr<ShellServices::PendingUpdate> ShellServices::find_update(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    const auto it = resources_.find(rid);
    return it == resources_.end() ? nullptr : it->second;
}

void ShellServices::add_updater_service() {
    handlers_["plugin:updater|check"] = [this](ServiceCall& call) {
        auto& updater = this->updater();
        // The responder has to outlive this handler, so it is moved out of the call and shared
        // with the coroutine that answers later.
        auto responder = std::make_shared<Responder>(std::move(call.responder));
        boost::asio::co_spawn(
            runtime_->executor(),
            [this, &updater, responder]() -> boost::asio::awaitable<void> {
                auto offer = co_await updater.check();
                if (!offer) {
                    responder->reject(offer.message());
                    co_return;
                }
                // Two layers: the outer result says whether the check worked, the inner optional
                // whether it found something newer. Nothing newer resolves with null, not with an
                // error.
                if (!offer->has_value()) {
                    responder->resolve(nullptr);
                    co_return;
                }
                UpdateOffer found = std::move(**offer);
                nlohmann::json answer = {
                    {"currentVersion", shell_.settings().package.version.text()},
                    {"version", found.version_text},
                    {"date", found.date.empty() ? nlohmann::json(nullptr) : nlohmann::json(found.date)},
                    {"body", found.notes.empty() ? nlohmann::json(nullptr) : nlohmann::json(found.notes)},
                    {"rawJson", found.raw},
                };
                // The fields were copied into the answer above, so the offer can be moved into the
                // store only now.
                answer["rid"] = store_update(std::move(found));
                responder->resolve(answer);
            },
            boost::asio::detached);
    };
    // Both commands validate their arguments here, before any coroutine starts, and differ only in
    // the install flag.
    const auto download_handler = [this](bool install) {
        return [this, install](ServiceCall& call) {
            auto rid = u32_arg(call.args, "rid", call.command);
            if (!take(rid, call.responder)) return;
            auto channel = string_arg(call.args, "onEvent", call.command);
            if (!take(channel, call.responder)) return;
            download(*rid, *channel, install, std::move(call.responder));
        };
    };
    handlers_["plugin:updater|download"] = download_handler(false);
    handlers_["plugin:updater|download_and_install"] = download_handler(true);
    handlers_["plugin:updater|install"] = [this](ServiceCall& call) {
        auto rid = u32_arg(call.args, "rid", call.command);
        if (!take(rid, call.responder)) return;
        const auto pending = find_update(*rid);
        if (!pending) {
            call.responder.reject("resource id " + std::to_string(*rid) + " is invalid");
            return;
        }
        std::string bytes;
        {
            std::lock_guard lock(mutex_);
            // Copied under the lock, so the slow file write below runs without it and a download
            // that ends meanwhile cannot change the bytes being installed.
            bytes = pending->verified_bytes;
        }
        if (bytes.empty()) {
            call.responder.reject("the update has not been downloaded");
            return;
        }
        auto installed = updater().install(bytes);
        if (!installed) {
            call.responder.reject(installed.message());
            return;
        }
        call.responder.resolve(nullptr);
    };
}

void ShellServices::download(std::uint32_t rid, std::string channel, bool install,
                             Responder responder) {
    // Looked up before updater() is called, so an unknown id is rejected without starting the
    // worker.
    const auto pending = find_update(rid);
    if (!pending) {
        responder.reject("resource id " + std::to_string(rid) + " is invalid");
        return;
    }
    auto& updater = this->updater();
    auto shared = std::make_shared<Responder>(std::move(responder));
    boost::asio::co_spawn(
        runtime_->executor(),
        [this, &updater, pending, channel, install, shared]() -> boost::asio::awaitable<void> {
            // Progress goes to the channel the page named for this call.
            auto bytes = co_await updater.download(pending->offer, [this, &channel](const DownloadEvent& event) {
                shell_.push_unfiltered(channel, event.to_json());
            });
            if (!bytes) {
                shared->reject(bytes.message());
                co_return;
            }
            if (install) {
                // Installs before the bytes are moved into the entry, because the move would leave
                // nothing to write. If the install fails, the entry keeps what it held before.
                auto installed = updater.install(*bytes);
                if (!installed) {
                    shared->reject(installed.message());
                    co_return;
                }
            }
            {
                std::lock_guard lock(mutex_);
                // The install command reads this string on another thread, hence the lock. It is
                // filled only after the signature check in Updater::download() has passed.
                pending->verified_bytes = std::move(*bytes);
            }
            shared->resolve(nullptr);
        },
        boost::asio::detached);
}

}  // namespace platform::shell
