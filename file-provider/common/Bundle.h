#pragma once

#include <QString>

namespace ferrow::common {

// The identity of the provider's code as the system knows it: its bundle identifier names its
// log subsystem, its item decorations and its custom actions.
class Bundle
{
public:
    Bundle() = delete;
    static QString identifier(); // "com.brindlecove.ferrow.macos.fileprovider"
};

// The log of one class: every line names its category in brackets, after which the class's
// own text follows unchanged (marker characters included). The level is the call's:
//   LOG_DEBUG(m_logger(QStringLiteral("🧩 item(for: %1)").arg(identifier)));
class Logger
{
public:
    explicit Logger(QString category)
        : m_category(std::move(category))
    {
    }

    const QString &category() const { return m_category; }
    QString subsystem() const { return Bundle::identifier(); }
    QString operator()(const QString &text) const
    {
        return QLatin1Char('[') + m_category + QStringLiteral("] ") + text;
    }

private:
    QString m_category;
};

} // namespace ferrow::common
