#pragma once

#include <QString>
#include <QVariantMap>

class Navigator;

// What a page's openers give it: the signed-in learner, the navigator it was
// pushed on, and a page's own required inputs, for showing any page alone.
QVariantMap pageInputs(const QString& page, Navigator* navigator);
