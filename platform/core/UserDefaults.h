#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace ferrow {

// Persistent key-value settings of one domain: the program's own ("standard") or a named suite
// shared by several programs (an application group's "group.X"). Each domain is one INI file
// under $XDG_CONFIG_HOME (Paths::userDefaultsFile) that keeps the type of every value: a
// bool reads back as a bool, an int as an int, bytes as bytes, a date as a date; lists and
// maps are kept too.
//
// Every change is written to the file at once (atomically, under QSettings' file lock), so
// another process reading the same suite sees it after its own synchronize(). Reads fall back
// to the values given to registerDefaults(), which are never written.
//
// Thread-safe. valueChanged() is emitted on the thread that made the change, or that called
// synchronize() when the file changed underneath.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // Defaults stored in `filePath` (tests use their own file; programs use standard() and
    // suite()).
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    // The program's own defaults: the domain set with setStandardDomain(), else the
    // application name.
    static UserDefaults &standard();
    // The shared defaults of a suite, one instance per name for the process; nullptr when the
    // name cannot name a file (empty, a path, "." or "..").
    static UserDefaults *suite(const QString &suiteName);
    // Must be called before the first standard().
    static void setStandardDomain(const QString &domain);
    // Replaces the standard defaults (tests give each test its own file). nullptr restores the
    // program's own.
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

    QString filePath() const;

    void registerDefaults(const QVariantMap &defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    QVariant value(const QString &key) const { return objectForKey(key); }
    // Numbers are non-zero, texts "YES"/"true"/a non-zero number; otherwise false.
    bool boolForKey(const QString &key) const;
    // Numbers, bools and texts that start with a number; otherwise 0.
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    // Texts, and numbers as text; otherwise a null string.
    QString stringForKey(const QString &key) const;
    // Bytes only; otherwise empty.
    QByteArray dataForKey(const QString &key) const;
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;
    QStringList stringArrayForKey(const QString &key) const;

    // An invalid QVariant removes the key.
    void setValue(const QString &key, const QVariant &value);
    void setBool(const QString &key, bool value) { setValue(key, QVariant(value)); }
    void setInteger(const QString &key, qint64 value) { setValue(key, QVariant(value)); }
    void setDouble(const QString &key, double value) { setValue(key, QVariant(value)); }
    void removeObject(const QString &key);

    // Writes pending changes and reads what other processes wrote. False when the file could
    // not be read or written.
    bool synchronize();

    // Stored values only (no registered defaults).
    QVariantMap dictionaryRepresentation() const;

Q_SIGNALS:
    void valueChanged(const QString &key);

private:
    QVariantMap snapshotLocked() const;

    mutable std::recursive_mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
    // The file as it was (inode, size, modification time; none: absent) when a synchronize()
    // last read it: while it stays so, nobody wrote it since and there is nothing to read.
    std::optional<std::array<qint64, 4>> m_synchronizedFile;
};

} // namespace ferrow
