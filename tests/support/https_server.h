#pragma once

#include "support/support.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A local HTTPS server on 127.0.0.1 (tests/support/https_server.py) with a throwaway CA made at start.
// Replies are set per path; every request it receives is kept byte for byte.
//
//     LocalHttpsServer server;
//     ASSERT_TRUE(server.ok());
//     server.set_routes({ { "/releases/stable.json", route(200, feed) } });
//     ... fetch server.base() + "/releases/stable.json" trusting server.ca_file() ...
//     EXPECT_EQ(server.requests().size(), 1u);
class LocalHttpsServer {
public:
    struct Route {
        int status { 200 };
        std::string body;
        // "normal", "stall_head", "stall_body", "drip" or "endless" (see the script).
        std::string mode { "normal" };
        std::vector<std::string> headers;
    };

    LocalHttpsServer();
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    // "https://127.0.0.1:PORT", without a trailing slash.
    std::string base() const;
    // The CA that signed the server's certificate.
    std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }
    // A CA that signed nothing the server shows.
    std::filesystem::path other_ca_file() const { return m_dir / "other-ca.pem"; }

    void set_routes(const std::map<std::string, Route>& routes);
    // Every complete request received so far, in arrival order.
    std::vector<std::string> requests() const;
    // Connections accepted so far, whether or not a request followed.
    int connections() const;

private:
    bool m_ok { false };
    int m_port { 0 };
    std::filesystem::path m_dir;
    std::optional<Subprocess> m_process;
};

// The time-out tests hand the jobs when the server stalls: long enough for a handshake and a head on a
// busy machine, short enough to keep each case quick. A job must give up by stall_timeout + stall_margin.
inline constexpr std::chrono::milliseconds stall_timeout { 2000 };
inline constexpr std::chrono::milliseconds stall_margin { 3000 };

// One reply of the server: route(404), route(200, body), route(200, body, "stall_body").
inline LocalHttpsServer::Route route(
    int status, std::string body = {}, std::string mode = "normal", std::vector<std::string> headers = {})
{
    return { status, std::move(body), std::move(mode), std::move(headers) };
}
