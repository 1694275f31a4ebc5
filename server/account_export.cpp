#include "account_export.h"

#include "api_error.h"
#include "json_body.h"
#include "prosody_text.h"
#include "security.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <zip.h>

#include <memory>
#include <type_traits>

namespace velorin::server {

namespace {

constexpr char kFormat[] = "velorin-export";
// An account.json beyond this is not one this server wrote.
constexpr zip_uint64_t kMaxEntryBytes = 512ULL * 1024 * 1024;

QJsonValue optionalText(const QString& v) {
    return v.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
}

QJsonValue optionalInt(const std::optional<qint64>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QString isoTime(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(Qt::ISODateWithMs);
}

// One object of the file, read as strictly as a request body (types, whole
// numbers, valid text); a wrong value names its place in the file.
class Fields {
public:
    Fields(const QJsonValue& v, QString where) : m_where(std::move(where)), m_body(v.toObject()) {
        if (!v.isObject())
            throw ExportError((m_where + QStringLiteral(": an object is needed")).toStdString());
    }
    QString text(const char* key) const {
        return read(key, [key](const JsonBody& b) { return b.text(key); });
    }
    double number(const char* key) const {
        return read(key, [key](const JsonBody& b) { return b.number(key); });
    }
    qint64 integer(const char* key) const {
        return read(key, [key](const JsonBody& b) { return b.integer(key); });
    }
    std::optional<qint64> optInteger(const char* key) const {
        return read(key, [key](const JsonBody& b) { return b.optInteger(key); });
    }
    std::optional<QString> optText(const char* key) const {
        return read(key, [key](const JsonBody& b) { return b.optText(key); });
    }
    // An optional contour name; empty when absent or null.
    QString contour(const char* key, bool heard) const {
        const QString v = optText(key).value_or(QString());
        if (!v.isEmpty() && !isContourName(v, heard))
            throw ExportError((m_where + QLatin1Char('.') + QLatin1String(key) +
                               QStringLiteral(": not a contour"))
                                  .toStdString());
        return v;
    }
    bool boolean(const char* key) const {
        return read(key, [key](const JsonBody& b) { return b.boolean(key); });
    }
    QJsonArray list(const char* key) const {
        return read(key, [key](const JsonBody& b) { return b.array(key); });
    }
    QJsonValue value(const char* key) const { return m_body.object().value(QLatin1String(key)); }

private:
    template <typename Read>
    std::invoke_result_t<Read, const JsonBody&> read(const char* key, Read r) const {
        try {
            return r(m_body);
        } catch (const ApiError& e) {
            throw ExportError((m_where + QLatin1Char('.') + QLatin1String(key) +
                               QStringLiteral(": ") + e.message())
                                  .toStdString());
        }
    }
    QString m_where;
    JsonBody m_body;
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

} // namespace

QJsonObject exportJson(const AccountData& d, const std::vector<ReviewRow>& review, qint64 now) {
    const UserRecord& u = d.user;
    QJsonArray attempts;
    for (const AttemptRecord& a : d.attempts)
        attempts.append(
            QJsonObject{{QStringLiteral("id"), a.id},
                        {QStringLiteral("topicId"), a.topicId},
                        {QStringLiteral("targetSentence"), a.target},
                        {QStringLiteral("spokenTranscript"), a.spoken},
                        {QStringLiteral("style"), a.style},
                        {QStringLiteral("durationMs"), optionalInt(a.durationMs)},
                        {QStringLiteral("pauseCount"), a.pauseCount},
                        {QStringLiteral("score"), a.score},
                        {QStringLiteral("fluencyScore"), a.fluency},
                        {QStringLiteral("wpm"), a.wpm},
                        {QStringLiteral("feedback"), a.feedback},
                        {QStringLiteral("createdAt"), a.createdAt},
                        {QStringLiteral("day"), a.day},
                        {QStringLiteral("disputedAt"), optionalInt(a.disputedAt)},
                        {QStringLiteral("contourExpected"), optionalText(a.contourExpected)},
                        {QStringLiteral("contourHeard"), optionalText(a.contourHeard)}});
    QJsonArray words;
    for (const StoredWord& w : d.words)
        words.append(QJsonObject{{QStringLiteral("word"), w.word.word},
                                 {QStringLiteral("meaning"), w.word.meaning},
                                 {QStringLiteral("kind"), w.word.kind},
                                 {QStringLiteral("starred"), w.word.starred},
                                 {QStringLiteral("fromPractice"), w.word.fromPractice},
                                 {QStringLiteral("intervalDays"), w.word.intervalDays},
                                 {QStringLiteral("dueAt"), w.word.dueAt},
                                 {QStringLiteral("updatedAt"), w.updatedAt}});
    QJsonArray checks;
    for (const LevelCheckRecord& c : d.levelChecks)
        checks.append(QJsonObject{{QStringLiteral("score"), c.score},
                                  {QStringLiteral("level"), c.level},
                                  {QStringLiteral("createdAt"), c.createdAt},
                                  {QStringLiteral("disputedAt"), optionalInt(c.disputedAt)}});
    QJsonArray reviewItems;
    for (const ReviewRow& r : review)
        reviewItems.append(QJsonObject{{QStringLiteral("sentence"), r.sentence},
                                       {QStringLiteral("topicId"), r.topicId},
                                       {QStringLiteral("style"), r.style},
                                       {QStringLiteral("lastScore"), r.lastScore}});
    const QJsonObject account{{QStringLiteral("id"), u.id},
                              {QStringLiteral("email"), u.email},
                              {QStringLiteral("name"), u.name},
                              {QStringLiteral("level"), u.level},
                              {QStringLiteral("dailyGoal"), u.dailyGoal},
                              {QStringLiteral("createdAt"), u.createdAt},
                              {QStringLiteral("levelSinceAttempt"), u.levelSinceAttempt}};
    return QJsonObject{{QStringLiteral("format"), QLatin1String(kFormat)},
                       {QStringLiteral("version"), kExportVersion},
                       {QStringLiteral("exportedAt"), isoTime(now)},
                       {QStringLiteral("account"), account},
                       {QStringLiteral("attempts"), attempts},
                       {QStringLiteral("wordBank"), words},
                       {QStringLiteral("levelChecks"), checks},
                       {QStringLiteral("reviewItems"), reviewItems}};
}

AccountData readExportJson(const QByteArray& json) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        throw ExportError("account.json is not JSON: " + err.errorString().toStdString());
    const Fields top(doc.object(), QStringLiteral("account.json"));
    if (!doc.isObject() || top.value("format").toString() != QLatin1String(kFormat))
        throw ExportError("not a Velorin export");
    // A version 1 file is this one without the contours.
    if (top.integer("version") != kExportVersion && top.integer("version") != 1)
        throw ExportError("export version " + std::to_string(top.integer("version")) +
                          " is not one this server reads");
    AccountData d;
    const Fields a(top.value("account"), QStringLiteral("account"));
    d.user.id = a.text("id");
    d.user.email = a.text("email");
    d.user.name = a.text("name");
    d.user.level = a.text("level");
    d.user.dailyGoal = int(a.integer("dailyGoal"));
    d.user.createdAt = a.integer("createdAt");
    d.user.levelSinceAttempt = a.integer("levelSinceAttempt");
    if (d.user.id.isEmpty() || d.user.email.isEmpty())
        throw ExportError("account: the id and the email may not be empty");

    const QJsonArray attempts = top.list("attempts");
    for (qsizetype i = 0; i < attempts.size(); ++i) {
        const Fields f(attempts.at(i), QStringLiteral("attempts[%1]").arg(i));
        AttemptRecord r;
        r.id = f.integer("id");
        r.userId = d.user.id;
        r.topicId = f.integer("topicId");
        r.target = f.text("targetSentence");
        r.spoken = f.text("spokenTranscript");
        r.style = f.text("style");
        r.durationMs = f.optInteger("durationMs");
        r.pauseCount = int(f.integer("pauseCount"));
        r.score = f.number("score");
        r.fluency = f.number("fluencyScore");
        r.wpm = f.number("wpm");
        r.feedback = f.text("feedback");
        r.createdAt = f.integer("createdAt");
        r.day = f.text("day");
        r.disputedAt = f.optInteger("disputedAt");
        r.contourExpected = f.contour("contourExpected", false);
        r.contourHeard = f.contour("contourHeard", true);
        if (r.contourExpected.isEmpty() != r.contourHeard.isEmpty())
            throw ExportError(QStringLiteral("attempts[%1]: a contour needs both "
                                             "contourExpected and contourHeard")
                                  .arg(i)
                                  .toStdString());
        d.attempts.push_back(std::move(r));
    }
    const QJsonArray words = top.list("wordBank");
    for (qsizetype i = 0; i < words.size(); ++i) {
        const Fields f(words.at(i), QStringLiteral("wordBank[%1]").arg(i));
        d.words.push_back(StoredWord{WordState{f.text("word"), f.text("meaning"), f.text("kind"),
                                               f.boolean("starred"), f.boolean("fromPractice"),
                                               int(f.integer("intervalDays")), f.integer("dueAt")},
                                     f.integer("updatedAt")});
    }
    const QJsonArray checks = top.list("levelChecks");
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const Fields f(checks.at(i), QStringLiteral("levelChecks[%1]").arg(i));
        d.levelChecks.push_back(LevelCheckRecord{f.number("score"), f.text("level"),
                                                 f.integer("createdAt"), 0,
                                                 f.optInteger("disputedAt")});
    }
    return d;
}

void writeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> z(
        zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!z)
        throw ExportError("cannot create " + path.toStdString());
    for (const auto& [name, bytes] : entries) {
        // The buffers outlive zip_close, which is when libzip reads them.
        zip_source_t* src =
            zip_source_buffer(z.get(), bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src || zip_file_add(z.get(), name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src)
                zip_source_free(src);
            throw ExportError("cannot add " + name.toStdString() + ": " + zip_strerror(z.get()));
        }
    }
    if (zip_close(z.get()) != 0)
        throw ExportError("cannot write " + path.toStdString() + ": " + zip_strerror(z.get()));
    (void)z.release();
}

QByteArray readZipEntry(const QString& path, const QString& name) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> z(
        zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &error));
    if (!z)
        throw ExportError(path.toStdString() + " is not a zip file that can be read");
    const QByteArray entry = name.toUtf8();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z.get(), entry.constData(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        throw ExportError(path.toStdString() + " holds no " + name.toStdString());
    if (st.size > kMaxEntryBytes)
        throw ExportError(name.toStdString() + " is too large");
    zip_file_t* f = zip_fopen(z.get(), entry.constData(), 0);
    if (!f)
        throw ExportError("cannot open " + name.toStdString() + ": " + zip_strerror(z.get()));
    QByteArray out(qsizetype(st.size), Qt::Uninitialized);
    const zip_int64_t n = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    if (n < 0 || zip_uint64_t(n) != st.size)
        throw ExportError("cannot read " + name.toStdString() + " (damaged zip)");
    return out;
}

ImportResult importAccountFile(Storage& storage, const QString& path) {
    AccountData d = readExportJson(readZipEntry(path, QLatin1String(kAccountEntry)));
    // The export holds no password: a random one no one knows keeps the
    // account closed until the learner sets their own with the code.
    const QString code = security::newRecoveryCode();
    d.user.passwordHash = security::hashSecret(security::newToken());
    d.user.recoveryHash = security::hashSecret(code);
    if (storage.userById(d.user.id) || storage.userByEmail(d.user.email) ||
        !storage.importAccount(d))
        throw ExportError("an account with this id or email exists on this server already");
    return ImportResult{d.user.id, d.user.email, code};
}

} // namespace velorin::server
