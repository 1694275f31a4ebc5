#pragma once

#include "drill_launcher.h"
#include "practice.h"
#include "records.h"

#include "navigator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>
#include <optional>

// State of the grammar traps list: the classic mistakes from the server, and
// a drill on one of them played by the practice session.
class TrapsScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TrapsState)
    Q_PROPERTY(QString userId MEMBER m_userId NOTIFY inputsChanged)
    Q_PROPERTY(Navigator* navigator READ navigator WRITE setNavigator NOTIFY inputsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList traps READ trapsForView NOTIFY changed)
    Q_PROPERTY(bool building READ building NOTIFY changed)

public:
    static constexpr auto loadError = "Could not load the traps.";
    static constexpr auto drillError = DrillLauncher::buildError;

    explicit TrapsScreen(QObject* parent = nullptr);

    Navigator* navigator() const { return m_navigator; }
    void setNavigator(Navigator* navigator);

    bool loading() const { return m_loading; }
    QString errorText() const { return m_error.value_or(QString()); }
    const QList<Trap>& traps() const { return m_traps; }
    // Each trap with the pastel tint its card takes.
    QVariantList trapsForView() const;
    // True while the drill is being built (the view shows its dialog).
    bool building() const { return m_drills->building(); }

    // The practice session's sentences for a drill on `trap`.
    static QList<PracticeItem> drillItems(const Trap& trap, const Drill& drill);

    Q_INVOKABLE void load() { _load(); }
    Q_INVOKABLE void drill(int index);

    QCoro::Task<> _load();
    QCoro::Task<> _drill(Trap trap);

signals:
    void inputsChanged();
    void changed();

private:
    QPointer<Navigator> m_navigator;
    QString m_userId;
    bool m_loading = true;
    std::optional<QString> m_error;
    QList<Trap> m_traps;
    DrillLauncher* m_drills = new DrillLauncher(this);
};
