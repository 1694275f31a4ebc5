#pragma once

#include "practice.h"
#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <functional>

class Navigator;

// A drill built on the server and played as a practice session: one at a
// time, a notice when it cannot be built (unless the screen keeps quiet
// about it), and done when the session closes. Each screen that offers
// drills owns one.
class DrillLauncher : public QObject {
    Q_OBJECT

public:
    static constexpr auto buildError = "Could not build the drill — try again.";

    using Build = std::function<QCoro::Task<Drill>()>;
    using Items = std::function<QList<PracticeItem>(const Drill&)>;

    enum Failure { Tell, KeepQuiet };
    explicit DrillLauncher(QObject* parent = nullptr, Failure failure = Tell)
        : QObject(parent), m_failure(failure) {}

    // True while a drill is being built (a view shows its dialog).
    bool building() const { return m_building; }

    // `build` asks the server for the drill; `items` makes the session's
    // sentences of it (sentenceItems() when not given). The session opens
    // on `navigator` under `title`. True once a session was played and
    // closed: what it changed can be loaded again.
    QCoro::Task<bool> play(Build build, QString userId, Navigator* navigator, QString title,
                           Items items = {});

    // Each sentence of the drill as it came, in the friendly style.
    static QList<PracticeItem> sentenceItems(const Drill& drill);

signals:
    void buildingChanged();

private:
    Failure m_failure;
    bool m_building = false;
};
