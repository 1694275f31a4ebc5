#include "context_model.h"

#include "spelling.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace velorin::server {

double wordDistance(const QStringList& heard, const QStringList& sentence) {
    const qsizetype n = sentence.size(), m = heard.size();
    std::vector<qsizetype> prev(size_t(m) + 1), cur(size_t(m) + 1);
    for (qsizetype j = 0; j <= m; ++j)
        prev[size_t(j)] = j;
    for (qsizetype i = 1; i <= n; ++i) {
        cur[0] = i;
        for (qsizetype j = 1; j <= m; ++j)
            cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1,
                                       prev[size_t(j - 1)] + (sentence[i - 1] != heard[j - 1])});
        std::swap(prev, cur);
    }
    return double(prev[size_t(m)]) / double(std::max<qsizetype>(1, n));
}

int closestSentence(const QString& heard, const QStringList& sentences, double limit) {
    const QStringList words = recognizerWords(heard);
    int best = -1;
    double bestDistance = limit;
    for (int i = 0; i < sentences.size(); ++i) {
        const double d = wordDistance(words, recognizerWords(sentences[i]));
        if (d <= bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

QString contextWord(const QString& heard, const QStringList& sentences) {
    const QStringList words = recognizerWords(heard);
    if (words.size() != 1)
        return {};
    static const QRegularExpression edges(QStringLiteral("^[^\\w]+|[^\\w]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    for (const QString& sentence : sentences) {
        for (QString token :
             sentence.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            if (recognizerWords(token) == words) {
                token.remove(edges);
                return token;
            }
        }
    }
    return {};
}

namespace {

using Gram = std::vector<std::string>;

std::string number(double p) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", p <= 0 ? -99.0 : std::log10(p));
    return text;
}

} // namespace

// Interpolated absolute discounting written as a back-off model: a seen
// n-gram carries its full interpolated probability, and the back-off
// weight of its history gives the unseen words exactly the mass left.
std::string contextArpa(const std::vector<QStringList>& sentences,
                        const std::vector<std::pair<std::string, double>>& background,
                        double backgroundWeight) {
    constexpr double kDiscount = 0.5;
    std::map<Gram, double> c1, c2, c3;
    for (const QStringList& words : sentences) {
        Gram s{"<s>"};
        for (const QString& w : words)
            s.push_back(w.toStdString());
        s.push_back("</s>");
        for (size_t i = 0; i < s.size(); ++i) {
            c1[{s[i]}] += 1;
            if (i >= 1)
                c2[{s[i - 1], s[i]}] += 1;
            if (i >= 2)
                c3[{s[i - 2], s[i - 1], s[i]}] += 1;
        }
    }
    double tokens = 0;
    for (const auto& [g, c] : c1)
        tokens += g[0] == "<s>" ? 0 : c;
    const double own = sentences.empty() ? 0 : 1.0 - backgroundWeight;
    std::map<std::string, double> p1;
    for (const auto& [g, c] : c1)
        p1[g[0]] = g[0] == "<s>" || tokens == 0 ? 0 : own * c / tokens;
    double backgroundSum = 0;
    for (const auto& [w, p] : background)
        backgroundSum += p;
    for (const auto& [w, p] : background) {
        if (backgroundSum > 0 && w != "<s>")
            p1[w] += (1.0 - own) * p / backgroundSum;
    }
    p1.emplace("<s>", 0);
    p1.emplace("</s>", 0);

    auto higher = [&](const std::map<Gram, double>& counts, auto&& lower) {
        std::map<Gram, double> total, distinct;
        for (const auto& [g, c] : counts) {
            const Gram h(g.begin(), g.end() - 1);
            total[h] += c;
            distinct[h] += 1;
        }
        std::map<Gram, double> p, backoff;
        std::map<Gram, std::pair<double, double>> mass; // seen, their lower-order mass
        for (const auto& [g, c] : counts) {
            const Gram h(g.begin(), g.end() - 1);
            const Gram tail(g.begin() + 1, g.end());
            const double low = lower(tail);
            p[g] = (c - kDiscount) / total[h] + kDiscount * distinct[h] / total[h] * low;
            mass[h].first += p[g];
            mass[h].second += low;
        }
        for (const auto& [h, m] : mass)
            backoff[h] = (1.0 - m.first) / std::max(1e-9, 1.0 - m.second);
        return std::make_pair(p, backoff);
    };
    auto unigram = [&](const Gram& g) { return p1[g[0]]; };
    const auto [p2, b1] = higher(c2, unigram);
    auto bigram = [&](const Gram& g) {
        const auto it = p2.find(g);
        if (it != p2.end())
            return it->second;
        const auto b = b1.find({g[0]});
        return (b != b1.end() ? b->second : 1.0) * p1[g[1]];
    };
    const auto [p3, b2] = higher(c3, bigram);

    std::string out = "\\data\\\nngram 1=" + std::to_string(p1.size()) +
                      "\nngram 2=" + std::to_string(p2.size()) +
                      "\nngram 3=" + std::to_string(p3.size()) + "\n\n\\1-grams:\n";
    for (const auto& [w, p] : p1) {
        out += number(p) + ' ' + w;
        if (w != "</s>") {
            const auto b = b1.find({w});
            out += ' ' + number(b != b1.end() ? b->second : 1.0);
        }
        out += '\n';
    }
    out += "\n\\2-grams:\n";
    for (const auto& [g, p] : p2) {
        out += number(p) + ' ' + g[0] + ' ' + g[1];
        if (g[1] != "</s>") {
            const auto b = b2.find(g);
            out += ' ' + number(b != b2.end() ? b->second : 1.0);
        }
        out += '\n';
    }
    out += "\n\\3-grams:\n";
    for (const auto& [g, p] : p3)
        out += number(p) + ' ' + g[0] + ' ' + g[1] + ' ' + g[2] + '\n';
    out += "\n\\end\\\n";
    return out;
}

} // namespace velorin::server
