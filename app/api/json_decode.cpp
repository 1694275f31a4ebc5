// The strict JSON decoder behind json::decode. Qt's own parser keeps "3.0" and
// "3" as the same integer, so a required integer could not reject "3.0"; this
// one remembers, per object, which members were written with a fraction or an
// exponent and still hold an integral value (see json::markKey()).
#include "json_reader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <charconv>
#include <cmath>

namespace json {

namespace {

constexpr int kMaxDepth = 512;

class Decoder {
public:
    explicit Decoder(const QByteArray& text)
        : m_p(text.constData()), m_begin(text.constData()), m_end(text.constData() + text.size()) {}

    QJsonValue document() {
        // A UTF-8 byte order mark is tolerated, as Qt's parser does.
        if (m_end - m_p >= 3 && uchar(m_p[0]) == 0xEF && uchar(m_p[1]) == 0xBB &&
            uchar(m_p[2]) == 0xBF)
            m_p += 3;
        skipBlanks();
        bool spelledFraction = false;
        QJsonValue v = value(0, spelledFraction);
        skipBlanks();
        if (m_p != m_end)
            fail("garbage after the JSON value");
        return v;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw FormatError(QStringLiteral("Reply is not JSON: %1 at offset %2")
                              .arg(QLatin1String(what))
                              .arg(m_p - m_begin));
    }

    void skipBlanks() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool literal(const char* word, qsizetype n) {
        if (m_end - m_p < n || memcmp(m_p, word, size_t(n)) != 0)
            return false;
        m_p += n;
        return true;
    }

    // `fractional` tells the caller that a number was written with a fraction
    // or an exponent although its value is integral.
    QJsonValue value(int depth, bool& fractional) {
        fractional = false;
        if (m_p == m_end)
            fail("unexpected end");
        switch (*m_p) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string();
        case 't':
            if (literal("true", 4))
                return true;
            break;
        case 'f':
            if (literal("false", 5))
                return false;
            break;
        case 'n':
            if (literal("null", 4))
                return QJsonValue(QJsonValue::Null);
            break;
        default:
            if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
                return number(fractional);
        }
        fail("unexpected character");
    }

    QJsonValue object(int depth) {
        if (depth > kMaxDepth)
            fail("nesting too deep");
        ++m_p; // '{'
        QJsonObject o;
        QJsonArray marked;
        skipBlanks();
        if (m_p != m_end && *m_p == '}') {
            ++m_p;
            return o;
        }
        for (;;) {
            skipBlanks();
            if (m_p == m_end || *m_p != '"')
                fail("expected a member name");
            const QString key = string();
            skipBlanks();
            if (m_p == m_end || *m_p != ':')
                fail("expected ':'");
            ++m_p;
            skipBlanks();
            bool fractional = false;
            const QJsonValue v = value(depth, fractional);
            // The last of duplicate members wins, as in Qt's parser.
            for (qsizetype i = 0; i < marked.size(); ++i) {
                if (marked.at(i).toString() == key) {
                    marked.removeAt(i);
                    break;
                }
            }
            if (fractional)
                marked.append(key);
            o.insert(key, v);
            skipBlanks();
            if (m_p == m_end)
                fail("unexpected end in an object");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != '}')
                fail("expected ',' or '}'");
            ++m_p;
            break;
        }
        if (!marked.isEmpty())
            o.insert(markKey(), marked);
        return o;
    }

    QJsonValue array(int depth) {
        if (depth > kMaxDepth)
            fail("nesting too deep");
        ++m_p; // '['
        QJsonArray a;
        skipBlanks();
        if (m_p != m_end && *m_p == ']') {
            ++m_p;
            return a;
        }
        for (;;) {
            skipBlanks();
            bool fractional = false;
            a.append(value(depth, fractional));
            skipBlanks();
            if (m_p == m_end)
                fail("unexpected end in a list");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p != ']')
                fail("expected ',' or ']'");
            ++m_p;
            return a;
        }
    }

    QJsonValue number(bool& fractional) {
        const char* start = m_p;
        if (*m_p == '-')
            ++m_p;
        if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
            fail("bad number");
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        bool integerSpelling = true;
        if (m_p != m_end && *m_p == '.') {
            integerSpelling = false;
            ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                fail("bad number");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            integerSpelling = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !(*m_p >= '0' && *m_p <= '9'))
                fail("bad number");
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (integerSpelling) {
            qint64 n = 0;
            const auto [end, ec] = std::from_chars(start, m_p, n);
            if (ec == std::errc() && end == m_p)
                return QJsonValue(n);
        }
        double d = 0;
        const auto [end, ec] = std::from_chars(start, m_p, d);
        if (ec != std::errc() || end != m_p || !std::isfinite(d)) {
            m_p = start;
            fail("number out of range");
        }
        const bool integral = d == std::floor(d);
        fractional = !integerSpelling && integral;
        // Integral values kept as integers where they fit, as Qt's parser does.
        if (integral && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return QJsonValue(qint64(d));
        return QJsonValue(d);
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    char16_t escapedUnit() {
        if (m_end - m_p < 4)
            fail("short \\u escape");
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(m_p[i]);
            if (h < 0)
                fail("bad \\u escape");
            v = v * 16 + h;
        }
        m_p += 4;
        return char16_t(v);
    }

    // Text must be valid UTF-8 and every escape a whole code point: lone
    // surrogates are refused, which also keeps json::markKey() unreachable
    // from the wire.
    QString string() {
        ++m_p; // '"'
        QString out;
        const char* run = m_p;
        auto flush = [&] {
            if (m_p != run)
                out.append(QString::fromUtf8(run, m_p - run));
        };
        while (m_p != m_end) {
            const uchar c = uchar(*m_p);
            if (c == '"') {
                flush();
                ++m_p;
                return out;
            }
            if (c < 0x20)
                fail("control character in a string");
            if (c == '\\') {
                flush();
                ++m_p;
                if (m_p == m_end)
                    fail("unexpected end in a string");
                const char e = *m_p++;
                switch (e) {
                case '"':
                    out.append(u'"');
                    break;
                case '\\':
                    out.append(u'\\');
                    break;
                case '/':
                    out.append(u'/');
                    break;
                case 'b':
                    out.append(u'\b');
                    break;
                case 'f':
                    out.append(u'\f');
                    break;
                case 'n':
                    out.append(u'\n');
                    break;
                case 'r':
                    out.append(u'\r');
                    break;
                case 't':
                    out.append(u'\t');
                    break;
                case 'u': {
                    const char16_t u = escapedUnit();
                    if (QChar::isLowSurrogate(u))
                        fail("lone surrogate");
                    if (QChar::isHighSurrogate(u)) {
                        if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
                            fail("lone surrogate");
                        m_p += 2;
                        const char16_t low = escapedUnit();
                        if (!QChar::isLowSurrogate(low))
                            fail("lone surrogate");
                        out.append(QChar(u));
                        out.append(QChar(low));
                    } else {
                        out.append(QChar(u));
                    }
                    break;
                }
                default:
                    --m_p;
                    fail("bad escape");
                }
                run = m_p;
                continue;
            }
            if (c < 0x80) {
                ++m_p;
                continue;
            }
            utf8Sequence();
        }
        fail("unterminated string");
    }

    void utf8Sequence() {
        const uchar c = uchar(*m_p);
        int extra = 0;
        uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            fail("invalid UTF-8");
        }
        if (m_end - m_p <= extra)
            fail("invalid UTF-8");
        for (int i = 1; i <= extra; ++i) {
            const uchar cc = uchar(m_p[i]);
            if ((cc & 0xC0) != 0x80)
                fail("invalid UTF-8");
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            fail("invalid UTF-8");
        m_p += extra + 1;
    }

    const char* m_p;
    const char* const m_begin;
    const char* const m_end;
};

} // namespace

const QString& markKey() {
    // Begins with a lone surrogate, which decode() never lets through.
    static const QString key = QString(QChar(0xDC00)) + QStringLiteral("velorin.fraction");
    return key;
}

QJsonValue decode(const QByteArray& text) {
    return Decoder(text).document();
}

QJsonValue plain(const QJsonValue& v) {
    if (v.isObject()) {
        QJsonObject o = v.toObject();
        o.remove(markKey());
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (it.value().isObject() || it.value().isArray())
                it.value() = plain(it.value());
        }
        return o;
    }
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a.at(i).isObject() || a.at(i).isArray())
                a.replace(i, plain(a.at(i)));
        }
        return a;
    }
    return v;
}

QJsonObject plain(const QJsonObject& o) {
    return plain(QJsonValue(o)).toObject();
}

} // namespace json
