#include "routes.h"

namespace velorin::server {

void registerActivityRoutes(Router&) {}

} // namespace velorin::server
