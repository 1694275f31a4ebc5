#pragma once

#include "config.h"

#include <atomic>
#include <memory>
#include <thread>

namespace velorin::server {

struct AppContext;

// The HTTP front: routing under /api, body caps, JSON error bodies, one log
// line per request. Connections are read and written without blocking; a
// complete request runs on a pool of worker threads, so a slow call (a model,
// a transcription) holds one worker and never the others, and a slow or idle
// client holds none.
class HttpServer {
public:
    // Opens the storage; throws StorageError when the database cannot be used.
    explicit HttpServer(Config config);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the configured address; port 0 takes a free one. Returns the
    // bound port, or -1 when the address cannot be bound.
    int bind();
    // Serves until stop(); call after bind().
    void serve();
    // bind() + serve() on a background thread; returns the port or -1.
    int start();
    void stop();
    int port() const { return m_port; }
    AppContext& context();

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
    std::thread m_thread;
    int m_port = -1;
    std::atomic_bool m_serving{false};
};

} // namespace velorin::server
