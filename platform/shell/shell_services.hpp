#pragma once
// The shell's own services behind "plugin:" commands. Internal to the shell.

#include "platform/shell/invocation.hpp"
#include "platform/shell/permissions.hpp"
#include "platform/shell/update_manifest.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::shell {

class Shell;
class Updater;
class ServiceRuntime;

struct ServiceCall {
    std::string command;
    const nlohmann::json& args;
    std::vector<GrantEntry> grant;  // the entries that let the call through
    Responder& responder;
};

class ShellServices {
public:
    explicit ShellServices(Shell& shell);
    ~ShellServices();

    // False when no service handles `command`.
    bool handle(ServiceCall& call);

    void stop();  // ends background work; later updater commands start it again

    bool has_listener(std::string_view event) const;
    void clear_listeners();

private:
    struct PendingUpdate {
        UpdateOffer offer;
        std::string verified_bytes;  // filled by a download
    };
    using Handler = std::function<void(ServiceCall&)>;

    void add_event_service();
    void add_window_service();
    void add_app_service();
    void add_resource_service();
    void add_opener_service();
    void add_process_service();
    void add_updater_service();

    Updater& updater();
    std::uint32_t store_update(UpdateOffer offer);
    std::shared_ptr<PendingUpdate> find_update(std::uint32_t rid) const;
    void download(std::uint32_t rid, std::string channel, bool install, Responder responder);

    Shell& shell_;
    std::map<std::string, Handler, std::less<>> handlers_;

    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::uint32_t, bool>, std::less<>> listeners_;
    std::uint32_t next_listener_ = 1;
    std::map<std::uint32_t, std::shared_ptr<PendingUpdate>> resources_;
    std::uint32_t next_resource_ = 1;

    std::unique_ptr<ServiceRuntime> runtime_;
    std::unique_ptr<Updater> updater_;
};

}  // namespace platform::shell
