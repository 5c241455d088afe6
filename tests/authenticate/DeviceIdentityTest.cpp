/*
 * Checks how the machine's identity, model, operating system and user become the texts of a device
 * registration. scratchSources() builds a set of files from a machine id, a model and an
 * os-release text, in that order, and ScopedSystemInfoSources makes SystemInfo read them in place
 * of the real ones. An empty argument stands for a source that is absent, which is how the
 * fallbacks are reached. Only the last test reads the real machine.
 */
#include "SignInTestSupport.h"

#include "quorvane/DeviceRegistrationInfo.h"
#include "quorvane/SystemInfo.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ferrow;
using ferrow::test::ScopedSystemInfoSources;
using ferrow::test::scratchSources;

namespace {

// Ends in a newline as the real file does. The expected values are computed from the bare 32
// digits, so reading has to trim it.
const QByteArray MachineId = "0123456789abcdef0123456789abcdef\n";
// Holds both PRETTY_NAME and NAME; the tests expect the shorter NAME, without its quotes.
const QByteArray DebianRelease = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                 "VERSION_ID=\"12\"\nID=debian\n";

TEST(DeviceIdentityTest, DeviceUuidIsAnApplicationSpecificUuidOfTheMachineId)
{
    ScopedSystemInfoSources sources(scratchSources(QStringLiteral("identity-uuid"), MachineId, {}, {}));

    const auto uuid = SystemInfo::ioServiceSerialNumber();
    ASSERT_TRUE(uuid.has_value());
    // Upper-case hex in the 8-4-4-4-12 layout. The fixed 8 is the UUID version for custom schemes,
    // and 8, 9, A or B opening the fourth group is the standard variant.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                    .match(*uuid)
                    .hasMatch())
        << uuid->toStdString();
    // Stable, derived (the machine id itself never shows) and specific to the machine.
    EXPECT_EQ(*uuid, SystemInfo::ioServiceSerialNumber());
    EXPECT_EQ(*uuid, SystemInfo::deviceUuid("0123456789abcdef0123456789abcdef"));
    // The dashes go first, since a run of the machine id spread over several groups would
    // otherwise escape the search.
    EXPECT_FALSE(QString(*uuid).remove(QLatin1Char('-')).contains(QStringLiteral("0123456789ABCDEF")));
    EXPECT_NE(*uuid, SystemInfo::deviceUuid("fedcba9876543210fedcba9876543210"));
}

// Covers an absent file, the word systemd leaves there before an id is set up, and a file of
// blanks. Each must give no UUID instead of one derived from the text, or machines in that state
// would share it.
TEST(DeviceIdentityTest, MissingOrUnusableMachineIdGivesNoUuidAndIsNotFatal)
{
    struct Case
    {
        const char *name;
        QByteArray machineId;
    } cases[] = {{"identity-missing", {}}, {"identity-garbage", "uninitialized\n"}, {"identity-blank", "  \n"}};
    for (const Case &c : cases) {
        ScopedSystemInfoSources sources(scratchSources(QString::fromLatin1(c.name), c.machineId, {}, {}));
        EXPECT_FALSE(SystemInfo::ioServiceSerialNumber().has_value()) << c.name;
        // The registration texts do not need a machine id.
        EXPECT_EQ(DeviceRegistrationInfo::current(QStringLiteral("U")).uuid, QStringLiteral("U"));
    }
}

TEST(DeviceIdentityTest, FallsBackToTheDBusMachineId)
{
    SystemInfoSources sources = scratchSources(QStringLiteral("identity-dbus"), {}, {}, {});
    // Fills only the second candidate path. writeFile() takes a directory and a name, so the
    // directory is cut out of the configured path.
    ferrow::test::writeFile(QFileInfo(sources.machineIdFiles.at(1)).absolutePath(), QStringLiteral("machine-id"),
                            MachineId);
    ScopedSystemInfoSources scoped(sources);
    EXPECT_EQ(SystemInfo::ioServiceSerialNumber(), SystemInfo::deviceUuid(MachineId.trimmed()));
}

// An identifier is first matched to a family and then looked up there; when either step finds
// nothing, it comes back unchanged.
TEST(DeviceIdentityTest, ModelDisplayTexts)
{
    const struct
    {
        const char *identifier;
        const char *text;
    } cases[] = {
        {"iMacPro1,1", "iMac Pro (27-inch, 2017, Retina 5K)"},
        {"MacBookPro14,2", "MacBook Pro (13-inch, 2017, Four Thunderbolt 3 ports)"},
        {"Macmini8,1", "Mac mini (2018)"},
        {"MacBookAir2,1", "MacBook Air (Mid 2009)"},
        {"MacPro6,1", "Mac Pro (Late 2013)"},
        {"MacBookAir8,1", "MacBook Air (13-inch, 2018)"},
        {"MacBook10,1", "MacBook (12-inch, 2017)"},
        {"iMac9,1", "iMac (24-inch, Early 2009)"},
        // A family without this entry, no family, and ordinary PC hardware: the raw identifier.
        {"MacBookPro16,1", "MacBookPro16,1"},
        {"Mac14,2", "Mac14,2"},
        {"ThinkPad X1 Carbon Gen 9", "ThinkPad X1 Carbon Gen 9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SystemInfo::modelDisplayText(QString::fromLatin1(c.identifier)), QString::fromLatin1(c.text)) << c.identifier;

    // Compares pointers: the family alone picks the table, so the unlisted iMacPro9,9 gets the
    // same one as iMacPro1,1. The next line makes sure iMacPro is not taken for iMac, which is a
    // prefix of it.
    EXPECT_EQ(SystemInfo::modelEntries(QStringLiteral("iMacPro1,1")), SystemInfo::modelEntries(QStringLiteral("iMacPro9,9")));
    EXPECT_NE(SystemInfo::modelEntries(QStringLiteral("iMacPro1,1")), SystemInfo::modelEntries(QStringLiteral("iMac18,3")));
    EXPECT_EQ(SystemInfo::modelEntries(QStringLiteral("Mac14,2")), nullptr);

    int entries = 0;
    for (const char *family : {"MacPro", "iMacPro", "iMac", "MacBookPro", "MacBookAir", "MacBook", "Macmini"})
        entries += int(SystemInfo::modelEntries(QString::fromLatin1(family))->size());
    // The total over the seven families. Adding or dropping a model means changing this number
    // too.
    EXPECT_EQ(entries, 75);
}

TEST(DeviceIdentityTest, OperatingSystemVersionHasThreeNumbers)
{
    const struct
    {
        const char *name;
        QByteArray osRelease;
        const char *osName;
        const char *version;
    } cases[] = {
        {"os-debian", DebianRelease, "Debian GNU/Linux", "12.0.0"},
        {"os-ubuntu", "NAME=Ubuntu\nVERSION_ID=\"22.04\"\n", "Ubuntu", "22.04.0"},
        {"os-fedora", "NAME='Fedora Linux'\nVERSION_ID=39.1.2.3\n", "Fedora Linux", "39.1.2"},
        // A rolling release names no version, and a missing file names nothing: the kernel's.
        {"os-rolling", "NAME=\"Arch Linux\"\nID=arch\n", "Arch Linux", "6.1.0"},
        {"os-none", {}, "Linux", "6.1.0"},
    };
    for (const auto &c : cases) {
        ScopedSystemInfoSources sources(scratchSources(QString::fromLatin1(c.name), {}, {}, c.osRelease));
        EXPECT_EQ(SystemInfo::osName(), QString::fromLatin1(c.osName)) << c.name;
        EXPECT_EQ(SystemInfo::osVersionString(), QString::fromLatin1(c.version)) << c.name;
    }
}

TEST(DeviceIdentityTest, RegistrationInfoDescribesMachineAndUser)
{
    ScopedSystemInfoSources sources(
        scratchSources(QStringLiteral("identity-registration"), MachineId, "MacBookPro14,2\n", DebianRelease));

    const DeviceRegistrationInfo info = DeviceRegistrationInfo::current(QStringLiteral("SERIAL"));
    // The test sets neither host nor user name, so both parts of this text come from the defaults
    // of scratchSources().
    EXPECT_EQ(info.deviceDescription, QStringLiteral("workstation, Hana Sato"));
    EXPECT_EQ(info.detail, QStringLiteral("MacBook Pro (13-inch, 2017, Four Thunderbolt 3 ports)"));
    EXPECT_EQ(info.os, QStringLiteral("Debian GNU/Linux"));
    EXPECT_EQ(info.version, QStringLiteral("12.0.0"));
    // The caller's UUID is passed through, although a usable machine id is present.
    EXPECT_EQ(info.uuid, QStringLiteral("SERIAL"));
}

TEST(DeviceIdentityTest, ModelFallsBackToTheVendorAndNeverComesOutEmpty)
{
    SystemInfoSources sources = scratchSources(QStringLiteral("identity-vendor"), {}, {}, {});
    ScopedSystemInfoSources none(sources);
    EXPECT_FALSE(SystemInfo::hardwareModelIdentifier().isEmpty());

    // Written after the sources were installed, so the second call has to read the files anew to
    // see the vendor.
    ferrow::test::writeFile(sources.dmiDirectory, QStringLiteral("sys_vendor"), "LENOVO\n");
    EXPECT_EQ(SystemInfo::hardwareModelIdentifier(), QStringLiteral("LENOVO"));
}

// The values differ from machine to machine, so only their form is checked: filled texts and a
// version of three numbers.
TEST(DeviceIdentityTest, SystemSourcesAnswerSomething)
{
    // The real machine: whatever it lacks, nothing fails and the texts are filled.
    SystemInfo::resetSources();
    const DeviceRegistrationInfo info = DeviceRegistrationInfo::current(QStringLiteral("U"));
    EXPECT_FALSE(info.os.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(info.version).hasMatch());
    EXPECT_FALSE(SystemInfo::userFullName().isEmpty());
}

} // namespace
