#include "progress_charts.h"
#include "app_colors.h"
#include "json_reader.h"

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
    c.faint = AppColors::withAlpha(ink, dark ? 0.07 : 0.08);
    c.primary = QColor(0x6C, 0x5C, 0xE7);
    return c;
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
        if (d.count > 0)
            bars.append({d.avgScore / 100, AppColors::bandColorFor(d.avgScore),
                         QStringLiteral("%1: %2% (%3)").arg(d.date, d.scoreText, d.countText)});
        else
            bars.append(
                {d.avgScore / 100, colors.faint, QStringLiteral("%1: no practice").arg(d.date)});
    }
    return bars;
}

QList<Bar> speedBars(const QList<Day>& days, const Colors& colors) {
    const QList<Day> shown = lastWindow(days);
    if (std::all_of(shown.begin(), shown.end(), [](const Day& d) { return d.avgWpm == 0; }))
        return {};
    static const QColor mint(0x55, 0xEF, 0xC4);
    static const QColor lavender(0xB9, 0xA6, 0xF8);
    QList<Bar> bars;
    for (const Day& d : shown) {
        const double fraction = std::clamp(d.avgWpm / 180, minFraction, 1.0);
        if (d.avgWpm > 0)
            bars.append({fraction, d.avgWpm >= 110 ? mint : lavender,
                         QStringLiteral("%1: %2 wpm").arg(d.date, d.wpmText)});
        else
            bars.append({fraction, colors.faint, QStringLiteral("%1: —").arg(d.date)});
    }
    return bars;
}

int heatColumns(int days) {
    return (days + 6) / 7;
}

QList<Cell> heatCells(const QList<Day>& days, const Colors& colors) {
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
            {i / 7, i % 7, color, QStringLiteral("%1: %2 sentences").arg(d.date, d.countText)});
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
    return column * (width - cell) / (columns - 1);
}

QVariantList toVariant(const QList<Bar>& bars) {
    QVariantList out;
    out.reserve(bars.size());
    for (const Bar& b : bars)
        out.append(QVariantMap{{QStringLiteral("fraction"), b.fraction},
                               {QStringLiteral("color"), b.color},
                               {QStringLiteral("tip"), b.tip}});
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
