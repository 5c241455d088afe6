#pragma once

#include <QString>

namespace ferrow {

// The token field of a two-step verification screen and the two buttons that follow it (sign in
// with the token, have the service send a new one), shared by the sign-in windows of FerrowOSX
// and FerrowAuthenticator. Characters are counted as the user sees them, not as code units.
class OnetimeTokenInput
{
public:
    // Length of a token in user-perceived characters.
    static constexpr int tokenLength = 6;

    const QString &text() const { return m_text; }
    bool isAuthenticateEnabled() const { return m_authenticateEnabled; }
    bool isPublishEnabled() const { return m_publishEnabled; }

    // An edit of the user: six characters enable the sign-in button; more are cut to the first
    // six (enabling it); the publish button is enabled exactly when the field is empty.
    void edit(const QString &text);
    // Emptied by the screen itself, not by an edit: the buttons stay as they are.
    void clear() { m_text.clear(); }
    // A request starts (both buttons off) or has ended (sign-in with any text, publish exactly
    // when sign-in is not).
    void setRequestRunning(bool running);

    // The number of user-perceived characters of a text, and its first `count` of them.
    static int characterCount(const QString &text);
    static QString leadingCharacters(const QString &text, int count);

private:
    QString m_text;
    bool m_authenticateEnabled = false;
    bool m_publishEnabled = true;
};

} // namespace ferrow
