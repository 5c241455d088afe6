// FerrowFileProviderAction <domain>: the provider domain's authentication screen. It ends with
// status 0 when closed by the window manager, and prints "cancelled" and ends with status 1 when
// the user cancelled the request.

#include "core/ActionViewController.h"
#include "ui/AuthenticationViewController.h"

#include "core/Log.h"
#include "core/LogDestinations.h"
#include "ui/ProgramIdentity.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The suite's icon, and the desktop entry whose StartupWMClass names the windows' class.
    ferrow::ProgramIdentity{QStringLiteral("FerrowFileProviderAction"), QStringLiteral("com.brindlecove.FerrowFileProviderAction"),
                            QStringLiteral("com.brindlecove.FerrowOSX"), QStringLiteral(":/program-icon")}
        .apply(app);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 1 || arguments.first().isEmpty()) {
        std::fputs("usage: FerrowFileProviderAction <domain>\n", stderr);
        return 2;
    }
    ferrow::log::startUpLogging(QStringLiteral("FerrowFileProviderAction"));

    bool cancelled = false;
    ferrow::action::ActionViewController model({arguments.first(), [&cancelled](const ferrow::Error &) { cancelled = true; }});
    model.prepareForError(ferrow::Error(QStringLiteral("NSFileProviderErrorDomain"), -1000));
    ferrow::action::AuthenticationViewController window(&model);
    window.show();
    const int status = app.exec();
    if (cancelled) {
        std::puts("cancelled");
        return 1;
    }
    return status;
}
