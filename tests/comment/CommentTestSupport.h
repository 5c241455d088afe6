#pragma once

#include "ItemActionsTestSupport.h"

#include "comment/CommentServices.h"
#include "comment/CommentWindowModel.h"

#include <QSet>
#include <QString>

namespace ferrow::test {

// The local service signed in as demo (see ItemActionsFixture) with comment services of the
// test's own: the fixture's client, the recorded analytics events, and folders known by the
// test rather than the disk.
class CommentFixture : public ItemActionsFixture
{
protected:
    void SetUp() override;

    // The demo's sample file with a thread, colleagues' unread comments, a long message, an
    // emoji and markup-like text.
    static QString samplePath() { return QStringLiteral("/Project-X/Sample/Sample.tiff"); }
    // A file without comments.
    static QString quietPath() { return QStringLiteral("/Design Review/teaser.mp4"); }

    // Points `model` at the service path (a trailing "/" makes a folder) and starts its load.
    void open(CommentWindowModel &model, const QString &servicePath);
    // Waits until the model's requests have ended.
    static bool idle(const CommentWindowModel &model);
    // The identifiers of the arranged comments.
    static QList<qint64> identifiers(const CommentWindowModel &model);
    int requests(const QString &method, const QString &path) { return devService().log().count(method, path); }
    QJsonObject lastBody(const QString &method, const QString &path);

    CommentServices m_commentServices;
    QSet<QString> m_folders;
};

} // namespace ferrow::test
