#pragma once

#include <QCoroTask>

class QQmlApplicationEngine;
class QQuickWindow;
class Navigator;
class NoticeArea;

namespace velorin {

// The entry routine: restores what the last run left, then fills `window`
// (already on screen, made by `engine`) and shows the first screen in it. The
// platform services must be registered before.
QCoro::Task<> main(QQmlApplicationEngine& engine, QQuickWindow* window);

// Logs how long after launch `step` was reached, on the "velorin.startup"
// category (info level). The launch is `setLaunchTime`'s, else the first call.
void startupStep(const char* step);
void setLaunchTime(qint64 monotonicMs);

// What an expired session does to the root stack and its notice area.
void handleSessionExpired(Navigator* root);

inline constexpr auto sessionExpiredNotice = "Your session expired — please sign in again.";

} // namespace velorin
