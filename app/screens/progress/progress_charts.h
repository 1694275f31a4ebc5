#pragma once

#include <QColor>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QVariantList>

// The three small charts of the progress screen, as tables the view draws:
// which bars and cells there are, how far each fills, its colour and its
// tooltip. Pure functions of the "daily" list and the theme.
namespace charts {

struct Day {
    QString date;
    double count = 0;
    double avgScore = 0;
    double avgWpm = 0;
    // The numbers as the server wrote them, for the tooltips.
    QString countText;
    QString scoreText;
    QString wpmText;
};

// Throws JsonTypeError when an entry is not an object with a text "date" and
// numbers "count" and "avgScore" ("avgWpm" may be absent or null).
QList<Day> readDaily(const QJsonArray& daily);

// A JSON number as the server wrote it: 87.5 stays 87.5, 90 stays 90.
QString numberText(double v);

struct Colors {
    bool dark = true;
    QColor faint;   // days without practice
    QColor primary; // the heatmap's ink
    QColor fast;    // a speed at a natural pace or above
    QColor slow;
    static Colors forTheme(bool dark);
};

struct Bar {
    double fraction = 0; // of the row height, before the 2 % stub is applied
    QColor color;
    QString tip;
    QString label; // the day under the bar: "Jan 5"
};

// A colour of a chart and what it stands for.
struct LegendEntry {
    QColor color;
    QString text;
};
QList<LegendEntry> accuracyLegend(const Colors& colors);
QList<LegendEntry> speedLegend(const Colors& colors);
// From no practice to the busiest day.
QList<QColor> heatScale(const Colors& colors);

// The value axes: the marks on them, as fractions of the row and labels.
struct Tick {
    double fraction = 0;
    QString label;
};
QList<Tick> accuracyTicks();
QList<Tick> speedTicks();
// The natural conversational pace, 110 to 170 wpm, on the speed row.
constexpr double paceLow = 110.0 / 180;
constexpr double paceHigh = 170.0 / 180;

constexpr int window = 30;
constexpr double rowHeight = 90;
constexpr double minFraction = 0.02;

// The last 30 days (all of them when there are fewer).
QList<Day> lastWindow(const QList<Day>& days);
// Empty when no day in the window has practice: the chart is hidden.
QList<Bar> accuracyBars(const QList<Day>& days, const Colors& colors);
// Empty when no day in the window has a speed.
QList<Bar> speedBars(const QList<Day>& days, const Colors& colors);

struct Cell {
    int column = 0;
    int row = 0;
    QColor color;
    QString tip;
};

constexpr double cellGap = 3;
constexpr double minCell = 6;
constexpr double maxCell = 18;

constexpr int heatWeeks = 12;

// The last 12 weeks (all days when there are fewer).
QList<Day> heatWindow(const QList<Day>& days);
// Every day of the window, in columns of 7 from the top of the first column;
// empty when there are no days.
QList<Cell> heatCells(const QList<Day>& days, const Colors& colors);
int heatColumns(int days);
// The weekday of each row ("Mon"), from the first day of the window; empty
// when the dates cannot be read.
QStringList heatRowLabels(const QList<Day>& days);
// A month's short name over the first column that starts in it.
struct ColumnLabel {
    int column = 0;
    QString text;
};
QList<ColumnLabel> heatMonthLabels(const QList<Day>& days);
// The side of a cell for `width` available to `columns` columns.
double heatCellSize(double width, int columns);
// The left edge of `column`: columns spread over the width with equal gaps.
double heatColumnX(int column, int columns, double width);

QVariantList toVariant(const QList<Bar>& bars);
QVariantList toVariant(const QList<Cell>& cells);
QVariantList toVariant(const QList<LegendEntry>& legend);
QVariantList toVariant(const QList<Tick>& ticks);
QVariantList toVariant(const QList<ColumnLabel>& labels);

} // namespace charts
