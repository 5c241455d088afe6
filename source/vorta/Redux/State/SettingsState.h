#pragma once

#include <QtGlobal>

namespace ferrow {

// Transfer settings held in the store. Nothing dispatches their action yet.
struct SettingsState
{
    qint64 bandrate = 0;
};

} // namespace ferrow
