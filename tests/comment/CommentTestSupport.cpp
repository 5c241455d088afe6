/*
 * Connects the comment model to the local service and holds the steps the comment tests share:
 * pointing a model at a path, waiting until it rests, and reading back its rows and the last
 * request.
 */
#include "CommentTestSupport.h"

namespace ferrow::test {

void CommentFixture::SetUp()
{
    ItemActionsFixture::SetUp();
    m_commentServices.restClient = &m_client;
    m_commentServices.trackEvent = [this](const QString &event) { m_events.append(event); };
    m_commentServices.isFolder = [this](const QUrl &url) { return m_folders.contains(url.toLocalFile()); };
}

void CommentFixture::open(CommentWindowModel &model, const QString &servicePath)
{
    QString local = QStringLiteral("/Volumes") + servicePath;
    // "/Project-X/" is recorded as "/Volumes/Project-X", without the slash, which is the form
    // `isFolder` looks up; `servicePath` keeps its slash for the model.
    if (local.endsWith(QLatin1Char('/'))) {
        local.chop(1);
        m_folders.insert(local);
    }
    model.setUrl(QUrl::fromLocalFile(local));
    model.setRelativePath(servicePath);
    model.updateViews();
}

bool CommentFixture::idle(const CommentWindowModel &model)
{
    return waitUntil([&model] { return !model.isListLoading() && !model.isComposeSending(); });
}

QList<qint64> CommentFixture::identifiers(const CommentWindowModel &model)
{
    QList<qint64> ids;
    for (const MCSComment &comment : model.arrangedComments())
        ids.append(longLongValue(comment.identifier()));
    return ids;
}

QJsonObject CommentFixture::lastBody(const QString &method, const QString &path)
{
    const auto request = devService().log().last(method, path);
    return request ? request->json() : QJsonObject();
}

} // namespace ferrow::test
