#include "drill_launcher.h"
#include "navigator.h"

#include <QPointer>

QList<PracticeItem> DrillLauncher::sentenceItems(const Drill& drill) {
    QList<PracticeItem> items;
    for (const SentenceInfo& s : drill.sentences)
        items.append({s.sentence, drill.topicId, QStringLiteral("friendly"), s.grammar, s.vocab,
                      s.boosters});
    return items;
}

QCoro::Task<bool> DrillLauncher::play(Build build, QString userId, Navigator* navigator,
                                      QString title, Items items) {
    if (m_building)
        co_return false;
    QPointer<DrillLauncher> self(this);
    QPointer<Navigator> nav(navigator);
    m_building = true;
    emit buildingChanged();
    Drill drill;
    bool built = false;
    try {
        drill = co_await build();
        built = true;
    } catch (const std::exception&) {
    }
    if (!self)
        co_return false;
    m_building = false;
    emit buildingChanged();
    if (!built) {
        if (m_failure == Tell)
            showNotice(QString::fromUtf8(buildError));
        co_return false;
    }
    if (drill.sentences.isEmpty() || !nav)
        co_return false;
    const QVariantMap properties = presetPracticePage(userId, nav, drill.topicId, title,
                                                      items ? items(drill) : sentenceItems(drill));
    auto opened = nav->push(QStringLiteral("PracticeScreen"), properties);
    co_await std::move(opened);
    co_return bool(self);
}
