#include "URLSchemeService.h"

#include "core/DesktopEntry.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessLauncher.h"
#include "core/SecureFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

FERROW_LOG_TAG("URLSchemeService");

namespace ferrow {

namespace {

#ifdef FERROW_URL_SCHEMES
constexpr const char *BuiltSchemes = FERROW_URL_SCHEMES;
#else
constexpr const char *BuiltSchemes = "";
#endif

const QString XdgMime = QStringLiteral("xdg-mime");

QString mimeType(const QString &scheme)
{
    return QStringLiteral("x-scheme-handler/") + scheme;
}

// Desktop Entry quoting: a program path with a reserved character goes in double quotes, with
// the characters that are special inside them escaped (a percent sign would otherwise read as a
// field code). A plain path stays bare, since xdg-open's fallback without a desktop takes the
// Exec line's first word as it stands.
QString quotedExec(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%=");
    const bool plain = std::none_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); });
    if (plain)
        return program;
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

const QString URLSchemeService::DesktopEntryId = QStringLiteral("com.brindlecove.FerrowOSX.desktop");
const QString URLSchemeService::HandlerEntryId = QStringLiteral("com.brindlecove.FerrowOSX-links.desktop");

URLSchemeService::URLSchemeService(QString program, QStringList applicationFolders)
    : m_program(std::move(program))
    , m_applicationFolders(std::move(applicationFolders))
{
}

URLSchemeService::URLSchemeService()
    : URLSchemeService(QCoreApplication::applicationFilePath(), DesktopEntry::applicationFolders())
{
}

QStringList URLSchemeService::bundleURLSchemes() const
{
    QStringList schemes;
    for (const QString &scheme : QString::fromUtf8(BuiltSchemes).split(QLatin1Char(','), Qt::SkipEmptyParts))
        schemes.append(scheme.trimmed().toLower());
    if (schemes.isEmpty()) {
        const QString message = QStringLiteral("[URLSchemeService] CFBundleURLTypes is not exist.");
        LOG_ERROR(message);
        log::flushAll();
        qFatal("%s", qPrintable(message));
    }
    return schemes;
}

bool URLSchemeService::canHandleURL(const QUrl &url, const QStringList &schemes)
{
    if (url.scheme().isEmpty()) {
        TLOG_INFO(QStringLiteral("[canHandleURL] url.scheme is nil."));
        return false;
    }
    return schemes.contains(url.scheme(), Qt::CaseInsensitive);
}

QByteArray URLSchemeService::desktopEntry(const QString &program, const QStringList &schemes)
{
    QStringList types;
    for (const QString &scheme : schemes)
        types.append(mimeType(scheme));
    QString entry;
    entry += QStringLiteral("[Desktop Entry]\n");
    entry += QStringLiteral("Type=Application\n");
    entry += QStringLiteral("Name=Ferrow\n");
    entry += QStringLiteral("Exec=") + quotedExec(program) + QStringLiteral(" %u\n");
    entry += QStringLiteral("Icon=com.brindlecove.FerrowOSX\n");
    entry += QStringLiteral("Terminal=false\n");
    entry += QStringLiteral("NoDisplay=true\n");
    entry += QStringLiteral("MimeType=") + types.join(QLatin1Char(';')) + QStringLiteral(";\n");
    return entry.toUtf8();
}

bool URLSchemeService::startsThisProgram(const QString &entryPath) const
{
    const auto arguments = DesktopEntry::splitExec(DesktopEntry::readGroup(entryPath).value(QStringLiteral("Exec")));
    if (!arguments || arguments->isEmpty())
        return false;
    const QString started = QFileInfo(DesktopEntry::resolveProgram(arguments->first())).canonicalFilePath();
    return !started.isEmpty() && started == QFileInfo(m_program).canonicalFilePath();
}

void URLSchemeService::removeEntryOfEarlierVersion() const
{
    // Earlier versions wrote the handler entry under the installed id, which hid the launcher's
    // entry. Only that file goes, recognised by its keys: an entry the user made there stays.
    const QString path = m_applicationFolders.value(0) + QLatin1Char('/') + DesktopEntryId;
    if (!QFileInfo(path).isFile())
        return;
    const QMap<QString, QString> keys = DesktopEntry::readGroup(path);
    const QStringList written = {QStringLiteral("Exec"), QStringLiteral("Icon"), QStringLiteral("MimeType"), QStringLiteral("Name"),
                                 QStringLiteral("NoDisplay"), QStringLiteral("Terminal"), QStringLiteral("Type")};
    const QStringList types = keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const bool earlier = keys.keys() == written && keys.value(QStringLiteral("NoDisplay")) == QLatin1String("true")
        && keys.value(QStringLiteral("Name")) == QLatin1String("Ferrow")
        && keys.value(QStringLiteral("Icon")) == QLatin1String("com.brindlecove.FerrowOSX") && !types.isEmpty()
        && std::all_of(types.begin(), types.end(), [](const QString &type) { return type.startsWith(mimeType(QString())); });
    if (!earlier)
        return;
    if (QFile::remove(path))
        TLOG_INFO(QStringLiteral("removed %1, which hid the launcher's entry").arg(path));
    else
        TLOG_ERROR(QStringLiteral("could not remove %1, which hides the launcher's entry").arg(path));
}

QString URLSchemeService::handlerEntryId()
{
    if (!m_handlerEntryId.isEmpty())
        return m_handlerEntryId;
    removeEntryOfEarlierVersion();
    if (const std::optional<QString> installed = DesktopEntry::find(DesktopEntryId, m_applicationFolders);
        installed && startsThisProgram(*installed)) {
        // A handler entry a build run from its folder left is not needed any more.
        QFile::remove(m_applicationFolders.value(0) + QLatin1Char('/') + HandlerEntryId);
        m_handlerEntryId = DesktopEntryId;
        return m_handlerEntryId;
    }
    const QString folder = m_applicationFolders.value(0);
    if (folder.isEmpty() || !Paths::ensureDirectory(folder)) {
        TLOG_ERROR(QStringLiteral("could not create ") + folder);
        return {};
    }
    const QString path = folder + QLatin1Char('/') + HandlerEntryId;
    if (const auto error = SecureFile::write(path, desktopEntry(m_program, bundleURLSchemes()))) {
        TLOG_ERROR(QStringLiteral("could not write %1: %2").arg(path, error->localizedDescription()));
        return {};
    }
    m_handlerEntryId = HandlerEntryId;
    return m_handlerEntryId;
}

void URLSchemeService::registerScheme(const QString &scheme)
{
    // The desktop finds the handler through the entry, so it must start this program even when
    // the desktop already has the entry as the default.
    const QString entryId = handlerEntryId();
    if (entryId.isEmpty())
        return;
    ProcessRequest query;
    query.program = XdgMime;
    query.arguments = {QStringLiteral("query"), QStringLiteral("default"), mimeType(scheme)};
    ProcessLauncher::shared()->start(query, [scheme, entryId](const ProcessResult &result) {
        const QString current = QString::fromUtf8(result.standardOutput).trimmed();
        if (result.succeeded() && current.compare(entryId, Qt::CaseInsensitive) == 0) {
            TLOG_INFO(QStringLiteral("%1 is already registered.").arg(scheme));
            return;
        }
        ProcessRequest set;
        set.program = XdgMime;
        set.arguments = {QStringLiteral("default"), entryId, mimeType(scheme)};
        ProcessLauncher::shared()->start(set, [scheme](const ProcessResult &done) {
            if (done.succeeded())
                TLOG_INFO(QStringLiteral("registURLScheme: Done (%1)").arg(scheme));
            else
                TLOG_INFO(QStringLiteral("registURLScheme: Error (%1)").arg(scheme));
        });
    });
}

} // namespace ferrow
