// velorin-content-check [DIR [DICTIONARY]]: loads the content files of DIR
// (default: the copy built into the server) as the server would and lists
// what the teacher's check finds, so a content edit can be reviewed without
// a rebuild. Exit status 0 only when nothing was found.
#include "content.h"
#include "content_check.h"

#include <QCoreApplication>
#include <QHash>

#include <cstdio>
#include <memory>

using namespace velorin::server;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString dictFile =
        args.size() > 2 ? args.at(2)
                        : QStringLiteral("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict");
    const QSet<QString> dictionary = readPronouncingDictionary(dictFile);
    if (dictionary.isEmpty()) {
        std::fprintf(stderr, "cannot read the dictionary %s\n", qPrintable(dictFile));
        return 2;
    }
    std::unique_ptr<Content> content;
    try {
        content =
            args.size() > 1 ? std::make_unique<Content>(args.at(1)) : std::make_unique<Content>();
    } catch (const ContentError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const QStringList problems = contentProblems(*content, dictionary);
    for (const QString& p : problems)
        std::printf("%s\n", qPrintable(p));
    QHash<QString, int> counts;
    for (const BankSentence& s : content->sentences())
        ++counts[QStringLiteral("%1 %2").arg(s.topicId, 2).arg(s.level)];
    for (const TopicInfo& t : content->topics()) {
        std::fprintf(stderr, "%2d %-22s", t.id, qPrintable(t.title));
        for (const QString& level : Content::levels())
            std::fprintf(stderr, " %s %d", qPrintable(level),
                         counts.value(QStringLiteral("%1 %2").arg(t.id, 2).arg(level)));
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "%zu sentences, %zu traps, %zu story tasks, %lld problems\n",
                 content->sentences().size(), content->traps().size(), content->storyTasks().size(),
                 static_cast<long long>(problems.size()));
    return problems.isEmpty() ? 0 : 1;
}
