#include "app_colors.h"

#include <QVariantMap>
#include <array>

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

QColor AppColors::withAlpha(const QColor& c, double alpha) {
    QColor out = c;
    out.setAlphaF(float(alpha));
    return out;
}
