/*
 * Asks the configured endpoints for a newer version, downloads an offer and checks its signature,
 * and replaces the executable on disk. The bytes that download() returns have passed the signature
 * check, and install() relies on its caller to pass just those. Errors travel as results, and the
 * TLS context is made once and shared by checks and downloads.
 */
#include "platform/shell/updater.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/https_get.hpp"
#include "platform/shell/minisign.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell {
namespace {

constexpr std::string_view log_target = "platform::shell::updater";

// Reads errno, so it must run before any other call that could overwrite it.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

nlohmann::json DownloadEvent::to_json() const {
    switch (kind) {
        case Kind::Started: {
            nlohmann::json data = nlohmann::json::object();
            // Left out when the server gives no length, so the page has to cope with an unknown
            // total.
            if (content_length) data["contentLength"] = *content_length;
            return {{"event", "Started"}, {"data", data}};
        }
        case Kind::Progress:
            return {{"event", "Progress"}, {"data", {{"chunkLength", chunk_length}}}};
        case Kind::Finished:
            return {{"event", "Finished"}};
    }
    return nullptr;
}

Updater::Updater(boost::asio::any_io_executor executor, UpdaterOptions options)
    : executor_(std::move(executor)), options_(std::move(options)) {}

// Created on first use and then kept. A failure is not kept, so the next check or download tries
// again.
Result<net::TlsContext> Updater::tls() {
    if (!tls_) {
        auto context = net::make_client_tls_context(options_.trust);
        if (!context) return context.error();
        tls_ = *context;
    }
    return tls_;
}

boost::asio::awaitable<Result<std::optional<UpdateOffer>>> Updater::check() {
    // Disabled updates look like "nothing newer" here, while download() reports them as an error.
    if (!options_.settings.enabled()) co_return std::optional<UpdateOffer>{};
    auto context = tls();
    if (!context) co_return context.error();
    Error last{"no update endpoint"};
    // Endpoints are tried in order and the first usable answer ends the search, even if it says
    // there is nothing newer. If the first answers 500 and the second a valid manifest, the second
    // decides; if all fail, the last error is returned.
    for (const auto& endpoint : options_.settings.endpoints) {
        HttpsGetOptions get_options;
        get_options.timeout = options_.timeout;
        get_options.body_limit = 1024 * 1024;
        auto response = co_await https_get(executor_, *context, endpoint, std::move(get_options));
        if (!response) {
            log::warn(log_target, "update endpoint failed", {{"error", response.message()}});
            last = response.error();
            continue;
        }
        if (response->status == 204) co_return std::optional<UpdateOffer>{};
        if (response->status != 200) {
            last = Error{"update endpoint answered status " + std::to_string(response->status)};
            log::warn(log_target, "update endpoint failed", {{"error", last.message}});
            continue;
        }
        auto offer = evaluate_manifest(response->body, options_.current_version, update_target());
        if (!offer) {
            last = offer.error();
            log::warn(log_target, "update endpoint failed", {{"error", last.message}});
            continue;
        }
        co_return std::move(*offer);
    }
    co_return last;
}

boost::asio::awaitable<Result<std::string>> Updater::download(const UpdateOffer& offer,
                                                              std::function<void(const DownloadEvent&)> progress) {
    if (!options_.settings.enabled()) co_return Error{"updates are disabled"};
    auto context = tls();
    if (!context) co_return context.error();
    HttpsGetOptions get_options;
    get_options.timeout = options_.timeout;
    // Capturing by reference works because the coroutine's frame, and progress in it, lives on
    // while https_get is awaited.
    get_options.on_start = [&](std::optional<std::uint64_t> length) {
        if (progress) progress(DownloadEvent{DownloadEvent::Kind::Started, length, 0});
    };
    get_options.on_chunk = [&](std::size_t chunk) {
        if (progress) progress(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, chunk});
    };
    auto response = co_await https_get(executor_, *context, offer.url, std::move(get_options));
    if (!response) co_return response.error();
    if (response->status != 200)
        co_return Error{"update download answered status " + std::to_string(response->status)};
    // Says that the body has arrived, not that it was accepted: the signature check below can
    // still fail the call.
    if (progress) progress(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});

    const auto* data = reinterpret_cast<const std::uint8_t*>(response->body.data());
    auto verified = verify_minisign({data, response->body.size()}, offer.signature, options_.settings.pubkey);
    if (!verified) {
        log::error(log_target, "update rejected", {{"version", offer.version_text}, {"error", verified.message()}});
        co_return verified.error();
    }
    log::info(log_target, "update downloaded and verified", {{"version", offer.version_text}});
    co_return std::move(response->body);
}

// Does not check the signature itself. It only reads options_, so it can be called from the worker
// as well as from the shell's thread.
Result<void> Updater::install(const std::string& verified_bytes) const {
    auto replaced = replace_file_atomically(options_.executable, verified_bytes);
    if (!replaced) return Error{"failed to install the update: " + replaced.message()};
    log::info(log_target, "update installed", {{"executable", options_.executable.string()}});
    return {};
}

// Writes a complete new file beside the target and renames it over the old one, so a failure
// before the rename leaves the target untouched.
Result<void> replace_file_atomically(const std::filesystem::path& target, const std::string& bytes) {
    struct stat existing {};
    // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755. A target
    // that cannot be read with stat gets 0755.
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0755;
    // Must be in the target's own directory, because rename() does not work across file systems.
    // For /opt/app/tool the pattern is /opt/app/.tool.update-XXXXXX.
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // mkstemp writes the chosen name back into the string, so later messages and unlink calls use
    // the real path.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return Error{system_error("cannot create " + temporary)};
    auto fail = [&](const std::string& what) -> Result<void> {
        // The message is built first, because close and unlink may change errno.
        Error error{system_error(what)};
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write " + temporary);
        }
        // write() may take only part: if 4 of 10 bytes are written, the next round starts at
        // offset 4 with 6 left.
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file with mode 0600, so without this the new executable could not be
    // run.
    if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of " + temporary);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd) != 0) return fail("cannot flush " + temporary);
    // fail() is not used here, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return Error{system_error("cannot close " + temporary)};
    }
    // Readers find either the old file or the new one, never a mixture. A process already running
    // from the old file keeps it until it exits.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        Error error{system_error("cannot replace " + target.string())};
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself must survive a crash too.
    if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // By now the target has been replaced, so a directory that cannot be opened or flushed does
    // not turn the result into an error.
    return {};
}

}  // namespace platform::shell
