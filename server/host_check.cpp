#include "host_check.h"

#include "http_request.h"

#include <boost/asio/ip/address.hpp>

#include <string>

namespace velorin::server {

namespace {

// The host of a Host header without its port; empty when malformed.
std::string hostOf(std::string_view host) {
    if (host.empty())
        return {};
    if (host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos)
            return {};
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return {};
        return lowerAscii(std::string(host.substr(1, close - 1)));
    }
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos)
        return {}; // a bare IPv6 address must be bracketed
    return lowerAscii(std::string(host.substr(0, colon)));
}

} // namespace

bool hostAllowed(std::string_view header, const Config& config) {
    const std::string host = hostOf(header);
    if (host.empty())
        return false;
    // The browser sets Host from the page's own address, so an address
    // literal cannot come from a page under another name.
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    if (!ec)
        return true;
    if (host == "localhost")
        return true;
    if (host == lowerAscii(config.bind.toStdString()))
        return true;
    return config.allowedHosts.contains(QString::fromStdString(host));
}

} // namespace velorin::server
