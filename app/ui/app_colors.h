#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

// The three bands a percentage score falls into; thresholds at 85 and 60 on
// the unrounded value.
enum class ScoreBand { Low, Mid, Good };
ScoreBand scoreBand(double score);

// A score as the whole percent every screen shows: rounded down, so that a
// shown number never reads as a band its colour is not in (84.6 shows as 84,
// in the mid band's colour, and 100 only when it is 100).
int wholePercent(double score);
// "84%"
QString percentText(double score);

// Colours of the visual kit. `isDark` is set by the app frame from the theme
// in force; every getter follows it.
class AppColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY isDarkChanged)
    Q_PROPERTY(QColor text70 READ text70 NOTIFY isDarkChanged)
    Q_PROPERTY(QColor text54 READ text54 NOTIFY isDarkChanged)
    Q_PROPERTY(QColor text38 READ text38 NOTIFY isDarkChanged)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY isDarkChanged)
    Q_PROPERTY(QColor cardSurface READ cardSurface NOTIFY isDarkChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY isDarkChanged)
    Q_PROPERTY(QColor ringTrack READ ringTrack NOTIFY isDarkChanged)
    Q_PROPERTY(QColor navBackground READ navBackground NOTIFY isDarkChanged)
    Q_PROPERTY(QColor brandViolet MEMBER m_brandViolet CONSTANT)
    Q_PROPERTY(QColor recordingPink MEMBER m_recordingPink CONSTANT)
    Q_PROPERTY(QColor good MEMBER m_good CONSTANT)
    Q_PROPERTY(QColor mid MEMBER m_mid CONSTANT)
    Q_PROPERTY(QColor low MEMBER m_low CONSTANT)
    Q_PROPERTY(QColor periwinkle MEMBER m_periwinkle CONSTANT)
    Q_PROPERTY(QColor lavender MEMBER m_lavender CONSTANT)
    Q_PROPERTY(QVariantList tints READ tints CONSTANT)
    // Violet as text, and the accent of title and toggle icons, readable on
    // the cards and the page of the theme in force.
    Q_PROPERTY(QColor accentText READ accentText NOTIFY isDarkChanged)
    Q_PROPERTY(QColor accentIcon READ accentIcon NOTIFY isDarkChanged)
    // What cannot be undone (deleting, turning everything off) and refused
    // input: text, frames and fills.
    Q_PROPERTY(QColor danger READ danger NOTIFY isDarkChanged)
    Q_PROPERTY(QColor onDanger READ onDanger NOTIFY isDarkChanged)

public:
    static AppColors* instance();
    static AppColors* create(QQmlEngine*, QJSEngine*);

    bool isDark() const { return m_isDark; }
    // Written only by the app frame.
    void setIsDark(bool dark);

    // The three secondary inks keep their order of emphasis, at opacities
    // that still read 4.5:1 on every ground of their theme.
    QColor ink() const;
    QColor text70() const { return withAlpha(ink(), m_isDark ? 0.70 : 0.80); }
    QColor text54() const { return withAlpha(ink(), m_isDark ? 0.58 : 0.70); }
    QColor text38() const { return withAlpha(ink(), m_isDark ? 0.48 : 0.64); }
    QColor pageBackground() const;
    QColor cardSurface() const;
    QColor hairline() const;
    QColor ringTrack() const;
    QColor navBackground() const;
    QVariantList tints() const;
    QColor accentText() const;
    QColor accentIcon() const;
    QColor danger() const;
    QColor onDanger() const { return m_isDark ? QColor(0x3A, 0x0A, 0x07) : QColor(Qt::white); }

    static QColor bandColorFor(double score);
    // The band's colour where a score is written or drawn on a card or the
    // page: the band colours themselves in the dark, deeper shades of them on
    // light grounds, where the pastel ones cannot be read.
    static QColor bandInkFor(double score, bool dark);
    Q_INVOKABLE QColor bandInk(double score) const { return bandInkFor(score, m_isDark); }

    // WCAG contrast ratio of `fg` laid over `bg` (both may be translucent;
    // `bg` is taken as laid over `ground`).
    static double contrast(const QColor& fg, const QColor& bg, const QColor& ground = Qt::white);

    // Every foreground/background pair the kit and the screens draw with,
    // for one theme, and the ratio each needs: 4.5 for text, 3 for large
    // text, icons and drawn marks.
    struct Pair {
        QString name;
        QColor fg;
        QColor bg;
        double needs = 4.5;
    };
    static QList<Pair> contrastPairs(bool dark);
    Q_INVOKABLE QColor bandColor(double score) const { return bandColorFor(score); }
    // 0 = low, 1 = mid, 2 = good.
    Q_INVOKABLE int band(double score) const { return int(scoreBand(score)); }
    Q_INVOKABLE int percent(double score) const { return wholePercent(score); }
    // Fill (i % 6) and its ink.
    Q_INVOKABLE QColor tintFill(int i) const;
    Q_INVOKABLE QColor tintInk(int i) const;
    Q_INVOKABLE static QColor withAlpha(const QColor& c, double alpha);

signals:
    void isDarkChanged();

private:
    explicit AppColors(QObject* parent = nullptr) : QObject(parent) {}

    bool m_isDark = true;
    const QColor m_brandViolet{0x6C, 0x5C, 0xE7};
    const QColor m_recordingPink{0xE8, 0x43, 0x93};
    const QColor m_good{0x55, 0xEF, 0xC4};
    const QColor m_mid{0xFF, 0xD7, 0x40};
    const QColor m_low{0xFF, 0xAB, 0x40};
    const QColor m_periwinkle{0xA2, 0x9B, 0xFE};
    const QColor m_lavender{0xB9, 0xA6, 0xF8};
};
