#pragma once

#include "sign-in/ui/SceneView.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ferrow {

class BusyIndicator;
class TwoStepVerificationViewController;
struct SignInTexts;

// The one-time token form's widgets: title, description, the token field, and the
// request-a-new-token, cancel and verify buttons with a progress indicator. Escape cancels.
class TwoStepVerificationView : public SceneView
{
    Q_OBJECT

public:
    // `tokenField` (taken over) is the program's own kind of field; a plain one when none. With a
    // code label the field stands in a labelled row, alone and centred without one.
    TwoStepVerificationView(TwoStepVerificationViewController *scene, const SignInTexts &texts,
                            QLineEdit *tokenField = nullptr, QWidget *parent = nullptr);

    QWidget *initialFocusWidget() const override;

    QLabel *headerLabel() const { return m_header; }
    QLabel *descriptionLabel() const { return m_description; }
    QLineEdit *onetimeTokenField() const { return m_token; }
    QPushButton *authenticateButton() const { return m_authenticate; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *publishOnetimeTokenButton() const { return m_publish; }
    BusyIndicator *progressIndicator() const { return m_progress; }

private:
    void refresh();

    QPointer<TwoStepVerificationViewController> m_scene;
    QLabel *m_header;
    QLabel *m_description;
    QLineEdit *m_token;
    QPushButton *m_publish;
    BusyIndicator *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_authenticate;
};

} // namespace ferrow
