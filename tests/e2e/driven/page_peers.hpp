#pragma once
// The browser-test page asks its outside peers under its own origin ("/fake-exchange/<network>/…"
// for the exchange's HTTP interface, "/fake-rpc/<chain id>" for a chain's JSON-RPC node). In the
// driven application those requests are passed on to the peers the endpoint settings name, over
// verified TLS, so the page and the backend meet the same fake exchange and node.

#include "platform/shell/gtk_shell.hpp"

#include <memory>

namespace e2e {

class PagePeers {
public:
    PagePeers();
    ~PagePeers();
    PagePeers(const PagePeers&) = delete;
    PagePeers& operator=(const PagePeers&) = delete;

    // A route for GtkShellOptions::page_route; `this` must outlive the shell.
    platform::shell::PageRoute route();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace e2e
