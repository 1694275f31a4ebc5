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
    QColor faint;   // days without practice
    QColor primary; // the heatmap's ink
    static Colors forTheme(bool dark);
};

struct Bar {
    double fraction = 0; // of the row height, before the 2 % stub is applied
    QColor color;
    QString tip;
};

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

// Every day, in columns of 7 from the top of the first column; empty when
// there are no days.
QList<Cell> heatCells(const QList<Day>& days, const Colors& colors);
int heatColumns(int days);
// The side of a cell for `width` available to `columns` columns.
double heatCellSize(double width, int columns);
// The left edge of `column`: columns spread over the width with equal gaps.
double heatColumnX(int column, int columns, double width);

QVariantList toVariant(const QList<Bar>& bars);
QVariantList toVariant(const QList<Cell>& cells);

} // namespace charts
