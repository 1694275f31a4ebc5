#pragma once

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <optional>

// The complete theme for one brightness. Only these values carry meaning;
// the rest is the Material style's default.
struct Theme {
    Q_GADGET
    Q_PROPERTY(bool dark MEMBER dark)
    Q_PROPERTY(QColor seed MEMBER seed)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor card MEMBER card)
    Q_PROPERTY(QColor cardBorder MEMBER cardBorder)
    Q_PROPERTY(QColor textFieldFill MEMBER textFieldFill)
    Q_PROPERTY(QColor bottomSheet MEMBER bottomSheet)
    Q_PROPERTY(int cardRadius MEMBER cardRadius)
    Q_PROPERTY(int buttonRadius MEMBER buttonRadius)
    QML_VALUE_TYPE(theme)

public:
    bool dark = true;
    QColor seed;
    QColor surface;
    QColor onSurface;
    QColor card;
    QColor cardBorder;
    QColor textFieldFill;
    QColor bottomSheet;
    int cardRadius = 22;
    int buttonRadius = 16;
};

Theme buildTheme(bool dark);

// The theme mode, process-wide. Set once at start from "themeMode", changed by
// the settings screen; "system" follows the desktop's published dark
// preference when there is one, else the operating system's palette.
class ThemeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Mode mode READ modeValue NOTIFY modeChanged)
    Q_PROPERTY(bool dark READ darkInForce NOTIFY darkChanged)
    Q_PROPERTY(Theme theme READ theme NOTIFY darkChanged)
    Q_PROPERTY(int transitionMs READ transitionMs CONSTANT)

public:
    enum Mode { Light, Dark, System };
    Q_ENUM(Mode)

    static ThemeController* instance();
    static ThemeController* create(QQmlEngine*, QJSEngine*);

    static Mode mode() { return instance()->m_mode; }
    static QCoro::Task<> init();
    static QCoro::Task<> set(Mode mode);
    static QString modeName(Mode mode);
    static Mode parseMode(const std::optional<QString>& stored);

    Mode modeValue() const { return m_mode; }
    bool darkInForce() const { return m_dark; }
    Theme theme() const { return buildTheme(m_dark); }
    int transitionMs() const { return 200; }
    Q_INVOKABLE void setMode(ThemeController::Mode mode);

    // Whether the operating system currently asks for dark appearance.
    static bool systemIsDark();
    // What the desktop says it prefers (true: dark, false: light), or no
    // preference, when the palette decides. Set by the platform's watcher.
    void setDesktopPreference(std::optional<bool> dark);
    std::optional<bool> desktopPreference() const { return m_desktopDark; }
    // Re-reads the system appearance (palette changes call this).
    void refresh();

signals:
    void modeChanged();
    void darkChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit ThemeController(QObject* parent = nullptr);
    void assign(Mode mode);

    Mode m_mode = Dark;
    bool m_dark = true;
    std::optional<bool> m_desktopDark;
};
