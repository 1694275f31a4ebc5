#pragma once

#include <QCoroTask>

class QQmlApplicationEngine;
class Navigator;
class NoticeArea;

namespace velorin {

// The entry routine: restores what the last run left, then shows the first
// screen in `engine`. The platform services must be registered before.
QCoro::Task<> main(QQmlApplicationEngine& engine);

// What an expired session does to the root stack and its notice area.
void handleSessionExpired(Navigator* root);

inline constexpr auto sessionExpiredNotice = "Your session expired — please sign in again.";

} // namespace velorin
