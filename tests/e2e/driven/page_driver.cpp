/*
 * Reads requests on a detached thread, carries them out on the GTK main thread and writes each
 * answer to standard output under the id its request came with. The id is copied through every
 * callback, since an answer may come after later requests have been read.
 */
#include "tests/e2e/driven/page_driver.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace e2e {
namespace {

// One write per line, so the application's own log lines never split an answer.
void answer(const std::string& id, bool ok, std::string text) {
    // A line break inside a value would split the answer in two for the reader.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string line = "driver " + id + (ok ? " ok " : " error ") + text + "\n";
    static std::mutex mutex;
    // Answers come from both the reading thread and the main thread; the lock keeps one whole even
    // when it takes several writes.
    std::lock_guard lock(mutex);
    std::size_t written = 0;
    while (written < line.size()) {
        const auto n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

// Queues the task on the default main context. It lives on the heap because the caller returns
// before it runs, and the last function frees it afterwards.
void on_main_thread(std::function<void()> task) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void serve(platform::shell::GtkShell& shell, const std::string& line) {
    std::istringstream words(line);
    std::string id, verb;
    words >> id >> verb;
    std::string rest;
    // The rest of the line keeps its inner spaces: "7 eval 1 + 2" gives id 7, verb eval and the
    // script "1 + 2".
    std::getline(words >> std::ws, rest);
    if (verb == "eval") {
        on_main_thread([&shell, id, rest] {
            shell.evaluate(rest, [id](platform::Result<std::string> value) {
                if (value) answer(id, true, *value);
                else answer(id, false, value.message());
            });
        });
    } else if (verb == "snapshot") {
        on_main_thread([&shell, id, rest] {
            shell.save_snapshot(rest, [id](platform::Result<void> saved) {
                if (saved) answer(id, true, "null");
                else answer(id, false, saved.message());
            });
        });
    } else if (verb == "close") {
        on_main_thread([id] {
            // Answered first, because closing the windows ends the application.
            answer(id, true, "null");
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
            g_list_free(windows);
        });
    } else {
        answer(id, false, "unknown request: " + verb);
    }
}

}  // namespace

void drive_from_standard_input(platform::shell::GtkShell& shell) {
    // The thread is detached because it may sit in getline when the process ends. End of input
    // only ends the loop; the window stays open.
    std::thread([&shell] {
        std::string line;
        while (std::getline(std::cin, line)) serve(shell, line);
    }).detach();
}

}  // namespace e2e
