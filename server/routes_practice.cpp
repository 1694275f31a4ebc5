#include "routes.h"

namespace velorin::server {

void registerPracticeRoutes(Router&) {}

} // namespace velorin::server
