#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <functional>
#include <string_view>

namespace velorin::server {

struct AppContext;
class DecodeWork;

// A spoken take streamed over a WebSocket while the learner speaks.
inline constexpr std::string_view kTranscribeStreamPath = "/api/transcribe/stream";

// Answers the upgrade and hands the take to the I/O context; returns at
// once. The upgrade request is authenticated before it is accepted:
// without a valid token, with a Host the server does not answer to, while
// stopping, or with the live takes all taken the client gets a plain HTTP
// error and no audio is ever read. The socket is then read and written
// asynchronously (a take holds no thread while it is spoken, nor while its
// client stalls); its decoding is posted to `work`. `done` is called once
// the connection is over. Call from a thread that may block on storage.
void serveTranscribeSocket(boost::beast::tcp_stream stream,
                           boost::beast::http::request<boost::beast::http::string_body> upgrade,
                           AppContext& app, DecodeWork& work, const std::atomic_bool& stopping,
                           bool hostAllowed, std::function<void()> done);

} // namespace velorin::server
