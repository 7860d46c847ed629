#pragma once
// The updater: fetch the manifest from the configured endpoints, offer a strictly newer
// version, download it with progress, verify its minisign signature against the compiled-in
// key before anything is written, and replace the executable atomically.

#include "platform/net/tls.hpp"
#include "platform/result/result.hpp"
#include "platform/shell/settings.hpp"
#include "platform/shell/update_manifest.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::shell {

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started only
    std::size_t chunk_length = 0;                 // Progress only

    // {"event": "Started", "data": {"contentLength": n}}, {"event": "Progress", "data":
    // {"chunkLength": n}}, {"event": "Finished"}.
    nlohmann::json to_json() const;
};

struct UpdaterOptions {
    UpdaterSettings settings;
    SemVer current_version;
    std::filesystem::path executable;  // the file an install replaces
    net::TlsTrust trust;
    std::chrono::milliseconds timeout{30'000};
};

class Updater {
public:
    Updater(boost::asio::any_io_executor executor, UpdaterOptions options);

    // Nothing when updates are disabled or no newer version is offered.
    boost::asio::awaitable<Result<std::optional<UpdateOffer>>> check();

    // The offered file, returned only once its signature verified.
    boost::asio::awaitable<Result<std::string>> download(const UpdateOffer& offer,
                                                         std::function<void(const DownloadEvent&)> progress);

    Result<void> install(const std::string& verified_bytes) const;

private:
    Result<net::TlsContext> tls();

    boost::asio::any_io_executor executor_;
    UpdaterOptions options_;
    net::TlsContext tls_;
};

// Writes `bytes` beside `target` and renames it over it, keeping the file's mode.
Result<void> replace_file_atomically(const std::filesystem::path& target, const std::string& bytes);

}  // namespace platform::shell
