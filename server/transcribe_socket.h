#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <string_view>

namespace velorin::server {

struct AppContext;

// A spoken take streamed over a WebSocket while the learner speaks.
inline constexpr std::string_view kTranscribeStreamPath = "/api/transcribe/stream";

// Serves one take on the calling thread until it ends. The upgrade request
// is authenticated before it is accepted: without a valid token, with a
// Host the server does not answer to, while stopping, or without a free
// recognizer the client gets a plain HTTP error and no audio is ever read.
void serveTranscribeSocket(boost::beast::tcp_stream stream,
                           boost::beast::http::request<boost::beast::http::string_body> upgrade,
                           AppContext& app, const std::atomic_bool& stopping, bool hostAllowed);

} // namespace velorin::server
