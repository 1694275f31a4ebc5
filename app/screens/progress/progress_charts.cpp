#include "progress_charts.h"
#include "app_colors.h"
#include "dates.h"
#include "json_reader.h"

#include <QLocale>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

namespace charts {

QString numberText(double v) {
    return QString::number(v, 'g', 15);
}

QList<Day> readDaily(const QJsonArray& daily) {
    QList<Day> days;
    days.reserve(daily.size());
    for (const QJsonValue& v : daily) {
        const QJsonObject o = json::asObject(v, QStringLiteral("daily entry"));
        Day d;
        d.date = json::requireString(o, QStringLiteral("date"));
        d.count = json::requireNumber(o, QStringLiteral("count"));
        d.avgScore = json::requireNumber(o, QStringLiteral("avgScore"));
        d.avgWpm = json::optNumber(o, QStringLiteral("avgWpm"), 0);
        d.countText = numberText(d.count);
        d.scoreText = numberText(d.avgScore);
        d.wpmText = numberText(d.avgWpm);
        days.append(d);
    }
    return days;
}

Colors Colors::forTheme(bool dark) {
    // The kit's ink of that theme, whichever theme is in force now.
    const QColor ink = dark ? QColor(Qt::white) : QColor(0x20, 0x1B, 0x2E);
    Colors c;
    c.dark = dark;
    c.faint = AppColors::withAlpha(ink, dark ? 0.07 : 0.08);
    c.primary = QColor(0x6C, 0x5C, 0xE7);
    c.fast = AppColors::bandInkFor(100, dark);
    // Lavender cannot be told from a light card; the brand violet can.
    c.slow = dark ? QColor(0xB9, 0xA6, 0xF8) : c.primary;
    return c;
}

namespace {
QDate dateOf(const Day& d) {
    return QDate::fromString(d.date, Qt::ISODate);
}
QString axisLabel(const Day& d) {
    const QDate day = dateOf(d);
    return day.isValid() ? dates::dayMonth(day) : d.date;
}
} // namespace

QList<LegendEntry> accuracyLegend(const Colors& colors) {
    return {{AppColors::bandInkFor(100, colors.dark), QStringLiteral("85% or more")},
            {AppColors::bandInkFor(70, colors.dark), QStringLiteral("60–84%")},
            {AppColors::bandInkFor(0, colors.dark), QStringLiteral("Below 60%")},
            {colors.faint, QStringLiteral("No practice")}};
}

QList<LegendEntry> speedLegend(const Colors& colors) {
    return {{colors.fast, QStringLiteral("110 wpm or more")},
            {colors.slow, QStringLiteral("Below 110 wpm")},
            {AppColors::withAlpha(colors.fast, 0.18), QStringLiteral("Natural pace")}};
}

QList<QColor> heatScale(const Colors& colors) {
    return {colors.faint, AppColors::withAlpha(colors.primary, 0.25),
            AppColors::withAlpha(colors.primary, 0.5), AppColors::withAlpha(colors.primary, 0.75),
            colors.primary};
}

QList<Tick> accuracyTicks() {
    return {{0, QStringLiteral("0%")}, {0.5, QStringLiteral("50%")}, {1, QStringLiteral("100%")}};
}

QList<Tick> speedTicks() {
    return {{0, QStringLiteral("0")},
            {60.0 / 180, QStringLiteral("60")},
            {120.0 / 180, QStringLiteral("120")},
            {1, QStringLiteral("180")}};
}

QList<Day> lastWindow(const QList<Day>& days) {
    return days.size() > window ? days.mid(days.size() - window) : days;
}

QList<Bar> accuracyBars(const QList<Day>& days, const Colors& colors) {
    const QList<Day> shown = lastWindow(days);
    if (std::all_of(shown.begin(), shown.end(), [](const Day& d) { return d.count == 0; }))
        return {};
    QList<Bar> bars;
    for (const Day& d : shown) {
        const QString date = dates::fullFromIso(d.date);
        if (d.count > 0)
            bars.append(
                {d.avgScore / 100, AppColors::bandInkFor(d.avgScore, colors.dark),
                 // The number beside the score says what it is.
                 QStringLiteral("%1: %2 · %3 %4")
                     .arg(date, percentText(d.avgScore), d.countText,
                          d.count == 1 ? QStringLiteral("sentence") : QStringLiteral("sentences")),
                 axisLabel(d)});
        else
            bars.append({d.avgScore / 100, colors.faint,
                         QStringLiteral("%1: no practice").arg(date), axisLabel(d)});
    }
    return bars;
}

QList<Bar> speedBars(const QList<Day>& days, const Colors& colors) {
    const QList<Day> shown = lastWindow(days);
    if (std::all_of(shown.begin(), shown.end(), [](const Day& d) { return d.avgWpm == 0; }))
        return {};
    QList<Bar> bars;
    for (const Day& d : shown) {
        const double fraction = std::clamp(d.avgWpm / 180, minFraction, 1.0);
        const QString date = dates::fullFromIso(d.date);
        if (d.avgWpm > 0)
            bars.append({fraction, d.avgWpm >= 110 ? colors.fast : colors.slow,
                         QStringLiteral("%1: %2 wpm").arg(date, d.wpmText), axisLabel(d)});
        else
            bars.append({fraction, colors.faint, QStringLiteral("%1: —").arg(date), axisLabel(d)});
    }
    return bars;
}

QList<Day> heatWindow(const QList<Day>& days) {
    constexpr int most = heatWeeks * 7;
    return days.size() > most ? days.mid(days.size() - most) : days;
}

int heatColumns(int days) {
    return (std::min(days, heatWeeks * 7) + 6) / 7;
}

QStringList heatRowLabels(const QList<Day>& all) {
    const QList<Day> days = heatWindow(all);
    if (days.isEmpty() || !dateOf(days.first()).isValid())
        return {};
    QStringList out;
    for (int row = 0; row < 7; ++row)
        out.append(
            QLocale().dayName(dateOf(days.first()).addDays(row).dayOfWeek(), QLocale::ShortFormat));
    return out;
}

QList<ColumnLabel> heatMonthLabels(const QList<Day>& all) {
    const QList<Day> days = heatWindow(all);
    QList<ColumnLabel> out;
    for (int i = 0; i < days.size(); ++i) {
        const QDate day = dateOf(days.at(i));
        if (!day.isValid())
            return {};
        // The first column names the month under way; later ones the month
        // whose first day they hold.
        if (i == 0 || day.day() == 1)
            out.append({i / 7, QLocale().monthName(day.month(), QLocale::ShortFormat)});
    }
    // A month begun a few days before the next one is not named, so two
    // names never share the room of one.
    if (out.size() > 1 && out.at(1).column <= 1)
        out.removeFirst();
    return out;
}

QList<Cell> heatCells(const QList<Day>& all, const Colors& colors) {
    const QList<Day> days = heatWindow(all);
    double maxCount = 1;
    for (const Day& d : days)
        maxCount = std::max(maxCount, d.count);
    QList<Cell> cells;
    cells.reserve(days.size());
    for (int i = 0; i < days.size(); ++i) {
        const Day& d = days.at(i);
        const QColor color =
            d.count > 0 ? AppColors::withAlpha(colors.primary, 0.25 + 0.75 * d.count / maxCount)
                        : colors.faint;
        cells.append(
            {i / 7, i % 7, color,
             QStringLiteral("%1: %2 sentences").arg(dates::fullFromIso(d.date), d.countText)});
    }
    return cells;
}

double heatCellSize(double width, int columns) {
    if (columns <= 0)
        return minCell;
    return std::clamp((width - cellGap * (columns - 1)) / columns, minCell, maxCell);
}

double heatColumnX(int column, int columns, double width) {
    if (columns <= 1)
        return 0;
    const double cell = heatCellSize(width, columns);
    // A grid: columns one gap apart, spread out only when they do not fit.
    return column * std::min((width - cell) / (columns - 1), cell + cellGap);
}

QVariantList toVariant(const QList<Bar>& bars) {
    QVariantList out;
    out.reserve(bars.size());
    for (const Bar& b : bars)
        out.append(QVariantMap{{QStringLiteral("fraction"), b.fraction},
                               {QStringLiteral("color"), b.color},
                               {QStringLiteral("tip"), b.tip},
                               {QStringLiteral("label"), b.label}});
    return out;
}

QVariantList toVariant(const QList<LegendEntry>& legend) {
    QVariantList out;
    for (const LegendEntry& e : legend)
        out.append(
            QVariantMap{{QStringLiteral("color"), e.color}, {QStringLiteral("text"), e.text}});
    return out;
}

QVariantList toVariant(const QList<Tick>& ticks) {
    QVariantList out;
    for (const Tick& t : ticks)
        out.append(QVariantMap{{QStringLiteral("fraction"), t.fraction},
                               {QStringLiteral("label"), t.label}});
    return out;
}

QVariantList toVariant(const QList<ColumnLabel>& labels) {
    QVariantList out;
    for (const ColumnLabel& l : labels)
        out.append(
            QVariantMap{{QStringLiteral("column"), l.column}, {QStringLiteral("text"), l.text}});
    return out;
}

QVariantList toVariant(const QList<Cell>& cells) {
    QVariantList out;
    out.reserve(cells.size());
    for (const Cell& c : cells)
        out.append(QVariantMap{{QStringLiteral("column"), c.column},
                               {QStringLiteral("row"), c.row},
                               {QStringLiteral("color"), c.color},
                               {QStringLiteral("tip"), c.tip}});
    return out;
}

} // namespace charts
