#pragma once

#include "uploads.h"

namespace velorin::server {

// Silences of at least `minPauseMs` between the first and the last sound of
// the recording, found from the signal's short-time energy.
int countPauses(const WavAudio& audio, int minPauseMs = 300);

} // namespace velorin::server
