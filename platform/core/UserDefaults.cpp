#include "UserDefaults.h"

#include "Log.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QSettings>
#include <QStringList>

#include <map>
#include <optional>

#include <sys/stat.h>

FERROW_LOG_TAG("UserDefaults");

namespace ferrow {

namespace {

// One line per key: <percent-encoded key>=<type>:<value>. Texts escape only '%', CR and LF so
// that the file stays readable; everything without a plain form is a QDataStream'd QVariant.
const QByteArray kSection = "[Defaults]";

QByteArray escapeText(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

QByteArray encodeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? "bool:true" : "bool:false";
    case QMetaType::Int:
        return "int:" + QByteArray::number(value.toInt());
    case QMetaType::LongLong:
        return "int64:" + QByteArray::number(value.toLongLong());
    case QMetaType::Double:
        return "double:" + QByteArray::number(value.toDouble(), 'g', 17);
    case QMetaType::QString:
        return "string:" + escapeText(value.toString());
    case QMetaType::QByteArray:
        return "data:" + value.toByteArray().toBase64();
    case QMetaType::QDateTime:
        return "date:" + value.toDateTime().toUTC().toString(Qt::ISODateWithMs).toLatin1();
    default: {
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_6_0);
        stream << value;
        return "variant:" + bytes.toBase64();
    }
    }
}

std::optional<QVariant> decodeValue(const QByteArray &encoded)
{
    const qsizetype colon = encoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    const QByteArray type = encoded.left(colon);
    const QByteArray payload = encoded.mid(colon + 1);
    bool ok = true;
    if (type == "bool") {
        if (payload != "true" && payload != "false")
            return std::nullopt;
        return QVariant(payload == "true");
    }
    if (type == "int") {
        const int v = payload.toInt(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (type == "int64") {
        const qlonglong v = payload.toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (type == "double") {
        const double v = payload.toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    if (type == "string")
        return QVariant(QString::fromUtf8(QByteArray::fromPercentEncoding(payload)));
    if (type == "data") {
        auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (type == "date") {
        const QDateTime date = QDateTime::fromString(QString::fromLatin1(payload), Qt::ISODateWithMs);
        return date.isValid() ? std::optional<QVariant>(QVariant(date)) : std::nullopt;
    }
    if (type == "variant") {
        auto bytes = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::nullopt;
        QDataStream stream(*bytes);
        stream.setVersion(QDataStream::Qt_6_0);
        QVariant value;
        stream >> value;
        if (stream.status() != QDataStream::Ok || !value.isValid())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

bool readDefaults(QIODevice &device, QSettings::SettingsMap &map)
{
    int lineNumber = 0;
    while (!device.atEnd()) {
        const QByteArray line = device.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';') || line.startsWith('['))
            continue;
        const qsizetype equals = line.indexOf('=');
        const QString key = equals > 0 ? QString::fromUtf8(QByteArray::fromPercentEncoding(line.left(equals))) : QString();
        const auto value = equals > 0 ? decodeValue(line.mid(equals + 1)) : std::nullopt;
        // One damaged line costs that key only, never the whole domain.
        if (key.isEmpty() || !value) {
            TLOG_WARN(QStringLiteral("skipping unreadable line %1").arg(lineNumber));
            continue;
        }
        map.insert(key, *value);
    }
    return true;
}

bool writeDefaults(QIODevice &device, const QSettings::SettingsMap &map)
{
    // User-only before the first byte: the file QSettings writes into may have been made with
    // the default mode.
    if (auto *file = qobject_cast<QFileDevice *>(&device); file && file->handle() >= 0)
        ::fchmod(file->handle(), S_IRUSR | S_IWUSR);
    QByteArray out = kSection + '\n';
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.value().isValid())
            continue;
        out += it.key().toUtf8().toPercentEncoding("/") + '=' + encodeValue(it.value()) + '\n';
    }
    return device.write(out) == out.size();
}

QSettings::Format defaultsFormat()
{
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("ini"), readDefaults, writeDefaults);
    return format;
}

std::mutex g_registryMutex;
QString g_standardDomain;
std::shared_ptr<UserDefaults> g_standard;
std::map<QString, std::shared_ptr<UserDefaults>> g_suites;

std::shared_ptr<UserDefaults> makeShared(const QString &filePath)
{
    auto defaults = std::make_shared<UserDefaults>(filePath);
    // Shared instances outlive any worker thread that happened to create them.
    if (QCoreApplication *app = QCoreApplication::instance())
        defaults->moveToThread(app->thread());
    return defaults;
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_settings(std::make_unique<QSettings>(filePath, defaultsFormat()))
{
    // Without a thread QSettings never writes on its own from an event; every write happens
    // under our lock, in setValue() and synchronize().
    m_settings->moveToThread(nullptr);
    // QSettings would make a missing folder with the default mode.
    Paths::ensureDirectory(QFileInfo(filePath).absolutePath());
}

UserDefaults::~UserDefaults()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}

UserDefaults &UserDefaults::standard()
{
    std::lock_guard lock(g_registryMutex);
    if (!g_standard) {
        QString domain = g_standardDomain;
        if (domain.isEmpty())
            domain = QCoreApplication::applicationName();
        if (!Paths::isPlainFileName(domain))
            qFatal("UserDefaults: the standard domain \"%s\" cannot name a file", qPrintable(domain));
        g_standard = makeShared(Paths::userDefaultsFile(domain));
    }
    return *g_standard;
}

UserDefaults *UserDefaults::suite(const QString &suiteName)
{
    if (!Paths::isPlainFileName(suiteName)) {
        TLOG_WARN(QStringLiteral("invalid suite name"));
        return nullptr;
    }
    std::lock_guard lock(g_registryMutex);
    auto &slot = g_suites[suiteName];
    if (!slot)
        slot = makeShared(Paths::userDefaultsFile(suiteName));
    return slot.get();
}

void UserDefaults::setStandardDomain(const QString &domain)
{
    std::lock_guard lock(g_registryMutex);
    g_standardDomain = domain;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults)
{
    std::lock_guard lock(g_registryMutex);
    g_standard = std::move(defaults);
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    QVariant value = m_settings->value(key);
    if (!value.isValid())
        value = m_registered.value(key);
    return value;
}

namespace {

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

} // namespace

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (isNumber(value))
        return value.toBool();
    if (!isText(value))
        return false;
    const QString text = value.toString().trimmed();
    if (text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0 || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    return text.toLongLong() != 0;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Double)
        return qint64(value.toDouble());
    if (isNumber(value))
        return value.toLongLong();
    if (!isText(value))
        return 0;
    const QString text = value.toString().trimmed();
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? n : qint64(text.toDouble());
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (isNumber(value))
        return value.toDouble();
    return isText(value) ? value.toString().trimmed().toDouble() : 0.0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (isText(value) || (isNumber(value) && value.typeId() != QMetaType::Bool))
        return value.toString();
    return {};
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

QStringList UserDefaults::stringArrayForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList strings;
    for (const QVariant &element : value.toList()) {
        if (element.typeId() != QMetaType::QString)
            return {};
        strings << element.toString();
    }
    return strings;
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        removeObject(key);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_settings->setValue(key, value);
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError)
            TLOG_ERROR(QStringLiteral("could not write %1").arg(m_settings->fileName()));
    }
    Q_EMIT valueChanged(key);
}

void UserDefaults::removeObject(const QString &key)
{
    bool existed;
    {
        std::lock_guard lock(m_mutex);
        existed = m_settings->contains(key);
        m_settings->remove(key);
        m_settings->sync();
    }
    if (existed)
        Q_EMIT valueChanged(key);
}

namespace {

// What tells one version of a file from another: a write replaces the file (a new inode) or
// changes its size or modification time.
std::array<qint64, 4> fileStamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {-1, -1, -1, -1};
    return {qint64(st.st_ino), qint64(st.st_size), qint64(st.st_mtim.tv_sec), qint64(st.st_mtim.tv_nsec)};
}

} // namespace

bool UserDefaults::synchronize()
{
    QStringList changed;
    bool ok;
    {
        std::lock_guard lock(m_mutex);
        // Every change of ours is written at once, so with the file as it was at the last
        // reading nobody wrote since. Settings are read often (a domain's registration at every
        // request of the file provider); comparing every value takes far longer than a stat.
        const std::array<qint64, 4> file = fileStamp(m_settings->fileName());
        if (m_synchronizedFile == file && m_settings->status() == QSettings::NoError)
            return true;
        // Taken before the reading: a write that lands meanwhile differs from it, and is read
        // at the next call.
        m_synchronizedFile = file;
        const QVariantMap before = snapshotLocked();
        m_settings->sync();
        ok = m_settings->status() == QSettings::NoError;
        const QVariantMap after = snapshotLocked();
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (before.value(it.key()) != it.value())
                changed << it.key();
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!after.contains(it.key()))
                changed << it.key();
        }
    }
    for (const QString &key : changed)
        Q_EMIT valueChanged(key);
    return ok;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(m_mutex);
    return snapshotLocked();
}

QVariantMap UserDefaults::snapshotLocked() const
{
    QVariantMap map;
    for (const QString &key : m_settings->allKeys())
        map.insert(key, m_settings->value(key));
    return map;
}

} // namespace ferrow
