#pragma once

// The parts of the HTTP front that share one server: its lifecycle (bind,
// serve, stop, requests in flight), the route table, the connection limits
// and the threads. Included by the front's own files only.
#include "connection_count.h"
#include "decode_work.h"
#include "http_server.h"
#include "router.h"
#include "transcriber.h"

#include <boost/asio.hpp>

#include <condition_variable>
#include <mutex>

namespace velorin::server {

// Connections are served by a few I/O threads that never block: reading a
// request, waiting on an idle keep-alive connection and writing an answer
// cost no worker. Only a complete request goes to the worker pool, so slow
// or idle clients cannot take the workers away from the others.
class HttpServer::Impl {
public:
    explicit Impl(Config config);

    int bind();
    void serve();
    void stop();

    // Routes a complete request; runs on a worker.
    Reply handle(HttpRequest& req);
    // A request or a streamed take starts and ends: stop() waits for those
    // in flight.
    void begin();
    void finished();

    AppContext app;
    RouteTable routes;
    ConnectionCount connections;
    // Before the I/O context: a take ends (and says so) when the context
    // destroys what it still holds.
    std::mutex inFlightMutex;
    std::condition_variable inFlightDone;
    int inFlight = 0;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor{ioc};
    boost::asio::steady_timer acceptRetry{ioc};
    std::atomic_bool stopping{false};
    // Streamed takes are decoded here, never on the I/O threads or the
    // workers; after the I/O context, so it is joined while that exists.
    DecodeWork decoding{std::max(1, app.asr->parallelism())};
    // Declared last so it is joined first, while everything it uses exists.
    boost::asio::thread_pool workers;

private:
    void accept();
    void onAccept(boost::asio::ip::tcp::socket socket);
};

} // namespace velorin::server
