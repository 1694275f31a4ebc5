#pragma once

#include "config.h"

#include <string_view>

namespace velorin::server {

// Whether the server answers to the name in a Host header: an address
// literal, localhost, the name it binds to, or one allowed by
// configuration. A page on another name that resolves here (DNS
// rebinding) is refused.
bool hostAllowed(std::string_view header, const Config& config);

} // namespace velorin::server
