#include "routes.h"

namespace velorin::server {

void registerProgressRoutes(Router&) {}

} // namespace velorin::server
