#pragma once

#include <QString>

// Speech sounds as a recogniser names them (ARPAbet codes without stress
// digits), written for a learner: the letters that usually spell the sound
// and a short word that has it. Learners never see the codes.
namespace phones {

struct Spelling {
    QString letters; // "th"
    QString example; // "think"
};

bool known(const QString& code);
// Empty letters for a code that is not known.
Spelling spelling(const QString& code);
// “th” as in “think”
QString readable(const QString& code);

} // namespace phones
