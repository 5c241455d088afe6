#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace ferrow {

class DesktopIconSettings;
class UserDefaults;

// At start: whether the desktop shows mounted network volumes (connected projects) as icons,
// and, when it does not, the offer to turn that on. Asked at every start until the desktop
// shows them or the user answers "never". A desktop without such a setting counts as showing
// them: nothing is asked. The file manager is left running; the desktop applies its setting
// itself.
class FinderPreferences
{
public:
    static const QString NeverChangesKey; // "MCSFinderSettingNeverChanges", standard defaults

    enum class Choice { change, cancel, neverChange };
    // The question in the user's language: change, cancel, never, in this order.
    struct Question
    {
        QString messageText;
        QString informativeText;
        QStringList buttonTitles;
    };
    static Question question();

    // Shows `question` and later hands the user's choice to `answer` (once).
    using Ask = std::function<void(const Question &question, std::function<void(Choice)> answer)>;

    // `settings` empty: the desktop's own; `defaults` null: the standard defaults.
    explicit FinderPreferences(Ask ask, std::shared_ptr<DesktopIconSettings> settings = nullptr,
                               UserDefaults *defaults = nullptr);

    void confirmShowMountedServersOnDesktop();

private:
    Ask m_ask;
    std::shared_ptr<DesktopIconSettings> m_settings;
    UserDefaults *m_defaults;
};

} // namespace ferrow
