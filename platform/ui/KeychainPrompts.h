#pragma once

namespace ferrow {

// A locked keyring's unlock dialog is another program's window, and the keychain call that shows
// it waits on the calling thread for the answer. While this program has a menu (any popup) open,
// the menu holds the pointer and the keyboard of the display: the dialog could take no click and
// no key, and the program, waiting, never closes the menu, so the whole desktop stands still.
// From this call on, a keychain call on the main thread while a popup is open does not ask: it
// answers as within Keychain::WithoutPrompt (the menu shows what it can without the keyring), and
// the next call made once the popup has closed may ask. Calls on other threads ask as before: the
// main thread stays free to close the menu.
// Call once, from the main thread, after the application object exists.
void keepKeychainPromptsAnswerable();

} // namespace ferrow
