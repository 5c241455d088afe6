/*
 * Installs the file managers' entries into scratch folders and checks that the selected paths
 * reach the program unharmed through each of them. The fixture puts a small shell script in the
 * place of both programs; it writes the arguments it gets to a record file, which the tests read
 * back. Helpers pull command lines out of the written key files and XML and expand them as Nemo,
 * Dolphin or Thunar would, so quoting is checked by running the result. The later tests repeat
 * install and uninstall over files of the user's own, checking that those survive, and the last
 * one checks the quoting functions by themselves.
 */
#include "finder/ActionFileInstaller.h"
#include "finder/FinderSyncMenu.h"

#include "TestSupport.h"

#include "core/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace ferrow::test {
namespace {

// The value of `key` in `group` of a key file, with the key file's escapes undone.
QString keyFileValue(const QString &path, const QString &group, const QString &key)
{
    // A file that cannot be opened, a missing group and a missing key all give an empty string,
    // which then fails the caller's comparison with the expected text.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString current;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // The group lasts until the next header: "[Nemo Action]" has 13 characters, and the 11
        // after the first bracket are its name.
        if (line.startsWith(QLatin1Char('[')))
            current = line.mid(1, line.size() - 2);
        else if (current == group && line.startsWith(key + QLatin1Char('='))) {
            // The match included the '=', so a translated "Name[ja]=" line is not taken for
            // "Name", and any later '=' stays part of the value.
            const QString raw = line.mid(key.size() + 1);
            QString value;
            for (qsizetype i = 0; i < raw.size(); ++i) {
                // A backslash takes the next character with it, so an escaped backslash cannot
                // start a second escape; a lone one at the end of the line is kept.
                if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                    const QChar next = raw[++i];
                    value += next == QLatin1Char('s') ? QChar(' ') : next == QLatin1Char('n') ? QChar('\n') : next;
                } else {
                    value += raw[i];
                }
            }
            return value;
        }
    }
    return {};
}

// An Exec command line as the file managers run it: split by the desktop-entry quoting rules,
// "%F" replaced by each path as an argument of its own, "%%" a percent sign.
QStringList expandExec(const QString &exec, const QStringList &paths)
{
    // For example, "/my apps/x" in double quotes followed by run 5 -- %F, with the paths p and q,
    // gives six arguments: /my apps/x, run, 5, --, p and q.
    QStringList arguments;
    QString word;
    // Kept apart from `word` because a word can be there and still be empty: a bare pair of quotes
    // must give one empty argument, not none.
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Tested before the quoted state, so a doubled percent sign becomes a single one inside
        // quotes as well as outside them.
        if (c == QLatin1Char('%') && i + 1 < exec.size() && exec[i + 1] == QLatin1Char('%')) {
            word += exec[++i];
            inWord = true;
        } else if (quoted) {
            // Inside quotes a backslash escapes only a double quote, a backtick, a dollar sign or
            // another backslash; before anything else it is an ordinary character.
            if (c == QLatin1Char('\\') && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1]))
                word += exec[++i];
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char(' ')) {
            if (inWord)
                arguments << word;
            word.clear();
            inWord = false;
        } else if (c == QLatin1Char('"')) {
            quoted = inWord = true;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // Paths go straight into the list and are never scanned again, so blanks, quotes or
            // "%F" in a name do no harm. The code is expected to stand between blanks; a code
            // other than F or f adds nothing.
            const QChar code = exec[++i];
            if (code == QLatin1Char('F'))
                arguments << paths;
            else if (code == QLatin1Char('f') && !paths.isEmpty())
                arguments << paths.first();
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it.
    if (inWord)
        arguments << word;
    return arguments;
}

// Each test gets its own program, provider, data, config and shown folders. What the entries start
// is always the recording script, so a test compares argument lists and needs no file manager.
class ActionFileInstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program's own path is hostile too: blanks, both quotes, '$', '%' and '\'.
        const QString folder = scratchDir(QStringLiteral("bin")) + QStringLiteral("/it's \"a\" $HOME 100% \\dir");
        ASSERT_TRUE(QDir().mkpath(folder));
        m_program = folder + QStringLiteral("/FerrowFinderSync");
        // The file provider's program beside it records its arguments the same way.
        m_provider = folder + QStringLiteral("/FerrowFileProvider");
        for (const QString &program : {m_program, m_provider}) {
            QFile script(program);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // Each argument is ended by a NUL, the one character an argument cannot hold, so names
            // with newlines stay whole. The redirection belongs to the loop, so the file is made
            // even when there are no arguments.
            script.write("#!/bin/sh\nfor a do printf '%s\\0' \"$a\"; done > \"$RECORD_FILE\"\n");
            // Closing writes the text out, and Linux refuses to execute a file that is still open
            // for writing.
            script.close();
            ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        m_dataHome = scratchDir(QStringLiteral("data"));
        m_record = scratchDir(QStringLiteral("record")) + QStringLiteral("/arguments");
        m_folder = scratchDir(QStringLiteral("shown folder"));
    }

    // Runs `program` with `arguments` in the shown folder; what the recording program got.
    QStringList run(const QString &program, const QStringList &arguments)
    {
        // Without this, a command that never reached the program would be judged by the record of
        // the run before it.
        QFile::remove(m_record);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("RECORD_FILE"), m_record);
        process.setProcessEnvironment(environment);
        // The Nautilus scripts are given bare names, which mean something only relative to the
        // folder they are started in.
        process.setWorkingDirectory(m_folder);
        process.start(program, arguments);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // nothing.
        EXPECT_TRUE(process.waitForFinished(scaledMs(10'000)));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The NUL after the last argument leaves an empty piece at the end: "a", NUL, "b", NUL
        // splits into "a", "b" and "". Dropping it also turns an empty record into an empty list.
        QStringList recorded = QString::fromUtf8(file.readAll()).split(QChar(0));
        recorded.removeLast();
        return recorded;
    }

    // The first word must come out as exactly one of the two program paths, which proves the
    // quoting of the hostile folder name; the rest are passed on as its arguments. An empty line
    // runs nothing and gives an empty list.
    QStringList runExec(const QString &exec, const QStringList &paths)
    {
        QStringList arguments = expandExec(exec, paths);
        if (arguments.isEmpty())
            return {};
        const QString program = arguments.takeFirst();
        EXPECT_TRUE(program == m_program || program == m_provider) << program.toStdString();
        return run(program, arguments);
    }

    // Lists what lies below the data folder only, hidden files included. Links are neither listed
    // nor followed, and the config folder is not looked at, so the Thunar file has to be checked
    // separately.
    QStringList regularFiles() const
    {
        QStringList files;
        QDirIterator it(m_dataHome, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (!QFileInfo(file).isSymLink())
                files << file;
        }
        return files;
    }

    // The elements of the Thunar action with `id` (an empty element as an empty text).
    static QHash<QString, QString> thunarAction(const QString &path, const QString &id)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QXmlStreamReader reader(&file);
        QHash<QString, QString> fields;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("action")) {
                // Fields gathered from an action with another id must not leak into this one.
                fields.clear();
            } else if (reader.isStartElement() && reader.name() != QLatin1String("actions")) {
                // Copied before reading on, since the reader's name is only a view that changes
                // with the next token.
                const QString name = reader.name().toString();
                // Reads up to and including the element's own end tag. An empty element such as
                // <directories/> is stored with an empty text, so callers test for it with
                // contains().
                fields.insert(name, reader.readElementText());
            } else if (reader.isEndElement() && reader.name() == QLatin1String("action")
                       && fields.value(QStringLiteral("unique-id")) == id) {
                // The id may stand anywhere within the action, so it can only be compared once the
                // action is complete.
                return fields;
            }
        }
        // Reached only when no action matched: a broken file fails the test here, while a sound
        // one without the id just gives an empty result.
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
        return {};
    }

    // A custom action's command as Thunar runs it: "%F" replaced by the paths, each quoted for
    // the shell as glib quotes, "%%" by '%', the whole given to "sh -c".
    QStringList runThunar(const QString &command, const QStringList &paths)
    {
        QString line;
        for (qsizetype i = 0; i < command.size(); ++i) {
            // An ordinary character, or a percent sign with nothing after it, is copied as it is.
            if (command[i] != QLatin1Char('%') || i + 1 == command.size()) {
                line += command[i];
                continue;
            }
            const QChar next = command[++i];
            if (next == QLatin1Char('%')) {
                line += next;
            } else if (next == QLatin1Char('F')) {
                // The path it's becomes 'it'\''s' here, and the shell turns it back into one
                // argument. This leans on shellQuoted(), which the quoting test at the end checks
                // against a fixed result.
                QStringList quoted;
                for (const QString &path : paths)
                    quoted << ActionFileInstaller::shellQuoted(path);
                line += quoted.join(QLatin1Char(' '));
            } else if (next == QLatin1Char('f') && !paths.isEmpty()) {
                line += ActionFileInstaller::shellQuoted(paths.first());
            }
        }
        return run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
    }

    QString m_program;
    QString m_provider;
    QString m_dataHome;
    QString m_configHome = scratchDir(QStringLiteral("config"));
    QString m_record;
    QString m_folder;
    // Each name can break a different step: a blank splits words, a leading dash looks like an
    // option, $(id) would run in a shell, a newline ends a line, and percent signs and backslashes
    // are special in entries. The files are never created; only their names are passed on.
    const QStringList m_names{QStringLiteral("a b.txt"), QStringLiteral("-rf"), QStringLiteral("it's \"quoted\" $(id).txt"),
                              QStringLiteral("new\nline"), QStringLiteral("100%% \\ %F"), QStringLiteral("r\u00E9sum\u00E9")};
};

TEST_F(ActionFileInstallerTest, EveryEntryPassesHostileNamesIntact)
{
    // install() returns an error if there is one, so no value means success; this holds for
    // uninstall() too.
    ActionFileInstaller installer(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("en")));
    ASSERT_FALSE(installer.install().has_value());
    QStringList written = regularFiles();
    written.sort();
    QStringList expected = installer.files();
    expected.sort();
    // Both lists are sorted because a folder is walked in no fixed order. Equality also shows that
    // nothing was written to the data folder that files() does not name.
    EXPECT_EQ(written, expected);

    QStringList absolute;
    for (const QString &name : m_names)
        absolute << m_folder + QLatin1Char('/') + name;

    for (const FinderSyncMenuItem &item : finderSyncMenuItems()) {
        // The command's number ties one menu item to its Nemo file name, its Dolphin group, its
        // Thunar id and the argument the program gets.
        const QString command = QString::number(static_cast<quint64>(item.command));
        SCOPED_TRACE(item.name.toStdString());
        // The "--" comes before the paths in every entry, so that a name is not read as an option.
        const QStringList expectedRun = QStringList{QStringLiteral("run"), command, QStringLiteral("--")} + absolute;

        // Nautilus: the names relative to the shown folder, and one absolute path.
        const QString script = installer.nautilusScriptsFolder() + QLatin1Char('/') + item.titleKey;
        EXPECT_TRUE(QFileInfo(script).isExecutable());
        // The script has to put the folder before each name: "-rf" must arrive as the shown
        // folder, a slash and "-rf".
        EXPECT_EQ(run(script, m_names), expectedRun);
        // A path that is absolute already must arrive unchanged, without the folder put before it
        // a second time.
        EXPECT_EQ(run(script, {absolute.first()}), (QStringList{QStringLiteral("run"), command, QStringLiteral("--"), absolute.first()}));

        // Nemo: the entry and its condition.
        const QString action = installer.nemoActionsFolder() + QStringLiteral("/ferrow-finder-sync-%1.nemo_action").arg(command);
        EXPECT_EQ(keyFileValue(action, QStringLiteral("Nemo Action"), QStringLiteral("Name")), item.titleKey);
        EXPECT_EQ(runExec(keyFileValue(action, QStringLiteral("Nemo Action"), QStringLiteral("Exec")), absolute), expectedRun);
        QString condition = keyFileValue(action, QStringLiteral("Nemo Action"), QStringLiteral("Conditions"));
        // The cuts below are by position, so the frame around the command line has to be certain
        // first.
        ASSERT_TRUE(condition.startsWith(QStringLiteral("exec ")) && condition.endsWith(QLatin1Char(';')));
        // Takes off the five characters of "exec " and the closing semicolon, leaving a line that
        // can be expanded like an Exec value.
        condition = condition.mid(5).chopped(1);
        EXPECT_EQ(runExec(condition, {}), (QStringList{QStringLiteral("menu"), QStringLiteral("--offers"), command}));

        // Dolphin.
        const QString group = QStringLiteral("Desktop Action ferrow") + command;
        EXPECT_EQ(keyFileValue(installer.dolphinServiceMenu(), group, QStringLiteral("Name")), item.titleKey);
        EXPECT_EQ(runExec(keyFileValue(installer.dolphinServiceMenu(), group, QStringLiteral("Exec")), absolute), expectedRun);

        // Thunar: its custom action, run as Thunar runs it.
        const auto thunar = thunarAction(installer.thunarActionsFile(), ActionFileInstaller::ThunarIdPrefix + command);
        ASSERT_TRUE(thunar.contains(QStringLiteral("command")));
        EXPECT_EQ(thunar.value(QStringLiteral("name")), item.titleKey);
        EXPECT_EQ(thunar.value(QStringLiteral("submenu")), QStringLiteral("Ferrow"));
        // These elements are empty and count by being there, so value() could not tell them from
        // missing ones.
        EXPECT_TRUE(thunar.contains(QStringLiteral("directories")) && thunar.contains(QStringLiteral("other-files")));
        EXPECT_EQ(runThunar(thunar.value(QStringLiteral("command")), absolute), expectedRun);
    }

    // The file provider's two web-address actions, for the first selected item, in each file
    // manager.
    for (const ActionFileInstaller::ProviderAction &providerAction : ActionFileInstaller::providerActions()) {
        SCOPED_TRACE(providerAction.verb.toStdString());
        // The whole selection is handed over in every case below, yet only its first path may
        // reach the provider; a second one would make the lists differ.
        const QStringList expectedRun{QStringLiteral("action"), providerAction.verb, QStringLiteral("--"), absolute.first()};
        const QString script = installer.nautilusScriptsFolder() + QLatin1Char('/') + providerAction.titleKey;
        EXPECT_EQ(run(script, m_names), expectedRun);
        const QString nemo = installer.nemoActionsFolder() + QStringLiteral("/ferrow-finder-sync-%1.nemo_action").arg(providerAction.verb);
        EXPECT_EQ(keyFileValue(nemo, QStringLiteral("Nemo Action"), QStringLiteral("Name")), providerAction.titleKey);
        EXPECT_EQ(runExec(keyFileValue(nemo, QStringLiteral("Nemo Action"), QStringLiteral("Exec")), absolute), expectedRun);
        const QString group = QStringLiteral("Desktop Action ferrow-") + providerAction.verb;
        EXPECT_EQ(runExec(keyFileValue(installer.dolphinServiceMenu(), group, QStringLiteral("Exec")), absolute), expectedRun);
        const auto thunar = thunarAction(installer.thunarActionsFile(), ActionFileInstaller::ThunarIdPrefix + providerAction.verb);
        EXPECT_EQ(thunar.value(QStringLiteral("name")), providerAction.titleKey);
        EXPECT_EQ(runThunar(thunar.value(QStringLiteral("command")), absolute), expectedRun);
    }
    // KDE wants a service menu in the user's own folders to be executable before it runs the
    // commands in it.
    EXPECT_TRUE(QFileInfo(installer.dolphinServiceMenu()).isExecutable());
}

TEST_F(ActionFileInstallerTest, UninstallRemovesEveryFileOfAnyLanguageAndNothingElse)
{
    ASSERT_FALSE(ActionFileInstaller(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("ja"))).install().has_value());
    ActionFileInstaller installer(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("en")));
    // Installing again in another language replaces the Japanese entries.
    ASSERT_FALSE(installer.install().has_value());
    // The title is the file name of a Nautilus script, so a change of language could leave scripts
    // behind under the old titles; equal counts show that it did not.
    EXPECT_EQ(regularFiles().size(), installer.files().size());

    ASSERT_FALSE(installer.uninstall().has_value());
    EXPECT_EQ(regularFiles(), QStringList());
    // With nothing left in it, the scripts folder itself goes too.
    EXPECT_FALSE(QFileInfo::exists(installer.nautilusScriptsFolder()));

    // A script of the user's own in the same folder, and a link there, stay.
    ASSERT_FALSE(installer.install().has_value());
    const QString own = installer.nautilusScriptsFolder() + QStringLiteral("/Mine");
    QFile file(own);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    // The name fits the pattern of our own Nemo files, so only its being a link can save it from
    // removal.
    const QString link = installer.nemoActionsFolder() + QStringLiteral("/ferrow-finder-sync-99.nemo_action");
    ASSERT_TRUE(QFile::link(installer.dolphinServiceMenu(), link));
    ASSERT_FALSE(installer.uninstall().has_value());
    // The helper skips links, so the user's script is the only file expected here.
    EXPECT_EQ(regularFiles(), QStringList{own});
    // The link's target has just been removed, and exists() would follow it and say no;
    // isSymLink() looks at the link itself.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(ActionFileInstallerTest, ThunarKeepsTheUsersOwnActionsAndLosesOnlyOurs)
{
    // Without a file of the user's, Thunar shows the system's actions: installing keeps them.
    const QString systemDir = scratchDir(QStringLiteral("xdg"));
    ASSERT_TRUE(QDir().mkpath(systemDir + QStringLiteral("/Thunar")));
    QFile system(systemDir + QStringLiteral("/Thunar/uca.xml"));
    ASSERT_TRUE(system.open(QIODevice::WriteOnly));
    system.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon>utilities-terminal</icon>\n"
                 "\t<name>Open Terminal Here</name>\n\t<unique-id>1-1</unique-id>\n"
                 "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
                 "\t<description>Example &amp; more</description>\n\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</actions>\n");
    system.close();
    const QByteArray savedDirs = qgetenv("XDG_CONFIG_DIRS");
    // Set before the installer is made, so that the search for the system's actions finds the file
    // above and not one of the machine running the test.
    qputenv("XDG_CONFIG_DIRS", systemDir.toUtf8());
    ActionFileInstaller installer(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("en")));
    ASSERT_FALSE(installer.install().has_value());
    qputenv("XDG_CONFIG_DIRS", savedDirs);

    const QString path = installer.thunarActionsFile();
    // The new file must not be readable by the group or by others.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const auto terminal = thunarAction(path, QStringLiteral("1-1"));
    // The text was written as &amp; and must still read as a single '&', so copying may neither
    // drop the escape nor apply it twice.
    EXPECT_EQ(terminal.value(QStringLiteral("description")), QStringLiteral("Example & more"));
    const auto first = QString::number(static_cast<quint64>(finderSyncMenuItems().front().command));
    EXPECT_FALSE(thunarAction(path, ActionFileInstaller::ThunarIdPrefix + first).isEmpty());

    // Installing again (another language) leaves one set of ours; the user's action stays.
    ASSERT_FALSE(ActionFileInstaller(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("ja"))).install().has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // The one added is the system's action. With 8 menu items and 2 provider actions the file
    // would hold 11; a second set of ours would make it 21. The closing bracket in the search text
    // keeps <actions> out of the count.
    EXPECT_EQ(text.count("<action>"), qsizetype(finderSyncMenuItems().size() + ActionFileInstaller::providerActions().size()) + 1);
    EXPECT_FALSE(thunarAction(path, QStringLiteral("1-1")).isEmpty());

    // Uninstalling takes ours only.
    ASSERT_FALSE(installer.uninstall().has_value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray left = file.readAll();
    file.close();
    EXPECT_EQ(left.count("<action>"), 1);
    EXPECT_FALSE(thunarAction(path, QStringLiteral("1-1")).isEmpty());
    // Searches the raw bytes, so a leftover fragment outside a complete action would be found too.
    EXPECT_FALSE(left.contains(ActionFileInstaller::ThunarIdPrefix.toUtf8()));

    // A file that cannot be read as actions is left alone.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<actions><action>");
    file.close();
    // Here a value is what is wanted: install() must report the unfinished file and, as checked
    // next, leave its bytes alone.
    EXPECT_TRUE(installer.install().has_value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("<actions><action>"));
}

// Installing at every start, in any language, must not change the user's file but for our
// actions: the same install leaves it byte for byte as it was, and uninstalling gives back the
// user's own file exactly, comments, quoting and blanks included.
TEST_F(ActionFileInstallerTest, ThunarFileStaysTheSameAcrossInstalls)
{
    // Single quotes in the declaration, a comment, a CDATA section and a blank line before the end
    // are all things that would be lost if the file were parsed and written out afresh.
    const QByteArray own = "<?xml version='1.0' encoding='UTF-8'?>\n<!-- mine -->\n<actions>\n<action>\n"
                           "\t<name>Mine &amp; yours</name>\n\t<unique-id>1-1</unique-id>\n"
                           "\t<command><![CDATA[echo %f]]></command>\n\t<directories/>\n</action>\n\n</actions>\n";
    ActionFileInstaller installer(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("en")));
    const QString path = installer.thunarActionsFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const auto contents = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The file is closed when the lambda returns, so the installer finds all the bytes on disk.
    const auto writeOwn = [&path](const QByteArray &bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(writeOwn(own));

    ASSERT_FALSE(installer.install().has_value());
    const QByteArray installed = contents();
    // Everything up to the end of the user's last action must come first and unchanged; only what
    // follows may differ once ours are added.
    ASSERT_TRUE(installed.startsWith(own.left(own.indexOf("\n\n</actions>"))));
    EXPECT_FALSE(thunarAction(path, QStringLiteral("1-1")).isEmpty());
    // The user's blank line before the closing tag must not end up in front of one of our actions.
    EXPECT_FALSE(installed.contains("\n\n<action>"));
    // Many rounds make slow drift visible, such as one more blank line at each install.
    for (int start = 0; start < 20; ++start)
        ASSERT_FALSE(installer.install().has_value());
    EXPECT_EQ(contents(), installed);

    // Another language replaces ours in place; back to the first gives the same bytes.
    ASSERT_FALSE(ActionFileInstaller(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("ja"))).install().has_value());
    // Proves that the other language really changed the file, so that the equality after switching
    // back means something.
    EXPECT_NE(contents(), installed);
    ASSERT_FALSE(installer.install().has_value());
    EXPECT_EQ(contents(), installed);

    ASSERT_FALSE(installer.uninstall().has_value());
    // Exact bytes again, including the blank line that our actions had to be fitted around.
    EXPECT_EQ(contents(), own);

    // A file of Thunar's own writing with no actions, and an empty list.
    for (const QByteArray &empty : {QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n"),
                                    QByteArray("<actions/>")}) {
        SCOPED_TRACE(empty.toStdString());
        ASSERT_TRUE(writeOwn(empty));
        ASSERT_FALSE(installer.install().has_value());
        const QByteArray once = contents();
        // <actions/> has no closing tag to insert before, so this shows that the list was opened
        // up to take our actions.
        EXPECT_FALSE(thunarAction(path, ActionFileInstaller::ThunarIdPrefix + QStringLiteral("copy-url")).isEmpty());
        ASSERT_FALSE(installer.install().has_value());
        EXPECT_EQ(contents(), once);
        ASSERT_FALSE(installer.uninstall().has_value());
        // For these two inputs the original bytes are not demanded, only that nothing of ours
        // remains and that the file is still well-formed XML.
        EXPECT_FALSE(contents().contains(ActionFileInstaller::ThunarIdPrefix.toUtf8()));
        QXmlStreamReader reader(contents());
        // atEnd() is also true once an error has occurred, so the loop ends on a broken file and
        // the check below reports it.
        while (!reader.atEnd())
            reader.readNext();
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    }
}

// A Thunar file we must not rewrite is left as it is, said in the log and the error, and the
// other file managers get their entries all the same; a link is not written through.
TEST_F(ActionFileInstallerTest, AThunarFileLeftAloneDoesNotStopTheOthers)
{
    ActionFileInstaller installer(m_program, m_dataHome, m_configHome, FinderSyncStrings(QStringLiteral("en")));
    const QString path = installer.thunarActionsFile();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QString elsewhere = scratchDir(QStringLiteral("elsewhere")) + QStringLiteral("/uca.xml");
    // A perfectly good empty list, so in the link case the link itself is the only ground for
    // refusing.
    const QByteArray theirs = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(theirs);
    }
    // Each case gives the file's contents and a piece of text the error must contain, so a refusal
    // for the wrong reason fails too. The byte 0xFF cannot occur in UTF-8, which is what the last
    // case relies on.
    const struct
    {
        const char *name;
        QByteArray contents; // empty: a link to `elsewhere`
        const char *reason;
    } cases[] = {
        {"a link", {}, "symbolic link"},
        {"unfinished", "<actions><action>", "left as they are"},
        {"another root", "<?xml version=\"1.0\"?>\n<menu>\n</menu>\n", "not <actions>"},
        {"not UTF-8", "<actions><!-- \xff --></actions>", "not UTF-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the previous case; where that was a link, only the link goes and its target
        // stays.
        QFile::remove(path);
        if (c.contents.isEmpty()) {
            ASSERT_TRUE(QFile::link(elsewhere, path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.contents);
        }
        ferrow::log::ScopedLogCapture capture;
        const auto error = installer.install();
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->localizedDescription().contains(QLatin1String(c.reason))) << error->localizedDescription().toStdString();
        // Log lines pass through a queue, so it has to be emptied before the capture is searched.
        ferrow::log::drainQueue();
        EXPECT_TRUE(capture.logger().contains(path)) << "no log line names the file";

        QStringList written = regularFiles();
        written.sort();
        QStringList expected = installer.files();
        expected.sort();
        // In spite of the error, every file that files() names for the other file managers must be
        // there.
        EXPECT_EQ(written, expected);

        const QFileInfo info(path);
        if (c.contents.isEmpty()) {
            EXPECT_TRUE(info.isSymLink());
            EXPECT_EQ(info.symLinkTarget(), elsewhere);
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), c.contents);
        }
        // Checked in every case, but it matters most for the link, where a plain write to the path
        // would have changed this file.
        QFile target(elsewhere);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_EQ(target.readAll(), theirs);

        // Uninstalling takes the others' entries away just the same.
        EXPECT_TRUE(installer.uninstall().has_value());
        EXPECT_EQ(regularFiles(), QStringList());
    }
}

TEST(ActionFileQuoting, ArgumentsOfAnExecLine)
{
    struct Case
    {
        QString argument;
        QString quoted;
    };
    // A plain path stays bare and a blank brings on quotes, within which the four special
    // characters get a backslash. A percent sign is doubled but needs no quotes, and an empty
    // argument becomes a pair of quotes, as it would vanish otherwise.
    const Case cases[] = {
        {"/usr/bin/FerrowFinderSync", "/usr/bin/FerrowFinderSync"},
        {"/opt/my apps/x", "\"/opt/my apps/x\""},
        {"/a\"b`c$d\\e", "\"/a\\\"b\\`c\\$d\\\\e\""},
        {"/100%", "/100%%"},
        {"", "\"\""},
    };
    for (const Case &test : cases)
        EXPECT_EQ(ActionFileInstaller::execQuoted(test.argument), test.quoted) << test.argument.toStdString();
    // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped
    // quote added and the text opened again.
    EXPECT_EQ(ActionFileInstaller::shellQuoted(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    // A program path that is not absolute must be refused with an error.
    EXPECT_TRUE(ActionFileInstaller(QStringLiteral("relative/FerrowFinderSync"), scratchDir(QStringLiteral("d")), scratchDir(QStringLiteral("c")))
                    .install()
                    .has_value());
    // This path is absolute, so the newline in it is what has to bring the error.
    EXPECT_TRUE(ActionFileInstaller(QStringLiteral("/a\nb"), scratchDir(QStringLiteral("d")), scratchDir(QStringLiteral("c"))).install().has_value());
}

} // namespace
} // namespace ferrow::test
