#pragma once

#include "core/Result.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>

// Kept apart from the large-file subsystem's own types of the same names: these are the
// shell's side of its interface.
namespace ferrow::largefile {

// What the delegate hands the large-file windows when a link or the file manager starts a
// transfer through the gateway: the signed-in user's gateway account, server and transport
// setting, and the item or folder the transfer is about.

struct VORTAUser
{
    QString username;
    QString password;
    qint64 bandrate = 0;
    qint64 bandwidth = 0;
};

struct VORTAServer
{
    int ipver = 0;
    QString addr;
    int port = 0;
    QString proto;
    int altPort = 0;
    QString altProto;
};

struct VORTATransportSettings
{
    bool forceTCP = false;
};

enum class VORTAActionType { download, upload };

struct VORTAPreparatoryContext
{
    VORTAActionType actionType = VORTAActionType::download;
    QString domain;
    // The file to fetch for a download, the destination folder for an upload ("": chosen later).
    QString sourceFileID;
    QString destinationFolderID;
    VORTAUser user;
    VORTAServer server;
    VORTATransportSettings settings;
};

// A "ferrow+vorta" link the gateway's bootstrap accepted.
struct VORTAURL
{
    QString itemKind;
    QString itemID;
    VORTAActionType action = VORTAActionType::download;
};

enum class VORTABootstrapError { vortaNotRunnning, invalidURLFormat, differentUser, resolvePath };

using VORTABootstrapResult = Result<VORTAURL, VORTABootstrapError>;

} // namespace ferrow::largefile
