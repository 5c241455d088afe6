#include "browsing/recent-events/RecentEventMessageBuilder.h"

#include "support/localization/L10n.h"

#include "core/Log.h"

#include <QTextBoundaryFinder>

namespace ferrow {

namespace {

const QString OpenMark = QStringLiteral("<em>");
const QString CloseMark = QStringLiteral("</em>");

std::optional<QString> presentPath(const std::optional<MCSEventItem> &item)
{
    if (item && item->path() && !item->path()->isEmpty())
        return item->path();
    return std::nullopt;
}

// The three placeholders that a sentence can take, standing in for its arguments.
QString token(int index)
{
    return RecentEventMessageBuilder::argumentToken(index);
}

} // namespace

QString RecentEventMessageBuilder::argumentToken(int index)
{
    // Private-use characters: no localized text contains them, and the arguments are put in
    // only after the marks were read, so whatever the arguments hold is never taken for one.
    return QChar(0xE000) + QString::number(index) + QChar(0xE001);
}

RecentEventMessageBuilder::RecentEventMessageBuilder(MCSEvent event, bool textEmphasized)
    : m_event(std::move(event))
    , m_textEmphasized(textEmphasized)
{
}

QString RecentEventMessageBuilder::shortFileName(const QString &path)
{
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = components.isEmpty() ? path : components.last();
    constexpr int Limit = 20;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    int characters = 0;
    while (finder.toNextBoundary() != -1) {
        if (++characters == Limit) {
            const qsizetype end = finder.position();
            if (end < name.size())
                return name.left(end) + QStringLiteral("...");
            break;
        }
    }
    return name;
}

std::vector<RecentEventMessageBuilder::Segment> RecentEventMessageBuilder::segments(const QString &markedText,
                                                                                   const QStringList &arguments)
{
    std::vector<Segment> result;
    // One pass over the text, so that an argument is never searched for further tokens.
    const auto fill = [&arguments](const QString &text) {
        QString filled;
        qsizetype at = 0;
        while (at < text.size()) {
            const qsizetype start = text.indexOf(QChar(0xE000), at);
            const qsizetype end = start < 0 ? -1 : text.indexOf(QChar(0xE001), start);
            bool isNumber = false;
            const int index = end < 0 ? -1 : text.mid(start + 1, end - start - 1).toInt(&isNumber);
            if (start < 0 || end < 0) {
                filled += text.mid(at);
                break;
            }
            filled += text.mid(at, start - at);
            if (isNumber && index >= 0 && index < arguments.size())
                filled += arguments[index];
            at = end + 1;
        }
        return filled;
    };
    qsizetype position = 0;
    const qsizetype length = markedText.size();
    while (position < length) {
        qsizetype open = markedText.indexOf(OpenMark, position);
        if (open < 0)
            open = length;
        if (open > position)
            result.push_back(Segment{fill(markedText.mid(position, open - position)), false});
        position = open;
        if (markedText.mid(position, OpenMark.size()) == OpenMark)
            position += OpenMark.size();
        qsizetype close = markedText.indexOf(CloseMark, position);
        if (close < 0)
            close = length;
        if (close > position)
            result.push_back(Segment{fill(markedText.mid(position, close - position)), true});
        position = close;
        if (markedText.mid(position, CloseMark.size()) == CloseMark)
            position += CloseMark.size();
    }
    return result;
}

std::vector<RecentEventMessageBuilder::Segment> RecentEventMessageBuilder::message() const
{
    const Sentence parts = sentence();
    return segments(parts.markedText, parts.arguments);
}

QString RecentEventMessageBuilder::plainMessage() const
{
    QString text;
    for (const Segment &segment : message())
        text += segment.text;
    return text;
}

bool RecentEventMessageBuilder::isFile() const
{
    const auto &target = m_event.target();
    std::optional<MCSEventItem> item = target ? target->item() : std::nullopt;
    if (!item && target)
        item = target->toItem();
    return item && item->type() == QLatin1String("file");
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::sentence() const
{
    const std::optional<QString> name =
        m_event.account() && m_event.account()->user() ? m_event.account()->user()->name() : std::nullopt;
    const QString username = name.value_or(QString()) + L10n::commonMr();
    switch (m_event.action()) {
    case MCSEventAction::MCSEventActionCopy:
        return buildCopyMessage(username);
    case MCSEventAction::MCSEventActionCreate:
        return buildCreateMessage(username);
    case MCSEventAction::MCSEventActionModify:
        return buildModifyMessage(username);
    case MCSEventAction::MCSEventActionMove:
        return buildMoveMessage(username);
    case MCSEventAction::MCSEventActionRename:
        return buildRenameMessage(username);
    case MCSEventAction::MCSEventActionTrash:
        return buildTrashMessage(username);
    case MCSEventAction::MCSEventActionUpdateTags:
    case MCSEventAction::MCSEventActionUpdateMetadata:
    case MCSEventAction::MCSEventActionCreatePropertyValue:
    case MCSEventAction::MCSEventActionUpdatePropertyValue:
    case MCSEventAction::MCSEventActionDestroyPropertyValue:
        return buildMetadataMessage(username);
    default:
        return {L10n::eventUknown(), {}};
    }
}

namespace {

struct EventPaths
{
    std::optional<QString> item;
    std::optional<QString> toItem;
};

EventPaths pathsOf(const MCSEvent &event)
{
    if (!event.target())
        return {};
    return {presentPath(event.target()->item()), presentPath(event.target()->toItem())};
}

void logUnknownCase(const char *action, const MCSEvent &event)
{
    LOG_ERROR(QStringLiteral("unknown case of %1 action. event: ").arg(QLatin1String(action)) + event.logDescription());
}

} // namespace

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::uploadOrCreate(const QString &username,
                                                                              const QString &path) const
{
    const QString marked = isFile() ? L10n::eventUpload(token(0), token(1)) : L10n::eventCreate(token(0), token(1));
    return {marked, {username, shortFileName(path)}};
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildCreateMessage(const QString &username) const
{
    const EventPaths paths = pathsOf(m_event);
    if (paths.item)
        return uploadOrCreate(username, *paths.item);
    logUnknownCase("create", m_event);
    return {L10n::eventUknownCreate(), {}};
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildMoveMessage(const QString &username) const
{
    const EventPaths paths = pathsOf(m_event);
    if (paths.item && paths.toItem)
        return {L10n::eventMove(token(0), token(1), token(2)),
                {username, shortFileName(*paths.item), shortFileName(*paths.toItem)}};
    if (paths.item)
        return {L10n::eventDelete(token(0), token(1)), {username, shortFileName(*paths.item)}};
    if (paths.toItem)
        return uploadOrCreate(username, *paths.toItem);
    logUnknownCase("move", m_event);
    return {L10n::eventUknownMove(), {}};
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildCopyMessage(const QString &username) const
{
    const EventPaths paths = pathsOf(m_event);
    if (paths.item && paths.toItem)
        return {L10n::eventCopy(token(0), token(1), token(2)),
                {username, shortFileName(*paths.item), shortFileName(*paths.toItem)}};
    if (paths.item)
        return {L10n::eventCopy(token(0), token(1), token(2)),
                {username, shortFileName(*paths.item), L10n::eventNoPrivilegesFolder()}};
    if (paths.toItem)
        return uploadOrCreate(username, *paths.toItem);
    logUnknownCase("copy", m_event);
    return {L10n::eventUknownCopy(), {}};
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildTrashMessage(const QString &username) const
{
    const EventPaths paths = pathsOf(m_event);
    if (paths.item)
        return {L10n::eventTrash(token(0), token(1)), {username, shortFileName(*paths.item)}};
    logUnknownCase("trash", m_event);
    return {L10n::eventUknownTrash(), {}};
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildRenameMessage(const QString &username) const
{
    const EventPaths paths = pathsOf(m_event);
    if (paths.item && paths.toItem)
        return {L10n::eventRename(token(0), token(1), token(2)),
                {username, shortFileName(*paths.item), shortFileName(*paths.toItem)}};
    logUnknownCase("rename", m_event);
    return {L10n::eventUknownRename(), {}};
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildModifyMessage(const QString &username) const
{
    const EventPaths paths = pathsOf(m_event);
    if (paths.item)
        return {L10n::eventModify(token(0), token(1)), {username, shortFileName(*paths.item)}};
    logUnknownCase("modify", m_event);
    return {L10n::eventUknownModify(), {}};
}

RecentEventMessageBuilder::Sentence RecentEventMessageBuilder::buildMetadataMessage(const QString &username) const
{
    const EventPaths paths = pathsOf(m_event);
    if (paths.item)
        return {L10n::eventMetadata(token(0), token(1)), {username, shortFileName(*paths.item)}};
    logUnknownCase("metadata", m_event);
    return {L10n::eventUknownModify(), {}};
}

QString RecentEventMessageBuilder::tooltip() const
{
    const EventPaths paths = pathsOf(m_event);
    switch (m_event.action()) {
    case MCSEventAction::MCSEventActionCopy:
    case MCSEventAction::MCSEventActionMove:
        if (paths.item && paths.toItem)
            return L10n::eventTooltipFromTo(*paths.item, *paths.toItem);
        return paths.item.value_or(paths.toItem.value_or(QString()));
    case MCSEventAction::MCSEventActionRename:
        if (paths.item && paths.toItem)
            return L10n::eventTooltipFromTo(*paths.item, *paths.toItem);
        return {};
    case MCSEventAction::MCSEventActionCreate:
    case MCSEventAction::MCSEventActionModify:
    case MCSEventAction::MCSEventActionTrash:
    case MCSEventAction::MCSEventActionUpdateTags:
    case MCSEventAction::MCSEventActionUpdateMetadata:
    case MCSEventAction::MCSEventActionCreatePropertyValue:
    case MCSEventAction::MCSEventActionUpdatePropertyValue:
    case MCSEventAction::MCSEventActionDestroyPropertyValue:
        return paths.item.value_or(QString());
    default:
        return L10n::eventUknown();
    }
}

} // namespace ferrow
