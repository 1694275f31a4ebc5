#include "shown_texts.h"

#include <QList>
#include <QPair>
#include <QQuickItem>
#include <QRegularExpression>

namespace {

const QList<QPair<QRegularExpression, QString>>& patterns() {
    static const QList<QPair<QRegularExpression, QString>> list{
        {QRegularExpression(QStringLiteral("(^|[\\s(\"'“])--[A-Za-z][\\w-]*")),
         QStringLiteral("a command-line option")},
        {QRegularExpression(QStringLiteral("[a-z]+://[^\\s]*<")),
         QStringLiteral("a placeholder in an address")},
        {QRegularExpression(QStringLiteral("\\bTopic \\d+")),
         QStringLiteral("a topic named by its number")},
    };
    return list;
}

void collect(QQuickItem* item, QStringList& found) {
    if (!item->isVisible() || item->opacity() <= 0)
        return;
    for (const char* property : {"text", "placeholderText", "title"}) {
        const QVariant value = item->property(property);
        if (value.typeId() != QMetaType::QString)
            continue;
        const QString text = value.toString();
        const QString kind = forbiddenKind(text);
        if (!kind.isEmpty())
            found.append(QStringLiteral("%1: \"%2\"").arg(kind, text));
    }
    for (QQuickItem* child : item->childItems())
        collect(child, found);
}

} // namespace

QString forbiddenKind(const QString& text) {
    for (const auto& [pattern, kind] : patterns())
        if (pattern.match(text).hasMatch())
            return kind;
    return {};
}

QStringList forbiddenTextsUnder(QQuickItem* item) {
    QStringList found;
    if (item)
        collect(item, found);
    found.removeDuplicates();
    return found;
}
