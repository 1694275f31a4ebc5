// Arbitrary bytes as a server reply: through the client's decoder and then
// every reply reader. Anything but a clean result or one of the client's own
// errors is a finding, and so is a decoded tree that Qt's parser reads
// differently once the reader marks are off, or marks that survive plain().
#include "api_errors.h"
#include "json_reader.h"
#include "records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "api_reply_fuzz: %s\n", what);
    std::abort();
}

bool marked(const QJsonValue& v) {
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        if (o.contains(json::markKey()))
            return true;
        for (const QJsonValue& child : o)
            if (marked(child))
                return true;
    } else if (v.isArray()) {
        for (const QJsonValue& child : v.toArray())
            if (marked(child))
                return true;
    }
    return false;
}

template <typename F> void read(F reader, const QJsonValue& v) {
    try {
        reader(v);
    } catch (const JsonTypeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QJsonValue tree;
    try {
        tree = json::decode(text);
    } catch (const FormatError&) {
        return 0;
    }

    const QJsonValue clean = json::plain(tree);
    if (marked(clean))
        finding("a reader mark survived plain()");
    if (clean.isObject() || clean.isArray()) {
        // Qt's parser is more lenient (lone surrogates, "1.", control
        // characters), so only what ours accepts is compared.
        QJsonParseError error{};
        const QJsonDocument qt = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError)
            finding("decoded a text that Qt's parser refuses");
        const QJsonValue expected = qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object());
        if (expected != clean)
            finding("decoded a different tree than Qt's parser");
    }

    read(replies::topics, tree);
    read(replies::sentences, tree);
    read(replies::attempt, tree);
    read(replies::review, tree);
    read(replies::transcription, tree);
    read(replies::drill, tree);
    read(replies::trapDrill, tree);
    read([](const QJsonValue& v) { return replies::authUser(v, true); }, tree);
    read([](const QJsonValue& v) { return replies::authUser(v, false); }, tree);
    read(replies::recoveryCode, tree);
    read(replies::userObject, tree);
    read([](const QJsonValue& v) { return UserProfile::fromJson(json::asObject(v)); }, tree);
    read(replies::conversation, tree);
    read(replies::storyTask, tree);
    read(replies::story, tree);
    read(replies::traps, tree);
    read(replies::levelCheck, tree);
    read(replies::levelCheckOutcome, tree);
    read(replies::wordBank, tree);
    read(replies::insights, tree);
    read(replies::weeklyReport, tree);
    try {
        if (marked(replies::progress(tree)))
            finding("progress handed on with a reader mark");
    } catch (const JsonTypeError&) {
    }
    try {
        for (const QJsonObject& o : replies::comebacks(tree))
            if (marked(o))
                finding("comeback handed on with a reader mark");
    } catch (const JsonTypeError&) {
    }
    return 0;
}
