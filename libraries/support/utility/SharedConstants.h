#pragma once

#include <QString>

// Names shared by several windows and services, each made once on first use.
namespace ferrow::SharedConstants {

#define FERROW_SHARED_CONSTANT(function, text)             \
    inline const QString &function()                       \
    {                                                      \
        static const QString value = QStringLiteral(text); \
        return value;                                      \
    }

FERROW_SHARED_CONSTANT(authenticateStoryboardName, "Authenticate") // the sign-in window and its screens
FERROW_SHARED_CONSTANT(preferencesStoryboardName, "Preferences")   // the preferences window and its tabs
FERROW_SHARED_CONSTANT(fileIconName, "file")                       // a file upload in the transfer list
FERROW_SHARED_CONSTANT(folderIconName, "folder")                   // a folder upload in the transfer list
FERROW_SHARED_CONSTANT(bundleVersionKey, "CFBundleVersion")        // build version in the program's information
// The service's identifier of the user's my folder.
FERROW_SHARED_CONSTANT(rootIdentifier, "0")
// The program's identifier of the user's my folder; sent to the service as rootIdentifier().
FERROW_SHARED_CONSTANT(myFolderIdentifier, "01")
// The node grouping the projects in the large-file destination chooser; never a destination.
FERROW_SHARED_CONSTANT(projectRootIdentifier, "02")

#undef FERROW_SHARED_CONSTANT

} // namespace ferrow::SharedConstants
