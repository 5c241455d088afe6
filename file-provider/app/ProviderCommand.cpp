/*
 * Turns the command line into a ProviderCommand, or into a usage error that carries the text to
 * show. parse() first separates options from positional arguments, then reads the positionals by
 * command: serve and start stand alone, action takes a path and derives the domain from it, and
 * the others name a domain first. Nothing is carried out here, and neither the domain nor the ids
 * are checked for existence.
 */
#include "ProviderCommand.h"

#include "extension/Extension.h"

#include "core/Paths.h"

#include <QDir>
#include <QMap>

namespace ferrow::provider {

namespace {

Error usageError(const QString &text)
{
    return Error(QStringLiteral("FerrowFileProvider.usage"), 2, {{Error::LocalizedDescriptionKey, text}});
}

} // namespace

// Also the error text for an unknown command or a wrong number of arguments, so a new command
// needs its line here as well as its entry in parse().
QString ProviderCommand::usage()
{
    return QStringLiteral(
        "usage: FerrowFileProvider [--debug] <command> <domain> ...\n"
        "  register <domain>                      record the signed-in user and add the domain\n"
        "  unregister <domain>                    remove the domain\n"
        "  ls <domain> [<id> | /<path>] [--page-size <n>]\n"
        "                                         list the root, or a folder\n"
        "  item <domain> <id>                     show one item\n"
        "  anchor <domain>                        print the current sync anchor\n"
        "  changes <domain> [--since <anchor>]    print the changes since an anchor\n"
        "  watch <domain> [--interval <seconds>]  print changes as they happen\n"
        "  get <domain> <id> [<local path>]       download a file (into the current folder)\n"
        "  put <domain> <local file> <folder id>  upload a file into a folder (a new version\n"
        "                                         when one of its name is there)\n"
        "  mkdir <domain> <folder id> <name>      make a folder\n"
        "  mv <domain> <id> <folder id> [<name>]  move an item, and rename it\n"
        "  rm <domain> <id>                       move an item into the trash\n"
        "  serve                                  offer the provider's service on the session bus\n"
        "                                         and mount the domains it serves\n"
        "  start                                  have the session bus start that service when a\n"
        "                                         domain is registered (what the session does at login)\n"
        "  mount <domain>                         show the domain at ~/Ferrow/<domain> until\n"
        "                                         Ctrl-C or a sign-out, then unmount it (handed to\n"
        "                                         the service when it runs)\n"
        "  action copy-url|copy-and-open-url [--] <path below ~/Ferrow/<domain>>\n"
        "                                         copy (and open) the item's web address\n"
        "Folder ids: 01 is your own folder. Ctrl-C cancels a transfer.\n");
}

// parse() spells out the same folder for the action command, so a change of name must be made in
// both places.
QString ProviderCommand::mountRoot()
{
    return Paths::homeDirectory() + QStringLiteral("/Ferrow");
}

QString ProviderCommand::domainFolder(const QString &domain)
{
    return mountRoot() + QLatin1Char('/') + domain;
}

// Options may stand before, between or after the positional arguments, and a repeated option keeps
// its last value. They are not matched to the command: "ls d --interval 5" is accepted and the
// interval stored.
fileprovider::Result<ProviderCommand> ProviderCommand::parse(const QStringList &arguments)
{
    // serve, start and action are absent because they are handled before this lookup and do not
    // take a domain as their second argument.
    static const QMap<QString, Kind> kinds{
        {QStringLiteral("register"), Kind::Register}, {QStringLiteral("unregister"), Kind::Unregister},
        {QStringLiteral("ls"), Kind::List},           {QStringLiteral("item"), Kind::Item},
        {QStringLiteral("anchor"), Kind::Anchor},     {QStringLiteral("changes"), Kind::Changes},
        {QStringLiteral("watch"), Kind::Watch},       {QStringLiteral("get"), Kind::Get},
        {QStringLiteral("put"), Kind::Put},           {QStringLiteral("mkdir"), Kind::Mkdir},
        {QStringLiteral("mv"), Kind::Move},           {QStringLiteral("rm"), Kind::Remove},
        {QStringLiteral("mount"), Kind::Mount}};
    // The operands each transfer command takes, at least and at most.
    static const QMap<Kind, std::pair<int, int>> operandCounts{
        {Kind::Get, {1, 2}}, {Kind::Put, {2, 2}}, {Kind::Mkdir, {2, 2}}, {Kind::Move, {2, 3}}, {Kind::Remove, {1, 1}}};

    ProviderCommand command;
    QStringList positional;
    bool operandsOnly = false; // after "--": a path such as "-x" or "--debug" is a path
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (operandsOnly) {
            positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            operandsOnly = true;
            continue;
        }
        // The option's value: the next argument.
        const auto value = [&]() -> std::optional<QString> {
            // Moves i past the value, so the loop does not see it again. Whatever follows is
            // taken, even another option: "--since --debug" makes "--debug" the anchor and leaves
            // debugging unchanged.
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments.at(++i);
        };
        if (argument == QLatin1String("--debug")) {
            command.debug = true;
        } else if (argument == QLatin1String("--page-size")) {
            bool ok = false;
            const auto text = value();
            // A missing value leaves ok false, so it gives the same error as text that is not a
            // number. The range is not limited here: 0 and negative numbers pass.
            const int size = text ? text->toInt(&ok) : 0;
            if (!ok)
                return usageError(QStringLiteral("--page-size takes a number"));
            command.pageSize = size;
        } else if (argument == QLatin1String("--since")) {
            command.since = value();
            if (!command.since)
                return usageError(QStringLiteral("--since takes an anchor"));
        } else if (argument == QLatin1String("--interval")) {
            bool ok = false;
            const auto text = value();
            const int seconds = text ? text->toInt(&ok) : 0;
            if (!ok || seconds < 1)
                return usageError(QStringLiteral("--interval takes a number of seconds, at least 1"));
            command.intervalSeconds = seconds;
        } else if (argument.startsWith(QLatin1String("--"))) {
            // Only a double dash marks an option; "-x" falls through and counts as a positional
            // argument.
            return usageError(QStringLiteral("unknown option %1").arg(argument));
        } else {
            positional.append(argument);
        }
    }
    // value(0) is an empty string when there are no positionals, so an empty command line passes
    // both special cases and ends in the usage error below.
    if (positional.value(0) == QLatin1String("serve") || positional.value(0) == QLatin1String("start")) {
        if (positional.size() != 1)
            return usageError(usage());
        command.kind = positional.value(0) == QLatin1String("serve") ? Kind::Serve : Kind::Start;
        return command;
    }
    if (positional.value(0) == QLatin1String("action")) {
        static const QMap<QString, QString> actions{{QStringLiteral("copy-url"), Extension::CopyURLAction},
                                                    {QStringLiteral("copy-and-open-url"), Extension::CopyAndOpenURLAction}};
        // The three are "action", the action's name and the path.
        if (positional.size() != 3 || !actions.contains(positional.at(1)))
            return usageError(usage());
        command.kind = Kind::Action;
        command.action = actions.value(positional.at(1));
        // <home>/Ferrow/<domain>/<path inside the domain>
        const QString root = QDir::cleanPath(Paths::homeDirectory() + QStringLiteral("/Ferrow"));
        // A relative path is taken from the current folder, and cleanPath resolves ".." before the
        // check below. With home /home/u and current folder /home/u/Ferrow/d, "a/../b.txt" becomes
        // /home/u/Ferrow/d/b.txt.
        const QString path = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(positional.at(2)));
        // The slash in the comparison keeps out a sibling such as /home/u/Ferrow2/x, and also the
        // root itself, which names no domain.
        if (!path.startsWith(root + QLatin1Char('/')))
            return usageError(QStringLiteral("%1 does not lie below %2").arg(positional.at(2), root));
        // For /home/u/Ferrow/d/b.txt this leaves "d/b.txt", which splits into the domain "d" and
        // the target "/b.txt". The domain's own folder gives the target "/".
        const QString inside = path.mid(root.size() + 1);
        command.domain = inside.section(QLatin1Char('/'), 0, 0);
        command.target = QLatin1Char('/') + inside.section(QLatin1Char('/'), 1);
        return command;
    }
    if (positional.size() < 2 || !kinds.contains(positional.first()))
        return usageError(usage());
    // The two takeFirst() calls remove the command and the domain, so the counts below concern
    // only what follows them.
    command.kind = kinds.value(positional.takeFirst());
    command.domain = positional.takeFirst();
    if (operandCounts.contains(command.kind)) {
        const auto [least, most] = operandCounts.value(command.kind);
        // "mv d 7 01 new.txt" leaves three operands, within 2 to 3; "mv d 7" leaves one and is
        // refused.
        if (positional.size() < least || positional.size() > most)
            return usageError(usage());
        command.operands = positional;
        return command;
    }
    // ls may name a folder and item must name its id; the remaining commands, such as anchor or
    // mount, take nothing after the domain.
    const int allowed = command.kind == Kind::List || command.kind == Kind::Item ? 1 : 0;
    if (positional.size() > allowed || (command.kind == Kind::Item && positional.isEmpty()))
        return usageError(usage());
    // Without an argument ls leaves the target as constructed, which stands for the root.
    if (!positional.isEmpty())
        command.target = positional.first();
    return command;
}

} // namespace ferrow::provider
