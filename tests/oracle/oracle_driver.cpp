// Answers the reference script: for each input string, what the output rules give.
#include "core/output/prompt_rules.h"
#include "core/output/text_filters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {

// Strings cross as arrays of UTF-16 code units, so nothing on the way can alter them.
QJsonArray units(const QString &s)
{
    QJsonArray out;
    for (QChar c : s)
        out.append(c.unicode());
    return out;
}

QString text(const QJsonArray &units)
{
    QString out;
    for (const auto &u : units)
        out += QChar(char16_t(u.toInt()));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QJsonArray inputs = QJsonDocument::fromJson(file.readAll()).array();
    QJsonArray results;
    for (const auto &value : inputs) {
        const QString input = text(value.toArray());
        const auto prompt = sorrel::promptDirectory(input);
        results.append(QJsonObject{
            {"stripAnsi", units(sorrel::stripAnsi(input))},
            {"decorate", units(sorrel::decorateDirectoryListing(input))},
            {"prompt", prompt ? QJsonValue(units(*prompt)) : QJsonValue(QJsonValue::Null)},
            {"ends", sorrel::endsWithPrompt(input)},
            {"clean", units(sorrel::cleanOutput(input))},
        });
    }
    const QByteArray out = QJsonDocument(results).toJson(QJsonDocument::Compact);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
