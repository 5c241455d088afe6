#pragma once

#include <QLineEdit>

class QKeyEvent;

namespace ferrow::authenticator {

// Text fields that answer the editing keys themselves, whatever shortcuts the program or the
// desktop define: Ctrl-X cut, Ctrl-C copy, Ctrl-V paste, Ctrl-Z undo, Ctrl-A select all and
// Ctrl-Shift-Z redo. Any other combination (Ctrl-Alt-V, say) takes the field's standard
// handling. SecureTextField shows its text as dots and, as password fields do, neither cuts nor
// copies it.
class BasicTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit BasicTextField(QWidget *parent = nullptr);

    // Runs the editing action of the key on the field; false for any other key.
    static bool performKeyEquivalent(QLineEdit *field, const QKeyEvent *event);
    // Whether the key is one of the editing keys.
    static bool isKeyEquivalent(const QKeyEvent *event);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

class SecureTextField : public BasicTextField
{
    Q_OBJECT

public:
    explicit SecureTextField(QWidget *parent = nullptr);
};

} // namespace ferrow::authenticator
