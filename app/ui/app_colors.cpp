#include "app_colors.h"
#include "theme_controller.h"

#include <QVariantMap>
#include <array>
#include <cmath>

namespace {

struct Tint {
    QRgb fill;
    QRgb ink;
};

constexpr std::array<Tint, 6> kTints{{
    {0xFFB9A6F8, 0xFF221643}, // lavender
    {0xFFF6D55C, 0xFF3A2C05}, // lemon
    {0xFFA8E6CF, 0xFF0E3B2A}, // mint
    {0xFFF6B8CC, 0xFF471327}, // rose
    {0xFFF2E8D9, 0xFF3A3024}, // sand
    {0xFFA9D6F5, 0xFF0E2C44}, // sky
}};

int tintIndex(int i) {
    return ((i % 6) + 6) % 6;
}

} // namespace

ScoreBand scoreBand(double score) {
    if (score >= 85)
        return ScoreBand::Good;
    if (score >= 60)
        return ScoreBand::Mid;
    return ScoreBand::Low;
}

int wholePercent(double score) {
    // The small allowance keeps 85 that arrived as 84.99999999 at 85.
    return int(std::floor(score + 1e-9));
}

QString percentText(double score) {
    return QString::number(wholePercent(score)) + QLatin1Char('%');
}

AppColors* AppColors::instance() {
    static AppColors* colors = new AppColors();
    return colors;
}

AppColors* AppColors::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

void AppColors::setIsDark(bool dark) {
    if (dark == m_isDark)
        return;
    m_isDark = dark;
    emit isDarkChanged();
}

QColor AppColors::ink() const {
    return m_isDark ? QColor(Qt::white) : QColor(0x20, 0x1B, 0x2E);
}
QColor AppColors::pageBackground() const {
    return m_isDark ? QColor(0x12, 0x10, 0x1A) : QColor(0xF1, 0xED, 0xE4);
}
QColor AppColors::cardSurface() const {
    return m_isDark ? QColor(0x1C, 0x19, 0x26) : QColor(Qt::white);
}
QColor AppColors::hairline() const {
    return m_isDark ? withAlpha(Qt::white, 0.07) : withAlpha(QColor(0x20, 0x1B, 0x2E), 0.08);
}
QColor AppColors::ringTrack() const {
    return withAlpha(ink(), m_isDark ? 0.12 : 0.10);
}
QColor AppColors::navBackground() const {
    return m_isDark ? QColor(0x16, 0x13, 0x20) : QColor(0xFA, 0xF7, 0xF0);
}

QVariantList AppColors::tints() const {
    QVariantList out;
    for (const Tint& t : kTints)
        out.append(QVariantMap{{QStringLiteral("fill"), QColor::fromRgba(t.fill)},
                               {QStringLiteral("ink"), QColor::fromRgba(t.ink)}});
    return out;
}

QColor AppColors::tintFill(int i) const {
    return QColor::fromRgba(kTints[tintIndex(i)].fill);
}
QColor AppColors::tintInk(int i) const {
    return QColor::fromRgba(kTints[tintIndex(i)].ink);
}

QColor AppColors::bandColorFor(double score) {
    switch (scoreBand(score)) {
    case ScoreBand::Good:
        return {0x55, 0xEF, 0xC4};
    case ScoreBand::Mid:
        return {0xFF, 0xD7, 0x40};
    case ScoreBand::Low:
        break;
    }
    return {0xFF, 0xAB, 0x40};
}

QColor AppColors::bandInkFor(double score, bool dark) {
    if (dark)
        return bandColorFor(score);
    switch (scoreBand(score)) {
    case ScoreBand::Good:
        return {0x0A, 0x6E, 0x52};
    case ScoreBand::Mid:
        return {0x7F, 0x5D, 0x00};
    case ScoreBand::Low:
        break;
    }
    // Red-orange, so that it is not read as the mid band's dark amber.
    return {0xB3, 0x3C, 0x00};
}

QColor AppColors::accentText() const {
    return m_isDark ? m_periwinkle : QColor(0x5B, 0x4B, 0xD5);
}

QColor AppColors::accentIcon() const {
    return m_isDark ? m_periwinkle : m_brandViolet;
}

QColor AppColors::danger() const {
    return m_isDark ? QColor(0xFF, 0x8A, 0x80) : QColor(0xB3, 0x26, 0x1E);
}

namespace {

QColor over(const QColor& top, const QColor& below) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)),
                            float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

} // namespace

double AppColors::contrast(const QColor& fg, const QColor& bg, const QColor& ground) {
    const QColor back = over(bg, ground);
    const double a = luminance(over(fg, back));
    const double b = luminance(back);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QList<AppColors::Pair> AppColors::contrastPairs(bool dark) {
    AppColors c;
    c.m_isDark = dark;
    const Theme theme = buildTheme(dark);
    const QList<QPair<QString, QColor>> grounds{{QStringLiteral("page"), c.pageBackground()},
                                                {QStringLiteral("card"), c.cardSurface()},
                                                {QStringLiteral("navigation"), c.navBackground()},
                                                {QStringLiteral("dialog"), theme.bottomSheet}};
    const QList<QPair<QString, QColor>> texts{{QStringLiteral("ink"), c.ink()},
                                              {QStringLiteral("text70"), c.text70()},
                                              {QStringLiteral("text54"), c.text54()},
                                              {QStringLiteral("text38"), c.text38()},
                                              {QStringLiteral("accent text"), c.accentText()},
                                              {QStringLiteral("good score"), bandInkFor(90, dark)},
                                              {QStringLiteral("mid score"), bandInkFor(70, dark)},
                                              {QStringLiteral("low score"), bandInkFor(40, dark)},
                                              {QStringLiteral("danger"), c.danger()}};
    const QList<QPair<QString, QColor>> marks{{QStringLiteral("accent icon"), c.accentIcon()},
                                              {QStringLiteral("violet"), c.m_brandViolet}};
    QList<Pair> out;
    for (const auto& [groundName, ground] : grounds) {
        for (const auto& [name, color] : texts)
            out.append({name + QStringLiteral(" on ") + groundName, color, ground, 4.5});
        for (const auto& [name, color] : marks)
            out.append({name + QStringLiteral(" on ") + groundName, color, ground, 3});
    }
    // Marked words and score chips: the ink on a 12 % wash of itself.
    for (const auto& [name, color] : texts.mid(4))
        out.append({name + QStringLiteral(" on its wash"), color,
                    over(withAlpha(color, 0.12), c.cardSurface()), 4.5});
    for (int i = 0; i < int(kTints.size()); ++i) {
        out.append(
            {QStringLiteral("tint %1 ink on its fill").arg(i), c.tintInk(i), c.tintFill(i), 4.5});
        // Struck-through wrong forms on trap cards.
        out.append({QStringLiteral("tint %1 faded ink on its fill").arg(i),
                    withAlpha(c.tintInk(i), 0.78), c.tintFill(i), 4.5});
    }
    // Labels of filled buttons and the microphone's icon.
    out.append({QStringLiteral("white on violet"), Qt::white, c.m_brandViolet, 4.5});
    out.append({QStringLiteral("white on recording pink"), Qt::white, c.m_recordingPink, 3});
    // Destructive filled buttons.
    out.append({QStringLiteral("label on danger"), c.onDanger(), c.danger(), 4.5});
    return out;
}

QColor AppColors::withAlpha(const QColor& c, double alpha) {
    QColor out = c;
    out.setAlphaF(float(alpha));
    return out;
}
