/*
 * Turns the JSON of a file or folder into an item and answers questions from the stored fields:
 * local paths, permissions, size text, and whether requested properties or tags are already there.
 * Path and search methods without a user argument look up the signed-in user and pass it to the
 * overload that does the work. Construction is recursive, since a folder's page of children is
 * read by MCSItemCollection, which builds further items; a per-thread counter bounds the depth.
 * localFullPath continues what localVolumePathForFullPath returns, so the two must agree on which
 * of them adds the volume's name.
 */
#include "model/MCSItem.h"

#include "model/JSONDictionary.h"
#include "model/MCSItemCollection.h"
#include "model/MCSLocalizedString.h"
#include "model/MCSObject.h"
#include "model/MCSUsersManager.h"

#include "core/Log.h"

#include <algorithm>
#include <cmath>

FERROW_LOG_TAG("MCSItem");

namespace {

// Nesting of item collections being read on this thread.
thread_local int collectionDepth = 0;

const QString VolumesRoot = QStringLiteral("/Volumes");

// An absent name counts as hidden, so callers may dereference the name once this has returned
// false. The path builders also rely on it to drop the root element "/".
bool isHiddenPathName(const std::optional<QString> &name)
{
    return !name || *name == QLatin1String("/") || name->startsWith(QLatin1Char('.'));
}

std::optional<MCSUser> signedInUser()
{
    return MCSUsersManager::sharedManager()->me();
}

} // namespace

MCSItem::MCSItem(const QJsonValue &dictionary)
{
    const JSONDictionary reader(dictionary);
    if (!reader.isPresent())
        return;
    m_identifier = reader.string("id");
    m_type = reader.string("type");
    m_home = reader.boolean("home");
    m_name = reader.string("name");
    m_size = reader.number("size");
    m_inShares = reader.boolean("in_shares");
    m_shared = reader.boolean("shared");
    m_streamable = reader.boolean("streamable");
    m_streamableAudio = reader.boolean("streamable_audio");
    m_pdfViewable = reader.boolean("pdf_viewable");
    m_modifiedAt = reader.date("modified_at");
    if (const auto parent = reader.dictionary("parent"))
        m_parent = MCSParentItem(*parent);
    if (const auto pathCollection = reader.dictionary("path_collection"))
        m_pathCollection = MCSObject::listFromArray<MCSPath>(JSONDictionary(*pathCollection).array("entries"));
    m_volumes = MCSObject::listFromArray<MCSVolume>(reader.array("volumes"));
    if (const auto comments = reader.dictionary("comments"); comments && !comments->isEmpty())
        m_comments = MCSObject::listFromArray<MCSComment>(JSONDictionary(*comments).array("entries"));
    m_tags = MCSObject::listFromArray<MCSItemTag>(reader.array("tags"));
    m_propertyTypes = MCSObject::listFromArray<MCSItemPropertyType>(reader.array("properties"));
    m_propertyValues = MCSObject::listFromArray<MCSItemPropertyValue>(reader.array("property_values"));
    if (const auto uploader = reader.dictionary("uploader"))
        m_uploader = MCSItemUploader(*uploader);
    if (const auto extra = reader.dictionary("extra"))
        m_extra = MCSItemExtra(*extra);

    // The page is read last because the two returns below leave the constructor: a field read
    // after them would be skipped for an item without a page or at the depth limit.
    const QJsonValue collection = reader.value("item_collection");
    if (collection.isUndefined() || collection.isNull())
        return;
    // The counter is 0 for an outermost item, so with a limit of 32 the pages at nesting levels 1
    // to 32 are read. An item inside the 32nd page keeps its own fields but gets no page.
    if (collectionDepth >= MaximumCollectionDepth) {
        TLOG_WARN(QStringLiteral("folder pages nested deeper than %1 levels are left out")
                     .arg(MaximumCollectionDepth));
        return;
    }
    // Raised only around create, because that call constructs the children, which come back to
    // this constructor. Lowering it afterwards lets sibling folders start from the same depth.
    ++collectionDepth;
    if (auto page = MCSItemCollection::create(collection))
        m_itemCollection = std::make_shared<const MCSItemCollection>(std::move(*page));
    --collectionDepth;
}

MCSItem MCSItem::withPdfConvertible(bool pdfConvertible) const
{
    MCSItem copy = *this;
    copy.m_pdfConvertible = pdfConvertible;
    return copy;
}

std::optional<QString> MCSItem::displayName() const
{
    if (m_name && m_name->startsWith(QLatin1Char('.')))
        return m_name->mid(1);
    return m_name;
}

bool MCSItem::isFolder() const
{
    return m_type == QStringLiteral("folder");
}

// One volume with relationship 1 is enough, wherever it stands in the list. The item's type is not
// looked at, and without volumes the answer is false.
bool MCSItem::isSharedFolder() const
{
    return std::any_of(m_volumes.begin(), m_volumes.end(), [](const MCSVolume &volume) {
        return volume.relationship() && volume.relationship()->toULongLong() == 1;
    });
}

// A result other than 0 proves that m_volumes is not empty. Other methods rely on this when they
// take front() or use a volume pointer without a further check.
qint64 MCSItem::volumeType() const
{
    return m_volumes.empty() ? 0 : longLongValue(m_volumes.front().volumeType());
}

std::optional<QString> MCSItem::localVolumePathForFullPath(bool fullPath) const
{
    return localVolumePathForFullPath(fullPath, signedInUser());
}

// The mount name depends on the owner: the user's own volume goes by its name without prefix,
// another's by its full name, and an item of volume type 0 by the user's cloud home. Without a
// user no volume counts as owned.
std::optional<QString> MCSItem::localVolumePathForFullPath(bool fullPath, const std::optional<MCSUser> &me) const
{
    if (m_pathCollection.empty())
        return std::nullopt;
    std::optional<QString> mountName;
    if (volumeType() != 0) {
        const MCSVolume &volume = m_volumes.front();
        const bool owned = me && volume.isOwnVolumeWithUserID(me->identifier());
        // localFullPath passes true and then appends the path elements, which in an own volume
        // name the volume themselves. Stopping at "/Volumes" keeps that name from appearing twice:
        // the elements "/", "Plan", "a.txt" give "/Volumes/Plan/a.txt".
        if (owned && fullPath)
            return VolumesRoot;
        mountName = owned ? volume.nameWithoutPrefixByNFD() : volume.nameByNFD();
    } else {
        mountName = me ? me->cloudHome() : std::nullopt;
    }
    // Without a mount name (nobody signed in, a volume without a name) there is no local path.
    if (!mountName || mountName->isEmpty())
        return std::nullopt;
    return VolumesRoot + QLatin1Char('/') + *mountName;
}

std::optional<QString> MCSItem::localVolumePath() const
{
    return localVolumePathForFullPath(false);
}

std::optional<QString> MCSItem::localVolumePath(const std::optional<MCSUser> &me) const
{
    return localVolumePathForFullPath(false, me);
}

std::optional<QString> MCSItem::localFullPath() const
{
    return localFullPath(signedInUser());
}

std::optional<QString> MCSItem::localFullPath(const std::optional<MCSUser> &me) const
{
    const auto volumePath = localVolumePathForFullPath(true, me);
    if (!volumePath)
        return std::nullopt;
    QString path = *volumePath + QLatin1Char('/');
    // A skipped element takes its separator with it. For a home item with the cloud home "Home"
    // and the elements "/", "Docs", "a.txt", the root adds nothing, then "Docs/" and "a.txt"
    // follow: "/Volumes/Home/Docs/a.txt".
    for (size_t i = 0; i < m_pathCollection.size(); ++i) {
        const auto &name = m_pathCollection[i].name();
        if (isHiddenPathName(name))
            continue;
        path += *name;
        if (i + 1 < m_pathCollection.size())
            path += QLatin1Char('/');
    }
    return path;
}

MCSVolume MCSItem::volumeForSearchResult() const
{
    return volumeForSearchResult(signedInUser());
}

MCSVolume MCSItem::volumeForSearchResult(const std::optional<MCSUser> &me) const
{
    if (volumeType() != 0)
        return m_volumes.front();
    // For volume type 0 a home volume is built from the user's cloud home and login; both are
    // absent when nobody is signed in.
    return MCSVolume::homeVolume(me ? me->cloudHome() : std::nullopt, me ? me->login() : std::nullopt);
}

std::optional<QString> MCSItem::parentFolderPath() const
{
    return parentFolderPath(signedInUser());
}

// The result is for reading, not for opening: it starts with the volume's name or the localized
// home-folder label instead of a mount point. A home file with the elements "/", "Docs", "a.txt"
// gives a slash, the label and "/Docs".
std::optional<QString> MCSItem::parentFolderPath(const std::optional<MCSUser> &me) const
{
    if (m_pathCollection.empty())
        return std::nullopt;
    const MCSVolume *volume = m_volumes.empty() ? nullptr : &m_volumes.front();
    const bool ownVolume = volume && me && volume->isOwnVolumeWithUserID(me->identifier());
    std::optional<QString> head;
    if (volumeType() != 0)
        head = volume->nameWithoutPrefix();
    else
        head = MCSLocalizedString::localizedStringWithKey(QStringLiteral("project.label.home_folder"));
    QString path = QStringLiteral("/") + head.value_or(QString());
    QStringList names;
    for (size_t position = 0; position < m_pathCollection.size(); ++position) {
        const MCSPath &element = m_pathCollection[position];
        if (isHiddenPathName(element.name()))
            continue;
        // The first visible element that is not a folder ends the walk, which keeps a file's own
        // name out of its parent path.
        if (element.type() != QStringLiteral("folder"))
            break;
        // In the user's own volume the second step repeats the volume itself.
        if (ownVolume && position == 1)
            continue;
        names.append(*element.name());
    }
    if (!names.isEmpty())
        path += QLatin1Char('/') + names.join(QLatin1Char('/'));
    return path;
}

MCSVolumePermissions MCSItem::permissions() const
{
    // The size test must stay first: indexing element 1 of a shorter vector is undefined.
    const bool inProject = m_pathCollection.size() >= 2 && m_pathCollection[1].isVolume();
    if (!inProject)
        return MCSVolumePermissions::myFolder();
    if (m_volumes.empty() || !m_volumes.front().myPermissions())
        return MCSVolumePermissions();
    return *m_volumes.front().myPermissions();
}

std::optional<QString> MCSItem::byteCountString() const
{
    // A size of 0 still gives text, "Zero KB" in the default style; only an absent size gives
    // none.
    if (isFolder() || !m_size)
        return std::nullopt;
    return byteCountFileStyle(m_size->toLongLong());
}

// An absent ID matches nothing, not even a value whose own property ID is absent. Among duplicates
// the first one wins.
std::optional<MCSItemPropertyValue> MCSItem::propertyValueWithPropertyID(const std::optional<MCSNumber> &propertyID) const
{
    for (const MCSItemPropertyValue &value : m_propertyValues) {
        if (value.propertyID() && propertyID && *value.propertyID() == *propertyID)
            return value;
    }
    return std::nullopt;
}

bool MCSItem::isEqualToPropertyValueRequestParameter(const MCSPropertyValueRequestParameter &request) const
{
    const QJsonValue requestedID = request.parameters().value(QStringLiteral("id"));
    const auto requested = MCSNumber::fromJson(requestedID);
    for (const MCSItemPropertyValue &value : m_propertyValues) {
        // A request with a numeric "id" looks for the value with that identifier; one without the
        // key looks for a value that has no identifier yet. An "id" that is present but does not
        // read as a number matches nothing. The first match alone decides the result.
        const bool matches = requested ? value.identifier() && *value.identifier() == *requested
                                       : !value.identifier() && requestedID.isUndefined();
        if (matches)
            return value.isEqualToPropertyValueRequestParameter(request);
    }
    return false;
}

bool MCSItem::isEqualToProperties(const std::vector<MCSPropertyValueRequestParameter> &requests) const
{
    // Only the requested values are checked: further values on the item do not matter, and an
    // empty list of requests gives true.
    return std::all_of(requests.begin(), requests.end(), [this](const MCSPropertyValueRequestParameter &request) {
        return isEqualToPropertyValueRequestParameter(request);
    });
}

bool MCSItem::isEqualToTagStrings(const QStringList &tagStrings) const
{
    // Compared as multisets: ["a", "a"] is not the same list as ["a", "b"], and a repeated
    // word is a change the user made.
    if (m_tags.size() != static_cast<size_t>(tagStrings.size()))
        return false;
    QStringList words;
    for (const MCSItemTag &tag : m_tags) {
        if (!tag.word())
            return false;
        words.append(*tag.word());
    }
    QStringList wanted = tagStrings;
    // Sorting both copies removes the order but keeps repeats: "b", "a", "a" and "a", "b", "a"
    // both become "a", "a", "b". The comparison is case-sensitive.
    words.sort();
    wanted.sort();
    return words == wanted;
}

bool operator==(const MCSItem &a, const MCSItem &b)
{
    // Absent on either side counts as unequal, so once the test below is passed the type is known
    // to be present and may be dereferenced.
    const auto bothEqual = [](const auto &x, const auto &y) { return x && y && *x == *y; };
    if (!bothEqual(a.m_identifier, b.m_identifier) || a.m_volumes.size() != b.m_volumes.size()
        || !bothEqual(a.m_modifiedAt, b.m_modifiedAt) || !bothEqual(a.m_name, b.m_name)
        || !bothEqual(a.m_type, b.m_type))
        return false;
    if (*a.m_type == QLatin1String("file"))
        return bothEqual(a.m_size, b.m_size);
    return true;
}

QString MCSItem::description() const
{
    using namespace MCSObject;
    QString result = descriptionHead("MCSItem", this);
    result += QStringLiteral("identifier=%1; type=%2; home=%3; name=%4; size=%5; inShares=%6; shared=%7; "
                             "streamable=%8; streamableAudio=%9; ")
                  .arg(text(m_identifier), text(m_type), text(m_home), text(m_name), text(m_size), text(m_inShares),
                       text(m_shared), text(m_streamable), text(m_streamableAudio));
    result += QStringLiteral("pdfViewable=%1; pdfConvertible=%2; modifiedAt=%3; ")
                  .arg(text(m_pdfViewable), text(m_pdfConvertible), text(m_modifiedAt));
    result += descriptionWithExtraObject(m_parent, QStringLiteral("parent"));
    result += descriptionWithArray(m_pathCollection, QStringLiteral("pathCollection"));
    result += descriptionWithArray(m_volumes, QStringLiteral("volumes"));
    result += descriptionWithArray(m_comments, QStringLiteral("comments"));
    result += descriptionWithArray(m_tags, QStringLiteral("tags"));
    result += descriptionWithArray(m_propertyTypes, QStringLiteral("propertyTypes"));
    result += descriptionWithArray(m_propertyValues, QStringLiteral("propertyValues"));
    result += descriptionWithExtraObject(m_uploader, QStringLiteral("uploader"));
    result += descriptionWithExtraObject(m_extra, QStringLiteral("extra"));
    if (m_itemCollection)
        result += QStringLiteral("\nitemCollection={\n  ") + m_itemCollection->description() + QStringLiteral("\n}");
    return result + QStringLiteral("}>");
}

QString byteCountFileStyle(qint64 bytes, ByteCountStyle style)
{
    if (bytes == 0 && style.allowsNonnumericFormatting)
        return QStringLiteral("Zero KB");
    const qint64 magnitude = bytes < 0 ? -(bytes + 1) + 1 : bytes;
    // Below 1000 the count is written in full. The singular needs a positive 1, so -1 gives "-1
    // bytes"; 0 arrives here only when the style forbids "Zero KB".
    if (magnitude < 1000)
        return magnitude == 1 && bytes > 0 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    struct Unit
    {
        const char *name;
        double size;
        int decimals;
    };
    static const Unit units[] = {
        {"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2}, {"EB", 1e18, 2},
    };
    const Unit *unit = &units[0];
    // The units must stay in ascending order, because the last one that fits wins: 2500000 reaches
    // KB and MB but not GB, so it is written in MB.
    for (const Unit &candidate : units) {
        if (static_cast<double>(magnitude) >= candidate.size)
            unit = &candidate;
    }
    QString number = QString::number(static_cast<double>(bytes) / unit->size, 'f', unit->decimals);
    // The test for a point protects whole numbers: KB has no decimals, and "120" must not lose its
    // zero. With a point, 2000000 goes from "2.0" through "2." to "2 MB", while 1500000 stays "1.5
    // MB".
    if (!style.zeroPadsFractionDigits && number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1StringView(unit->name);
}
