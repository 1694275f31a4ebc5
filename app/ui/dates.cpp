#include "dates.h"

#include <QLocale>
#include <QRegularExpression>

namespace {

// The locale's long date format without its weekday ("dddd, MMMM d, yyyy"
// becomes "MMMM d, yyyy"), and optionally without the year.
QString longFormatWithout(bool year) {
    QString f = QLocale().dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    f.remove(weekday);
    if (!year) {
        static const QRegularExpression years(QStringLiteral("[,.]?\\s*y+\\.?"));
        f.remove(years);
    }
    return f.trimmed();
}

} // namespace

namespace dates {

QString full(const QDate& day) {
    return QLocale().toString(day, longFormatWithout(true));
}

QString dayMonth(const QDate& day) {
    QString f = longFormatWithout(false);
    f.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return QLocale().toString(day, f);
}

QString fullFromIso(const QString& iso) {
    const QDate day = QDate::fromString(iso, Qt::ISODate);
    return day.isValid() ? full(day) : iso;
}

} // namespace dates
