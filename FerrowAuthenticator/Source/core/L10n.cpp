#include "L10n.h"

#include "BundleInfo.h"

#include "support/localization/LocalizedStringTable.h"
#include "support/localization/StringFormatter.h"

#include "core/Log.h"

#include <QLocale>
#include <QStringList>

#include <optional>

FERROW_LOG_TAG("L10n");

namespace ferrow::authenticator::L10n {

std::optional<LocalizedStringTable> load(const QString &language)
{
    ensureResources();
    return LocalizedStringTable::loadFile(language, QStringLiteral(":/authenticator/strings/%1.json").arg(language));
}

const LocalizedStringTable &table()
{
    static const LocalizedStringTable table = [] {
        const QString language = LocalizedStringTable::preferredLanguage(QLocale::system().uiLanguages());
        auto loaded = load(language);
        if (!loaded)
            qFatal("[L10n] The strings table of \"%s\" is missing from the program.", qPrintable(language));
        return std::move(*loaded);
    }();
    return table;
}

QString text(const LocalizedStringTable &table, const QString &key)
{
    const QString pattern = table.text(key);
    const auto formatted = StringFormatter::format(pattern, {});
    if (!formatted) {
        // A stray placeholder: the text as it stands says more than nothing.
        TLOG_ERROR(QStringLiteral("The text of \"%1\" cannot be formatted.").arg(key));
        return pattern;
    }
    return *formatted;
}

QString text(const QString &key)
{
    return text(table(), key);
}

#define FERROW_AUTHENTICATOR_L10N(name, key)                    \
    QString name()                                              \
    {                                                           \
        static const QString value = text(QStringLiteral(key)); \
        return value;                                           \
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wmissing-declarations"
#include "L10nKeys.def"
#pragma GCC diagnostic pop
#undef FERROW_AUTHENTICATOR_L10N

QStringList keys()
{
    return {
#define FERROW_AUTHENTICATOR_L10N(name, key) QStringLiteral(key),
#include "L10nKeys.def"
#undef FERROW_AUTHENTICATOR_L10N
    };
}

} // namespace ferrow::authenticator::L10n
