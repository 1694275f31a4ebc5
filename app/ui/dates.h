#pragma once

#include <QDate>
#include <QString>

// Dates as the learner's locale writes them, one way across the app.
namespace dates {

// The whole date without the weekday: "January 5, 2026", "5. Januar 2026".
QString full(const QDate& day);
// Day and short month only, for chart axes: "Jan 5", "5. Jan.".
QString dayMonth(const QDate& day);
// An ISO date ("2026-01-05") written as full(); text that is no date is
// returned as it came.
QString fullFromIso(const QString& iso);

} // namespace dates
