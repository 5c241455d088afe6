#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Opens a URL with the handler the desktop has registered for its scheme.
//
// Stands in until the platform layer offers its URL opener; then this should use that.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};

// Hands the URL to "xdg-open" as a detached child; the URL is one argument, never shell text.
class XdgUrlOpener : public UrlOpener
{
public:
    explicit XdgUrlOpener(QString program = QStringLiteral("xdg-open"));
    bool openUrl(const QUrl &url) override;

private:
    QString m_program;
};
