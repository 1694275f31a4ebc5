#include "traps.h"
#include "api.h"
#include "navigator.h"

TrapsScreen::TrapsScreen(QObject* parent) : QObject(parent) {
    connect(m_drills, &DrillLauncher::buildingChanged, this, &TrapsScreen::changed);
}

void TrapsScreen::setNavigator(Navigator* navigator) {
    m_navigator = navigator;
    emit inputsChanged();
}

QVariantList TrapsScreen::trapsForView() const {
    QVariantList out;
    for (int i = 0; i < m_traps.size(); ++i) {
        const Trap& t = m_traps.at(i);
        out.append(QVariantMap{{QStringLiteral("key"), t.key},
                               {QStringLiteral("title"), t.title},
                               {QStringLiteral("rule"), t.rule},
                               {QStringLiteral("wrong"), t.wrong},
                               {QStringLiteral("right"), t.right},
                               {QStringLiteral("tint"), i % 6}});
    }
    return out;
}

QList<PracticeItem> TrapsScreen::drillItems(const Trap& trap, const Drill& drill) {
    QList<PracticeItem> items;
    for (const SentenceInfo& s : drill.sentences) {
        const QString note =
            s.grammar.isEmpty() ? trap.rule : trap.rule + QStringLiteral("\n\n") + s.grammar;
        items.append(
            {s.sentence, drill.topicId, QStringLiteral("friendly"), note, s.vocab, s.boosters});
    }
    return items;
}

QCoro::Task<> TrapsScreen::_load() {
    QPointer<TrapsScreen> self(this);
    try {
        auto call = Api::traps();
        QList<Trap> traps = co_await std::move(call);
        if (!self)
            co_return;
        m_traps = std::move(traps);
        m_error.reset();
    } catch (const std::exception&) {
        if (!self)
            co_return;
        m_error = QString::fromUtf8(loadError);
    }
    m_loading = false;
    emit changed();
}

void TrapsScreen::drill(int index) {
    if (index >= 0 && index < m_traps.size())
        _drill(m_traps.at(index));
}

QCoro::Task<> TrapsScreen::_drill(Trap trap) {
    Navigator* nav = m_navigator ? m_navigator.data() : navigatorKey.data();
    const QString userId = m_userId;
    // The task first, then the await: GCC 12 destroys a temporary argument
    // of an awaited call twice.
    auto playing = m_drills->play([userId, key = trap.key] { return Api::trapDrill(userId, key); },
                                  m_userId, nav, trap.title,
                                  [trap](const Drill& drill) { return drillItems(trap, drill); });
    co_await std::move(playing);
}
