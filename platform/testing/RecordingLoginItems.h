#pragma once

#include "core/LoginItems.h"

#include <QMap>
#include <QStringList>

namespace ferrow::test {

// Keeps registrations in memory and records every call ("enable <id>", "disable <id>").
// With setRefusing(true) every registration fails, as a refusing system would.
class RecordingLoginItems : public LoginItems
{
public:
    bool enable(const QString &identifier, const QString & /*name*/, const QString &executable) override
    {
        m_calls.append(QStringLiteral("enable ") + identifier);
        if (m_refusing)
            return false;
        m_items.insert(identifier, executable);
        return true;
    }

    bool disable(const QString &identifier) override
    {
        m_calls.append(QStringLiteral("disable ") + identifier);
        if (m_refusing)
            return false;
        m_items.remove(identifier);
        return true;
    }

    bool isEnabled(const QString &identifier) const override { return m_items.contains(identifier); }

    QString executable(const QString &identifier) const { return m_items.value(identifier); }
    const QStringList &calls() const { return m_calls; }
    void setRefusing(bool refusing) { m_refusing = refusing; }

private:
    QMap<QString, QString> m_items;
    QStringList m_calls;
    bool m_refusing = false;
};

} // namespace ferrow::test
