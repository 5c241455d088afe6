// ferrow-hosts-dat: the host table "hosts.dat" from readable JSON, and back.
//
//   ferrow-hosts-dat encrypt --key-file KEY table.json hosts.dat
//   ferrow-hosts-dat decrypt --key-file KEY hosts.dat
//
// The table is checked before it is enciphered: a table the program would refuse (or stop on)
// never gets built.

#include "model/DataCrypto.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: ferrow-hosts-dat encrypt --key-file KEY INPUT.json OUTPUT.dat\n"
               "       ferrow-hosts-dat decrypt --key-file KEY INPUT.dat\n",
               stderr);
    return 2;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "ferrow-hosts-dat: %s\n", qPrintable(message));
    return 1;
}

// Every problem of the table, one line each; empty when the program can use it.
QStringList problemsOf(const QJsonObject &table)
{
    QStringList problems;
    const QString alias = QStringLiteral("alias");
    const QStringList requiredTexts = {QStringLiteral("scheme"), QStringLiteral("host"), QStringLiteral("client_id"),
                                       QStringLiteral("client_secret"), QStringLiteral("stone_host_port"),
                                       QStringLiteral("stone_sport")};
    const QStringList optionalBools = {QStringLiteral("allow_invalid_ssl_certificate"), QStringLiteral("stone_health_check")};
    int hosts = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it.key() == alias)
            continue;
        ++hosts;
        if (!it.value().isObject()) {
            problems << QStringLiteral("\"%1\" is no object").arg(it.key());
            continue;
        }
        const QJsonObject entry = it.value().toObject();
        for (const QString &key : requiredTexts) {
            if (!entry.value(key).isString())
                problems << QStringLiteral("\"%1\": \"%2\" must be a string").arg(it.key(), key);
        }
        // A host without its client credentials cannot sign anyone in; such a table is a
        // release built without its real credentials, which must not ship.
        for (const QString &key : {QStringLiteral("client_id"), QStringLiteral("client_secret")}) {
            if (entry.value(key).isString() && entry.value(key).toString().isEmpty())
                problems << QStringLiteral("\"%1\": \"%2\" is empty").arg(it.key(), key);
        }
        for (const QString &key : optionalBools) {
            if (entry.contains(key) && !entry.value(key).isBool())
                problems << QStringLiteral("\"%1\": \"%2\" must be true or false").arg(it.key(), key);
        }
        const QString port = QStringLiteral("stone_health_check_port");
        if (entry.contains(port) && !entry.value(port).isString())
            problems << QStringLiteral("\"%1\": \"%2\" must be a string").arg(it.key(), port);
    }
    if (hosts == 0)
        problems << QStringLiteral("the table names no host");
    if (table.contains(alias)) {
        if (!table.value(alias).isObject()) {
            problems << QStringLiteral("\"alias\" is no object");
        } else {
            const QJsonObject aliases = table.value(alias).toObject();
            for (auto it = aliases.begin(); it != aliases.end(); ++it) {
                if (!it.value().isString() || it.value().toString() == alias
                    || !table.value(it.value().toString()).isObject())
                    problems << QStringLiteral("alias \"%1\" does not name a host of the table").arg(it.key());
            }
        }
    }
    return problems;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() < 4 || args.at(1) != QLatin1String("--key-file"))
        return usage();
    const QString command = args.at(0);
    const auto keyText = DataCrypto::readKeyFile(args.at(2));
    if (!keyText)
        return fail(QStringLiteral("no usable key in %1").arg(args.at(2)));

    QFile input(args.at(3));
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(input.fileName(), input.errorString()));
    const QByteArray bytes = input.readAll();

    if (command == QLatin1String("decrypt") && args.size() == 4) {
        const auto plain = DataCrypto::decrypt(bytes, *keyText);
        if (!plain)
            return fail(QStringLiteral("%1 does not decipher under this key").arg(input.fileName()));
        // A full disk or a closed pipe must not pass for a deciphered table.
        if (std::fwrite(plain->constData(), 1, size_t(plain->size()), stdout) != size_t(plain->size())
            || std::fflush(stdout) != 0)
            return fail(QStringLiteral("cannot write the deciphered table"));
        return 0;
    }
    if (command != QLatin1String("encrypt") || args.size() != 5)
        return usage();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("%1 is no JSON object: %2").arg(input.fileName(), error.errorString()));
    const QStringList problems = problemsOf(document.object());
    if (!problems.isEmpty())
        return fail(input.fileName() + QStringLiteral(":\n  ") + problems.join(QStringLiteral("\n  ")));

    // The program reads the deciphered table as UTF-8 JSON; write it compact.
    const auto cipher = DataCrypto::encrypt(document.toJson(QJsonDocument::Compact), *keyText);
    if (!cipher)
        return fail(QStringLiteral("the cipher failed"));
    QSaveFile output(args.at(4));
    if (!output.open(QIODevice::WriteOnly) || output.write(*cipher) != cipher->size() || !output.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(output.fileName(), output.errorString()));
    return 0;
}
