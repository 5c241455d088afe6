/*
 * Keeps the token text and the state of its two buttons in step, counting and cutting at grapheme
 * boundaries so that a character of several code units is never split.
 */
#include "OnetimeTokenInput.h"

#include <QTextBoundaryFinder>

namespace ferrow {

int OnetimeTokenInput::characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and each step passes one character: "abc" stops at 1, 2 and 3, then
    // gives -1, so the count is 3.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString OnetimeTokenInput::leadingCharacters(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

void OnetimeTokenInput::edit(const QString &text)
{
    m_text = text;
    const int length = characterCount(m_text);
    m_authenticateEnabled = length == tokenLength;
    if (length > tokenLength) {
        // "12345678" is cut to "123456", which is a full token.
        m_text = leadingCharacters(m_text, tokenLength);
        m_authenticateEnabled = true;
    }
    m_publishEnabled = m_text.isEmpty();
}

void OnetimeTokenInput::setRequestRunning(bool running)
{
    if (running) {
        m_authenticateEnabled = false;
        m_publishEnabled = false;
    } else {
        m_authenticateEnabled = !m_text.isEmpty();
        m_publishEnabled = !m_authenticateEnabled;
    }
}

} // namespace ferrow
