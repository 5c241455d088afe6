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

} // namespace ferrow
