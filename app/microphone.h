#pragma once

#include <QString>

// The learner's microphone: kept in the settings ("microphone" is the input's
// id, "microphoneName" what to call it once it is gone) and handed to the
// recorder at start and whenever it is chosen. A chosen input that disappears
// is forgotten, with a notice, and recording follows the system default.
void restoreMicrophone();
// An empty id is the system default.
void chooseMicrophone(const QString& id, const QString& name);
QString microphoneFallbackNotice(const QString& lostName);
