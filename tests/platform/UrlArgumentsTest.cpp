#include "core/UrlArguments.h"

#include <gtest/gtest.h>

using namespace ferrow;

// Links reach the log with their password left out and every query value and fragment
// redacted: a query can carry a key or a token ("?auth=..."); the fields' names stay.
TEST(LoggableUrl, QueryValuesFragmentsAndPasswordsAreRedacted)
{
    const struct
    {
        const char *link;
        const char *logged;
    } cases[] = {
        {"ferrow://host/demo/P?auth=SECRET", "ferrow://host/demo/P?auth=<redacted>"},
        {"ferrow://host/demo/P?a=1&auth=SECRET&empty=", "ferrow://host/demo/P?a=<redacted>&auth=<redacted>&empty=<redacted>"},
        {"ferrow://host/P?auth=SE%26CR%3DET;x=SECRET", "ferrow://host/P?auth=<redacted>"},
        {"ferrow://host/P?SECRET&&k=v", "ferrow://host/P?<redacted>&&k=<redacted>"},
        {"ferrow://host/P#SECRET", "ferrow://host/P#<redacted>"},
        {"ferrow://user:SECRET@host/P?auth=SECRET#SECRET", "ferrow://user@host/P?auth=<redacted>#<redacted>"},
        {"ferrow+vorta://demo@host/item/1?action=SECRET", "ferrow+vorta://demo@host/item/1?action=<redacted>"},
        {"ferrow://host/demo/My%20Folder", "ferrow://host/demo/My Folder"},
        {"ferrow://host/P?", "ferrow://host/P?"},
    };
    for (const auto &c : cases) {
        const QString logged = loggableUrl(QUrl(QString::fromUtf8(c.link)));
        EXPECT_EQ(logged, QString::fromUtf8(c.logged)) << c.link;
        EXPECT_FALSE(logged.contains(QStringLiteral("SECRET"))) << c.link;
    }
}
