#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

namespace ferrow {

// The URLs among a program's arguments (arguments()[0], the program, is skipped): links the
// desktop or another program opened it with. Options ("-x", "--x") and anything that is no
// absolute URL are left out; the texts are kept as given.
QStringList urlArguments(const QStringList &arguments);

// The texts as URLs, leaving out any that is no absolute URL.
QList<QUrl> toUrls(const QStringList &texts);

// A link as a log line may show it: links come from web pages and other programs, and their
// queries carry keys and tokens ("ferrow://host/path?auth=..."). The password is left out, each
// query value and the fragment read "<redacted>", and the names of the query's fields stay:
// "ferrow://host/path?auth=<redacted>&x=<redacted>#<redacted>".
QString loggableUrl(const QUrl &url);

} // namespace ferrow
