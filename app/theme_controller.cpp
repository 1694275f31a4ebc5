#include "theme_controller.h"
#include "app_colors.h"
#include "services.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString kThemeModeKey = QStringLiteral("themeMode");
}

Theme buildTheme(bool dark) {
    Theme t;
    t.dark = dark;
    t.seed = QColor(0x6C, 0x5C, 0xE7);
    const QColor ink(0x20, 0x1B, 0x2E);
    if (dark) {
        t.surface = QColor(0x12, 0x10, 0x1F);
        t.onSurface = Qt::white;
        t.card = QColor(0x1C, 0x19, 0x26);
        t.cardBorder = AppColors::withAlpha(Qt::white, 0.08);
        t.textFieldFill = AppColors::withAlpha(Qt::white, 0.06);
        t.bottomSheet = QColor(0x1A, 0x17, 0x30);
    } else {
        t.surface = Qt::white;
        t.onSurface = ink;
        t.card = Qt::white;
        t.cardBorder = AppColors::withAlpha(ink, 0.08);
        t.textFieldFill = AppColors::withAlpha(ink, 0.05);
        t.bottomSheet = Qt::white;
    }
    return t;
}

ThemeController::ThemeController(QObject* parent) : QObject(parent) {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

ThemeController* ThemeController::instance() {
    static ThemeController* controller = new ThemeController();
    return controller;
}

ThemeController* ThemeController::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(instance(), QJSEngine::CppOwnership);
    return instance();
}

QString ThemeController::modeName(Mode mode) {
    switch (mode) {
    case Light:
        return QStringLiteral("light");
    case System:
        return QStringLiteral("system");
    case Dark:
        break;
    }
    return QStringLiteral("dark");
}

ThemeController::Mode ThemeController::parseMode(const std::optional<QString>& stored) {
    if (stored == QStringLiteral("light"))
        return Light;
    if (stored == QStringLiteral("system"))
        return System;
    return Dark;
}

QCoro::Task<> ThemeController::init() {
    instance()->assign(parseMode(Services::settings().getString(kThemeModeKey)));
    co_return;
}

QCoro::Task<> ThemeController::set(Mode mode) {
    instance()->assign(mode);
    Services::settings().setString(kThemeModeKey, modeName(mode));
    co_return;
}

void ThemeController::setMode(Mode mode) {
    set(mode);
}

bool ThemeController::systemIsDark() {
    if (const std::optional<bool> desktop = instance()->m_desktopDark)
        return *desktop;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

void ThemeController::assign(Mode mode) {
    const bool modeChangedNow = mode != m_mode;
    m_mode = mode;
    if (modeChangedNow)
        emit modeChanged();
    refresh();
}

void ThemeController::setDesktopPreference(std::optional<bool> dark) {
    m_desktopDark = dark;
    refresh();
}

void ThemeController::refresh() {
    const bool dark = m_mode == System ? systemIsDark() : m_mode == Dark;
    // The kit reads this flag; the frame is its only writer.
    AppColors::instance()->setIsDark(dark);
    if (dark != m_dark) {
        m_dark = dark;
        emit darkChanged();
    }
}

bool ThemeController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::ApplicationPaletteChange ||
         event->type() == QEvent::ThemeChange) &&
        m_mode == System)
        refresh();
    return QObject::eventFilter(watched, event);
}
