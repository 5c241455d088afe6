/*
 * Tells the program about the machine it runs on and its user, and turns Mac model identifiers
 * into readable names. What is read from the system goes mostly through one process-wide
 * SystemInfoSources behind a mutex: a query takes a copy of it, then reads files or calls
 * functions without holding the lock. Where a source gives nothing usable, most queries fall back
 * to a more general value, while the device UUID is then left out. The model names need no
 * sources: the identifier's prefix picks a family table, and the entry found there is put together
 * as text.
 */
#include "SystemInfo.h"

#include "core/Log.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

#include <mutex>
#include <utility>
#include <vector>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace ferrow {

namespace {

// The model table, one family per function: each is built on its first use and kept.
using ModelTable = QMap<QString, ModelEntry>;

// The static local is initialised once even when two threads arrive together, and it lives until
// the program ends, which lets modelEntries() hand out a pointer to it. These entries have no
// "inch", so "MacPro6,1" is shown as "Mac Pro (Late 2013)".
const ModelTable &macProTable()
{
    static const ModelTable table{
        {QStringLiteral("MacPro6,1"), {{QStringLiteral("name"), QStringLiteral("Mac Pro")}, {QStringLiteral("year"), QStringLiteral("Late 2013")}}},
        {QStringLiteral("MacPro5,1"), {{QStringLiteral("name"), QStringLiteral("Mac Pro")}, {QStringLiteral("year"), QStringLiteral("Mid 2010 or Mid 2012")}}},
        {QStringLiteral("MacPro4,1"), {{QStringLiteral("name"), QStringLiteral("Mac Pro")}, {QStringLiteral("year"), QStringLiteral("Early 2009")}}},
    };
    return table;
}

// A family of its own, so that its identifiers are not searched in the iMac table. The single
// entry is shown as "iMac Pro (27-inch, 2017, Retina 5K)".
const ModelTable &iMacProTable()
{
    static const ModelTable table{
        {QStringLiteral("iMacPro1,1"), {{QStringLiteral("name"), QStringLiteral("iMac Pro")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("2017")}, {QStringLiteral("info"), QStringLiteral("Retina 5K")}}},
    };
    return table;
}

// "info" is present only on the Retina models: "iMac18,1" is shown as "iMac (21.5-inch, 2017)",
// "iMac18,2" as "iMac (21.5-inch, 2017, Retina 4K)". Sizes are kept as text, so "21.5" is shown
// exactly as written here.
const ModelTable &iMacTable()
{
    static const ModelTable table{
        {QStringLiteral("iMac18,3"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("2017")}, {QStringLiteral("info"), QStringLiteral("Retina 5K")}}},
        {QStringLiteral("iMac18,2"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("2017")}, {QStringLiteral("info"), QStringLiteral("Retina 4K")}}},
        {QStringLiteral("iMac18,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("2017")}}},
        {QStringLiteral("iMac17,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("Late 2015")}, {QStringLiteral("info"), QStringLiteral("Retina 5K")}}},
        {QStringLiteral("iMac16,2"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("Late 2015")}, {QStringLiteral("info"), QStringLiteral("Retina 4K")}}},
        {QStringLiteral("iMac16,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("Late 2015")}}},
        {QStringLiteral("iMac15,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("Late 2014 or Mid 2015")}, {QStringLiteral("info"), QStringLiteral("Retina 5K")}}},
        {QStringLiteral("iMac14,4"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("Mid 2014")}}},
        {QStringLiteral("iMac14,2"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("Late 2013")}}},
        {QStringLiteral("iMac14,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("Late 2013")}}},
        {QStringLiteral("iMac13,2"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("Late 2012")}}},
        {QStringLiteral("iMac13,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("Late 2012")}}},
        {QStringLiteral("iMac12,2"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("Mid 2011")}}},
        {QStringLiteral("iMac12,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("Mid 2011")}}},
        {QStringLiteral("iMac11,3"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("Mid 2010")}}},
        {QStringLiteral("iMac11,2"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("21.5")}, {QStringLiteral("year"), QStringLiteral("Mid 2010")}}},
        {QStringLiteral("iMac10,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("27")}, {QStringLiteral("year"), QStringLiteral("Late 2009")}}},
        {QStringLiteral("iMac9,1"), {{QStringLiteral("name"), QStringLiteral("iMac")}, {QStringLiteral("inch"), QStringLiteral("24")}, {QStringLiteral("year"), QStringLiteral("Early 2009")}}},
    };
    return table;
}

// Where size and year are the same, "info" can be what tells two models apart: "MacBookPro14,1"
// and "MacBookPro14,2" are both 13-inch from 2017 and differ in their ports. Others do share one
// text, such as "MacBookPro11,4" and "MacBookPro11,5". The order of the rows has no effect, as
// QMap sorts by key.
const ModelTable &macBookProTable()
{
    static const ModelTable table{
        {QStringLiteral("MacBookPro15,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("2018")}, {QStringLiteral("info"), QStringLiteral("Four Thunderbolt 3 ports")}}},
        {QStringLiteral("MacBookPro15,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("2018")}}},
        {QStringLiteral("MacBookPro14,3"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("2017")}}},
        {QStringLiteral("MacBookPro14,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("2017")}, {QStringLiteral("info"), QStringLiteral("Four Thunderbolt 3 ports")}}},
        {QStringLiteral("MacBookPro14,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("2017")}, {QStringLiteral("info"), QStringLiteral("Two Thunderbolt 3 ports")}}},
        {QStringLiteral("MacBookPro13,3"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("2016")}}},
        {QStringLiteral("MacBookPro13,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("2016")}, {QStringLiteral("info"), QStringLiteral("Four Thunderbolt 3 ports")}}},
        {QStringLiteral("MacBookPro13,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("2016")}, {QStringLiteral("info"), QStringLiteral("Two Thunderbolt 3 ports")}}},
        {QStringLiteral("MacBookPro12,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Early 2015")}}},
        {QStringLiteral("MacBookPro11,5"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Mid 2015")}}},
        {QStringLiteral("MacBookPro11,4"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Mid 2015")}}},
        {QStringLiteral("MacBookPro11,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Mid 2014 or Late 2013")}}},
        {QStringLiteral("MacBookPro11,3"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Mid 2014")}}},
        {QStringLiteral("MacBookPro11,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2014 or Late 2013")}}},
        {QStringLiteral("MacBookPro10,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Early 2013 or Late 2012")}}},
        {QStringLiteral("MacBookPro10,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Mid 2012")}}},
        {QStringLiteral("MacBookPro9,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Mid 2012")}}},
        {QStringLiteral("MacBookPro9,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2012")}}},
        {QStringLiteral("MacBookPro8,3"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("17")}, {QStringLiteral("year"), QStringLiteral("Early 2011 or Late 2011")}}},
        {QStringLiteral("MacBookPro8,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Early 2011 or Late 2011")}}},
        {QStringLiteral("MacBookPro8,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Early 2011 or Late 2011")}}},
        {QStringLiteral("MacBookPro7,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2010")}}},
        {QStringLiteral("MacBookPro6,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Mid 2010")}}},
        {QStringLiteral("MacBookPro6,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("17")}, {QStringLiteral("year"), QStringLiteral("Mid 2010")}}},
        {QStringLiteral("MacBookPro5,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("17")}, {QStringLiteral("year"), QStringLiteral("Early 2009 or Mid 2009")}}},
        {QStringLiteral("MacBookPro5,3"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("15")}, {QStringLiteral("year"), QStringLiteral("Early 2009 or Mid 2009")}}},
        {QStringLiteral("MacBookPro5,5"), {{QStringLiteral("name"), QStringLiteral("MacBook Pro")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2009")}}},
    };
    return table;
}

// "MacBookAir2,1" carries no "inch" and is shown as "MacBook Air (Mid 2009)"; the others begin
// their details with the size, as in "MacBook Air (13-inch, 2018)".
const ModelTable &macBookAirTable()
{
    static const ModelTable table{
        {QStringLiteral("MacBookAir8,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("2018")}}},
        {QStringLiteral("MacBookAir7,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Early 2015 or 2017")}}},
        {QStringLiteral("MacBookAir7,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("11")}, {QStringLiteral("year"), QStringLiteral("Eary 2015")}}},
        {QStringLiteral("MacBookAir6,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2013 or Eary 2014")}}},
        {QStringLiteral("MacBookAir6,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("11")}, {QStringLiteral("year"), QStringLiteral("Mid 2013 or Eary 2014")}}},
        {QStringLiteral("MacBookAir5,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2012")}}},
        {QStringLiteral("MacBookAir5,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("11")}, {QStringLiteral("year"), QStringLiteral("Mid 2012")}}},
        {QStringLiteral("MacBookAir4,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2011")}}},
        {QStringLiteral("MacBookAir4,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("11")}, {QStringLiteral("year"), QStringLiteral("Mid 2011")}}},
        {QStringLiteral("MacBookAir3,2"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Late 2010")}}},
        {QStringLiteral("MacBookAir3,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("inch"), QStringLiteral("11")}, {QStringLiteral("year"), QStringLiteral("Late 2010")}}},
        {QStringLiteral("MacBookAir2,1"), {{QStringLiteral("name"), QStringLiteral("MacBook Air")}, {QStringLiteral("year"), QStringLiteral("Mid 2009")}}},
    };
    return table;
}

// Reached only by identifiers that neither the "MacBookPro" nor the "MacBookAir" prefix has taken,
// such as "MacBook8,1", shown as "MacBook (12-inch, Early 2015)".
const ModelTable &macBookTable()
{
    static const ModelTable table{
        {QStringLiteral("MacBook10,1"), {{QStringLiteral("name"), QStringLiteral("MacBook")}, {QStringLiteral("inch"), QStringLiteral("12")}, {QStringLiteral("year"), QStringLiteral("2017")}}},
        {QStringLiteral("MacBook9,1"), {{QStringLiteral("name"), QStringLiteral("MacBook")}, {QStringLiteral("inch"), QStringLiteral("12")}, {QStringLiteral("year"), QStringLiteral("Early 2016")}}},
        {QStringLiteral("MacBook8,1"), {{QStringLiteral("name"), QStringLiteral("MacBook")}, {QStringLiteral("inch"), QStringLiteral("12")}, {QStringLiteral("year"), QStringLiteral("Early 2015")}}},
        {QStringLiteral("MacBook7,1"), {{QStringLiteral("name"), QStringLiteral("MacBook")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Mid 2010")}}},
        {QStringLiteral("MacBook6,1"), {{QStringLiteral("name"), QStringLiteral("MacBook")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Late 2009")}}},
        {QStringLiteral("MacBook5,2"), {{QStringLiteral("name"), QStringLiteral("MacBook")}, {QStringLiteral("inch"), QStringLiteral("13")}, {QStringLiteral("year"), QStringLiteral("Early 2009 or Mid 2009")}}},
    };
    return table;
}

// The keys are written "Macmini", with a small m and no space, while the name shown is "Mac mini".
// Prefix and key are compared case-sensitively, so a key spelt "MacMini" would not be found.
const ModelTable &macminiTable()
{
    static const ModelTable table{
        {QStringLiteral("Macmini8,1"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("2018")}}},
        {QStringLiteral("Macmini7,1"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("Late 2014")}}},
        {QStringLiteral("Macmini6,2"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("Late 2012")}}},
        {QStringLiteral("Macmini6,1"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("Late 2012")}}},
        {QStringLiteral("Macmini5,2"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("Mid 2011")}}},
        {QStringLiteral("Macmini5,1"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("Mid 2011")}}},
        {QStringLiteral("Macmini4,1"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("Mid 2010")}}},
        {QStringLiteral("Macmini3,1"), {{QStringLiteral("name"), QStringLiteral("Mac mini")}, {QStringLiteral("year"), QStringLiteral("Early 2009 or Late 2009")}}},
    };
    return table;
}

// Tested in this order, the first match winning: "iMacPro1,1" is no iMac and "MacBookPro15,1" no
// MacBook.
const std::vector<std::pair<QString, const ModelTable &(*)()>> &families()
{
    // Holds functions, not tables, so a lookup builds only the table of the family that matched. A
    // new family whose prefix begins with an existing one has to stand before it, or the shorter
    // prefix takes its identifiers.
    static const std::vector<std::pair<QString, const ModelTable &(*)()>> list{
        {QStringLiteral("MacPro"), &macProTable},
        {QStringLiteral("iMacPro"), &iMacProTable},
        {QStringLiteral("iMac"), &iMacTable},
        {QStringLiteral("MacBookPro"), &macBookProTable},
        {QStringLiteral("MacBookAir"), &macBookAirTable},
        {QStringLiteral("MacBook"), &macBookTable},
        {QStringLiteral("Macmini"), &macminiTable},
    };
    return list;
}

// Guards currentSources(). As a static local it is constructed at its first use, so it is ready
// even when another file's static initialiser asks for the sources.
std::mutex &sourcesMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Gives out the shared object itself, without locking: the caller holds sourcesMutex() for as long
// as it uses the reference. Outside setSources() and sources(), work with the copy that sources()
// returns.
SystemInfoSources &currentSources()
{
    static SystemInfoSources sources;
    return sources;
}

// The first line of a small text file, trimmed; none when the file cannot be read.
std::optional<QString> readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 4096 bytes are taken, so a longer line is cut there. The line break comes along and
    // is removed by trimmed(). An empty file gives an empty text, not none, so callers can tell it
    // from a file that does not open.
    const QByteArray line = file.readLine(4096);
    return QString::fromUtf8(line).trimmed();
}

// KEY=VALUE pairs of os-release(5); quotes and backslash escapes removed.
QMap<QString, QString> readOsRelease(const QStringList &paths)
{
    // The first file that opens is the only one used: a key it lacks is not looked up in the later
    // ones.
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QMap<QString, QString> values;
        // Reads no more than 64 KiB, which bounds the memory used whatever the path leads to.
        const QStringList lines = QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'));
        for (const QString &raw : lines) {
            const QString line = raw.trimmed();
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            // The index is -1 for a line without "=" and 0 for one without a key; both are
            // skipped, as are comments. Only the first "=" separates, so "A=b=c" gives the key "A"
            // and the value "b=c".
            if (line.startsWith(QLatin1Char('#')) || equals <= 0)
                continue;
            QString value = line.mid(equals + 1);
            // Quotes are removed only as a pair of the same kind at both ends. The length check
            // keeps a lone quote from counting as both its own beginning and end. A quoted "22.04"
            // has 7 characters, and mid(1, 5) leaves 22.04.
            if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
                && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            QString unescaped;
            for (qsizetype i = 0; i < value.size(); ++i) {
                // Steps over the backslash so that the next character is taken literally, even
                // when that is a backslash too: two in a row give one. A backslash at the very end
                // has nothing to escape and is kept.
                if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
                    ++i;
                unescaped.append(value.at(i));
            }
            // A key that appears twice keeps its last value, as it would if a shell read the file.
            values.insert(line.left(equals), unescaped);
        }
        return values;
    }
    // Without a readable file the map is empty. Callers then get empty texts from value() and use
    // their fallbacks.
    return {};
}

// "12" -> "12.0.0", "22.04" -> "22.04.0", "6.1.0-18-amd64" -> "6.1.0"; none when the text does not begin with a number.
std::optional<QString> threeNumbers(const QString &text)
{
    static const QRegularExpression leading(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = leading.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QStringList numbers;
    for (int group = 1; group <= 3; ++group) {
        const QString number = match.captured(group);
        // A group that took no part in the match is captured as an empty text. For "12" that goes
        // for groups 2 and 3, and each becomes "0".
        numbers.append(number.isEmpty() ? QStringLiteral("0") : number);
    }
    return numbers.join(QLatin1Char('.'));
}

QString systemKernelVersion()
{
    // Should uname() fail, the empty text returned has no leading number, and osVersionString()
    // ends at "0.0.0".
    utsname name{};
    if (::uname(&name) != 0)
        return {};
    return QString::fromLocal8Bit(name.release);
}

QString passwordDatabaseFullName()
{
    // getpwuid_r() puts the entry's texts into this buffer and only points to them from the passwd
    // structure, so the buffer has to outlive every use of `found`.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // A return of 0 with no entry found means that the user is not in the database; that is no
    // error to getpwuid_r() and is tested separately. Both cases, and an entry too large for the
    // buffer, are answered with $USER, which may itself be empty.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return qEnvironmentVariable("USER");
    // The GECOS field: full name, then office, phones and other details after commas.
    const QString fullName = QString::fromLocal8Bit(found->pw_gecos ? found->pw_gecos : "")
                                 .section(QLatin1Char(','), 0, 0)
                                 .trimmed();
    // A GECOS field of "Full Name,Room 12" gives "Full Name". One that is empty or holds only
    // commas, such as ",,,", gives an empty text, and the login name is used.
    return fullName.isEmpty() ? QString::fromLocal8Bit(found->pw_name) : fullName;
}

bool isMachineId(const QString &text)
{
    // Exactly 32 hexadecimal digits, without surrounding space, which readFirstLine() has trimmed.
    // A UUID written with hyphens has 36 characters and is refused, as is the word "uninitialized"
    // that systemd may put into a machine-id file.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

// Goes into each device UUID as the HMAC key in deviceUuid(). Another text here would give the
// same machine another UUID.
const QString SystemInfo::deviceIdentityApplicationID = QStringLiteral("com.brindlecove.FerrowOSX");

// Replaces all sources together under the lock, so a reader gets either the old set or the new
// one, never a mixture. A query already running finishes with the copy it took.
void SystemInfo::setSources(SystemInfoSources sources)
{
    std::lock_guard lock(sourcesMutex());
    currentSources() = std::move(sources);
}

void SystemInfo::resetSources()
{
    // Leaves the locking to setSources(): std::mutex is not recursive, and taking it here as well
    // would block the thread on itself.
    setSources(SystemInfoSources{});
}

// Returns a copy, made under the lock. The functions in it are thus called after the lock is
// released, and one that asks for sources() itself does not deadlock.
SystemInfoSources SystemInfo::sources()
{
    std::lock_guard lock(sourcesMutex());
    return currentSources();
}

std::optional<QString> SystemInfo::ioServiceSerialNumber()
{
    // Only chooses the message logged at the end: no file could be read, or some could but none
    // held a valid id.
    bool anyReadable = false;
    // The loop binds directly to a member of the copy that sources() returns, which keeps the
    // whole copy alive until the loop ends. Going through a function that returns a reference into
    // the copy would not.
    for (const QString &path : sources().machineIdFiles) {
        const auto line = readFirstLine(path);
        if (!line)
            continue;
        anyReadable = true;
        // A readable file with other content does not end the search; the first valid id in list
        // order wins, so reordering the files can change the device's UUID. The id is put in lower
        // case first because the hash depends on each byte: the same id in capitals would
        // otherwise give a different UUID.
        if (isMachineId(*line))
            return deviceUuid(line->toLower().toLatin1());
    }
    if (!anyReadable)
        LOG_ERROR(QStringLiteral("[SystemInfo.ioServiceSerialNumber] platformExpert is not > 0"));
    else
        LOG_ERROR(QStringLiteral("[SystemInfo.ioServiceSerialNumber] Could not get kIOPlatformSerialNumberKey."));
    // No substitute is made up when no id is found; the caller has to handle a machine without
    // one.
    return std::nullopt;
}

QString SystemInfo::deviceUuid(const QByteArray &machineId)
{
    // HMAC-SHA256 with the application's id as key and the machine id as message. The same two
    // always give the same UUID, so nothing has to be stored, and the machine id cannot be read
    // back from the result. The hash has 32 bytes; a UUID takes the first 16.
    QByteArray bytes = QMessageAuthenticationCode::hash(machineId, deviceIdentityApplicationID.toUtf8(),
                                                        QCryptographicHash::Sha256)
                           .left(16);
    // A name-based UUID of our own making: version 8, RFC 4122 variant.
    bytes[6] = char((uchar(bytes[6]) & 0x0F) | 0x80);
    // Keeps the low six bits and sets the top two to binary 10, which marks the variant: 0xE5
    // becomes 0x25, then 0xA5. The first digit of the fourth group is therefore 8, 9, A or B.
    bytes[8] = char((uchar(bytes[8]) & 0x3F) | 0x80);
    // QUuid writes its digits in lower case. The result has 36 characters in capitals, grouped
    // 8-4-4-4-12, with the version digit 8 at the start of the third group.
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

QString SystemInfo::osVersionString()
{
    // One copy serves the whole method, so the release files and the kernel version come from the
    // same set even if setSources() runs in between.
    const SystemInfoSources current = sources();
    // A missing VERSION_ID arrives as an empty text and is refused by threeNumbers(), just like
    // one that begins with a letter; both lead on to the kernel's version.
    if (const auto version = threeNumbers(readOsRelease(current.osReleaseFiles).value(QStringLiteral("VERSION_ID"))))
        return *version;
    // Rolling releases name no version: the kernel's stands in.
    const QString kernel = current.kernelVersion ? current.kernelVersion() : systemKernelVersion();
    // The result has three parts in every case, so a caller can split it at the dots without
    // checking first.
    return threeNumbers(kernel).value_or(QStringLiteral("0.0.0"));
}

QString SystemInfo::osName()
{
    const QString name = readOsRelease(sources().osReleaseFiles).value(QStringLiteral("NAME")).trimmed();
    // Covers a missing file, a missing NAME and a blank one alike.
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString SystemInfo::hardwareModelIdentifier()
{
    const QString directory = sources().dmiDirectory;
    // The order is the preference: the product's name first, the vendor only when that is
    // unreadable or blank. The two are not combined, so a result may be a vendor's name alone.
    for (const char *attribute : {"product_name", "sys_vendor"}) {
        const auto value = readFirstLine(directory + QLatin1Char('/') + QLatin1String(attribute));
        if (value && !value->isEmpty())
            return *value;
    }
    // Reached where the firmware tables offer neither value, as on many ARM boards and in
    // containers. Gives a text like "linux x86_64", so the result is not empty.
    return QStringLiteral("%1 %2").arg(QSysInfo::kernelType(), QSysInfo::currentCpuArchitecture());
}

QString SystemInfo::hostName()
{
    const SystemInfoSources current = sources();
    // An unset hostName means asking the system; a set one is used as it answers, even when that
    // is empty.
    return current.hostName ? current.hostName() : QSysInfo::machineHostName();
}

QString SystemInfo::userFullName()
{
    const SystemInfoSources current = sources();
    // As with hostName(), a function in the sources replaces the system's answer completely: the
    // fallbacks of passwordDatabaseFullName() do not apply to what it returns.
    return current.userFullName ? current.userFullName() : passwordDatabaseFullName();
}

const QMap<QString, ModelEntry> *SystemInfo::modelEntries(const QString &modelIdentifier)
{
    for (const auto &[prefix, table] : families()) {
        // Finds the family only, not the model: "iMac19,1" gives the iMac table although it has no
        // such entry, so callers still check for the identifier. The pointer leads to a static
        // table that stays valid and must not be deleted.
        if (modelIdentifier.startsWith(prefix))
            return &table();
    }
    return nullptr;
}

QString SystemInfo::modelDisplayName(const ModelEntry &entry)
{
    // Collects the details in the order shown: size, year, info. A key the entry lacks is left out
    // together with its comma.
    QStringList parts;
    if (entry.contains(QStringLiteral("inch")))
        parts.append(entry.value(QStringLiteral("inch")) + QStringLiteral("-inch"));
    for (const char *key : {"year", "info"}) {
        if (entry.contains(QLatin1String(key)))
            parts.append(entry.value(QLatin1String(key)));
    }
    const QString name = entry.value(QStringLiteral("name"));
    // Without details the name stands alone, so that no empty "()" follows it.
    return parts.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, parts.join(QStringLiteral(", ")));
}

QString SystemInfo::modelDisplayText(const QString &modelIdentifier)
{
    const QMap<QString, ModelEntry> *table = modelEntries(modelIdentifier);
    // An unknown model is shown by its identifier, whether its family is unknown or only the entry
    // is missing. Without the contains() test, value() would give an empty entry for "iMac19,1",
    // and the text shown would be empty.
    if (!table || !table->contains(modelIdentifier))
        return modelIdentifier;
    // For "MacBookPro14,1" this gives "MacBook Pro (13-inch, 2017, Two Thunderbolt 3 ports)".
    return modelDisplayName(table->value(modelIdentifier));
}

} // namespace ferrow
