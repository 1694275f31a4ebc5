#pragma once

#include "http_server.h"

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace velorin::server {

// Serves one accepted connection until it closes: requests are read
// without a thread (an idle keep-alive connection costs a timer, a request
// has one deadline for its head and body), handed whole to the workers,
// and answered; an upgrade to a streamed take leaves for its own socket.
// The connection's slot is given back when it ends. `address`: the
// client's, as the connection limits count it.
void startSession(boost::asio::ip::tcp::socket socket, HttpServer::Impl& server,
                  std::string address);

} // namespace velorin::server
