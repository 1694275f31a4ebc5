#pragma once

#include <QString>
#include <QStringList>

class QQuickItem;

// Texts a learner must never read: a program's command-line option, an
// address with a placeholder in it, a topic called by its number.

// What kind of such text `text` holds ("a command-line option", ...), or an
// empty string when it holds none.
QString forbiddenKind(const QString& text);

// Every shown text under `item` (visible, not fully transparent) that holds
// one, as "<kind>: \"<text>\"", each once.
QStringList forbiddenTextsUnder(QQuickItem* item);
