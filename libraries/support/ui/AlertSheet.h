#pragma once

#include "ui/Alert.h"

namespace ferrow {

// Shows `alert` as a sheet on `window` from any thread: the sheet is made and shown later on
// the main thread and the call returns at once; `completionHandler`, when given, runs on the
// main thread with the pressed button's response.
inline void presentSheetOnMainQueue(const Alert &alert, QWidget *window, Alert::CompletionHandler completionHandler = {})
{
    alert.presentAlertSheetWithWindow(window, std::move(completionHandler));
}

} // namespace ferrow
