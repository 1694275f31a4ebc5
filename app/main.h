#pragma once

#include <QCoroTask>

class QQmlApplicationEngine;
class Navigator;
class NoticeArea;

namespace velorin {

// The entry routine: restores what the last run left, then shows the first
// screen in `engine`. The platform services must be registered before.
QCoro::Task<> main(QQmlApplicationEngine& engine);

// Logs how long after the process began `step` was reached, on the
// "velorin.startup" category (info level). The first call sets the origin.
void startupStep(const char* step);

// What an expired session does to the root stack and its notice area.
void handleSessionExpired(Navigator* root);

inline constexpr auto sessionExpiredNotice = "Your session expired — please sign in again.";

} // namespace velorin
