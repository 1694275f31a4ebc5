#include "phones.h"

#include <QHash>

namespace phones {
namespace {

const QHash<QString, Spelling>& table() {
    // Two codes may share letters (UH, UW): the example word tells them apart.
    static const QHash<QString, Spelling> t{
        {QStringLiteral("AA"), {QStringLiteral("ah"), QStringLiteral("father")}},
        {QStringLiteral("AE"), {QStringLiteral("a"), QStringLiteral("cat")}},
        {QStringLiteral("AH"), {QStringLiteral("u"), QStringLiteral("cup")}},
        {QStringLiteral("AO"), {QStringLiteral("aw"), QStringLiteral("saw")}},
        {QStringLiteral("AW"), {QStringLiteral("ow"), QStringLiteral("now")}},
        {QStringLiteral("AY"), {QStringLiteral("i"), QStringLiteral("time")}},
        {QStringLiteral("B"), {QStringLiteral("b"), QStringLiteral("bat")}},
        {QStringLiteral("CH"), {QStringLiteral("ch"), QStringLiteral("chin")}},
        {QStringLiteral("D"), {QStringLiteral("d"), QStringLiteral("day")}},
        {QStringLiteral("DH"), {QStringLiteral("th"), QStringLiteral("this")}},
        {QStringLiteral("EH"), {QStringLiteral("e"), QStringLiteral("bed")}},
        {QStringLiteral("ER"), {QStringLiteral("er"), QStringLiteral("her")}},
        {QStringLiteral("EY"), {QStringLiteral("ay"), QStringLiteral("day")}},
        {QStringLiteral("F"), {QStringLiteral("f"), QStringLiteral("fan")}},
        {QStringLiteral("G"), {QStringLiteral("g"), QStringLiteral("go")}},
        {QStringLiteral("HH"), {QStringLiteral("h"), QStringLiteral("hat")}},
        {QStringLiteral("IH"), {QStringLiteral("i"), QStringLiteral("sit")}},
        {QStringLiteral("IY"), {QStringLiteral("ee"), QStringLiteral("see")}},
        {QStringLiteral("JH"), {QStringLiteral("j"), QStringLiteral("jam")}},
        {QStringLiteral("K"), {QStringLiteral("k"), QStringLiteral("kit")}},
        {QStringLiteral("L"), {QStringLiteral("l"), QStringLiteral("leg")}},
        {QStringLiteral("M"), {QStringLiteral("m"), QStringLiteral("man")}},
        {QStringLiteral("N"), {QStringLiteral("n"), QStringLiteral("no")}},
        {QStringLiteral("NG"), {QStringLiteral("ng"), QStringLiteral("sing")}},
        {QStringLiteral("OW"), {QStringLiteral("oh"), QStringLiteral("go")}},
        {QStringLiteral("OY"), {QStringLiteral("oy"), QStringLiteral("boy")}},
        {QStringLiteral("P"), {QStringLiteral("p"), QStringLiteral("pen")}},
        {QStringLiteral("R"), {QStringLiteral("r"), QStringLiteral("red")}},
        {QStringLiteral("S"), {QStringLiteral("s"), QStringLiteral("see")}},
        {QStringLiteral("SH"), {QStringLiteral("sh"), QStringLiteral("she")}},
        {QStringLiteral("T"), {QStringLiteral("t"), QStringLiteral("top")}},
        {QStringLiteral("TH"), {QStringLiteral("th"), QStringLiteral("think")}},
        {QStringLiteral("UH"), {QStringLiteral("oo"), QStringLiteral("book")}},
        {QStringLiteral("UW"), {QStringLiteral("oo"), QStringLiteral("food")}},
        {QStringLiteral("V"), {QStringLiteral("v"), QStringLiteral("van")}},
        {QStringLiteral("W"), {QStringLiteral("w"), QStringLiteral("wet")}},
        {QStringLiteral("Y"), {QStringLiteral("y"), QStringLiteral("yes")}},
        {QStringLiteral("Z"), {QStringLiteral("z"), QStringLiteral("zoo")}},
        {QStringLiteral("ZH"), {QStringLiteral("zh"), QStringLiteral("measure")}},
    };
    return t;
}

} // namespace

bool known(const QString& code) {
    return table().contains(code);
}

Spelling spelling(const QString& code) {
    return table().value(code);
}

QString readable(const QString& code) {
    const Spelling s = spelling(code);
    return QStringLiteral("“%1” as in “%2”").arg(s.letters, s.example);
}

} // namespace phones
