#include "URLSchemeService.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProcessLauncher.h"
#include "core/SecureFile.h"

#include <QCoreApplication>
#include <QDir>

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

URLSchemeService::URLSchemeService(QString program, QString applicationsFolder)
    : m_program(std::move(program))
    , m_applicationsFolder(std::move(applicationsFolder))
{
}

URLSchemeService::URLSchemeService()
    : URLSchemeService(QCoreApplication::applicationFilePath(), Paths::dataHome() + QStringLiteral("/applications"))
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

bool URLSchemeService::writeDesktopEntry()
{
    if (m_entryWritten)
        return true;
    if (!Paths::ensureDirectory(m_applicationsFolder)) {
        TLOG_ERROR(QStringLiteral("could not create ") + m_applicationsFolder);
        return false;
    }
    const QString path = m_applicationsFolder + QLatin1Char('/') + DesktopEntryId;
    if (const auto error = SecureFile::write(path, desktopEntry(m_program, bundleURLSchemes()))) {
        TLOG_ERROR(QStringLiteral("could not write %1: %2").arg(path, error->localizedDescription()));
        return false;
    }
    m_entryWritten = true;
    return true;
}

void URLSchemeService::registerScheme(const QString &scheme)
{
    // The desktop finds the handler through the entry, so it must name this program even when
    // the desktop already has the entry as the default.
    if (!writeDesktopEntry())
        return;
    ProcessRequest query;
    query.program = XdgMime;
    query.arguments = {QStringLiteral("query"), QStringLiteral("default"), mimeType(scheme)};
    ProcessLauncher::shared()->start(query, [scheme](const ProcessResult &result) {
        const QString current = QString::fromUtf8(result.standardOutput).trimmed();
        if (result.succeeded() && current.compare(DesktopEntryId, Qt::CaseInsensitive) == 0) {
            TLOG_INFO(QStringLiteral("%1 is already registered.").arg(scheme));
            return;
        }
        ProcessRequest set;
        set.program = XdgMime;
        set.arguments = {QStringLiteral("default"), DesktopEntryId, mimeType(scheme)};
        ProcessLauncher::shared()->start(set, [scheme](const ProcessResult &done) {
            if (done.succeeded())
                TLOG_INFO(QStringLiteral("registURLScheme: Done (%1)").arg(scheme));
            else
                TLOG_INFO(QStringLiteral("registURLScheme: Error (%1)").arg(scheme));
        });
    });
}

} // namespace ferrow
