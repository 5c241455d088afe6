// The folder-name sheet: its view controller's answers and the dialog over it, offscreen;
// saves $FERROW_BINARY_DIR/screenshots/folder-name-sheet.png.

#include "transfer/upload/suggest/SuggestFolderNameViewController.h"
#include "transfer/ui/SuggestFolderNameView.h"

#include "support/localization/L10n.h"

#include "TestSupport.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace ferrow;

namespace {

// Notes each answer together with the name the controller gives at that very moment. It never
// dismisses anything, so a test can send several answers through one sheet.
class RecordingChooser : public SuggestFolderNameViewControllerDelegate
{
public:
    std::optional<QString> suggestedName() const override { return suggestion; }
    void cancelButtonClick(SuggestFolderNameViewController *sender) override { answers.push_back({"cancel", sender->name()}); }
    void createButtonClick(SuggestFolderNameViewController *sender) override { answers.push_back({"create", sender->name()}); }

    std::optional<QString> suggestion;
    std::vector<std::pair<std::string, std::optional<QString>>> answers;
};

// What a key press of the user delivers to a widget.
void press(QWidget *widget, int key, const QString &text = QString())
{
    // sendEvent delivers before it returns, so the event can live on the stack and its effect is
    // there for the next line.
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &event);
}

// Qt's key codes for Latin letters are those of the capitals, while the text carries the real
// case: 'e' is sent as Qt::Key_E with the text "e". Digits and the space use their own character
// code.
void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        press(widget, c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c));
}

} // namespace

TEST(SuggestFolderNameTest, AnswersHandTheTypedNameOrNothingBack)
{
    struct Case
    {
        const char *name;
        std::optional<QString> suggestion;
        std::optional<QString> typed; // none: the field is left as it appeared
        std::function<void(SuggestFolderNameViewController &)> act;
        std::string answer;
        // Empty after a cancel, and also after a create without any text. A name that was typed is
        // expected back as it is, with the blanks around "  Holiday " kept.
        QString handedBack;
    };
    const std::vector<Case> cases{
        {"create with the suggestion", QStringLiteral("Photos (1)"), std::nullopt,
         [](auto &sheet) { sheet.create(); }, "create", QStringLiteral("Photos (1)")},
        {"return with a typed name", QStringLiteral("Photos (1)"), QStringLiteral("  Holiday "),
         [](auto &sheet) { sheet.nameFieldAction(); }, "create", QStringLiteral("  Holiday ")},
        {"create with an emptied field", QStringLiteral("Photos (1)"), QString(),
         [](auto &sheet) { sheet.create(); }, "create", QString()},
        {"cancel after typing", QStringLiteral("Photos (1)"), QStringLiteral("Other"),
         [](auto &sheet) { sheet.cancel(); }, "cancel", QString()},
        {"no suggestion", std::nullopt, std::nullopt, [](auto &sheet) { sheet.create(); }, "create", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingChooser chooser;
        chooser.suggestion = c.suggestion;
        SuggestFolderNameViewController sheet;
        sheet.setDelegate(&chooser);
        QStringList shown;
        // Connected before viewDidAppear(), which is what announces the suggestion; a later
        // connection would miss it.
        QObject::connect(&sheet, &SuggestFolderNameViewController::nameFieldTextChanged, [&](const QString &t) { shown << t; });
        EXPECT_FALSE(sheet.name());
        sheet.viewDidAppear();
        // The suggestion is announced exactly once, and without one there is no signal at all.
        EXPECT_EQ(shown, c.suggestion ? QStringList{*c.suggestion} : QStringList{});
        if (c.typed)
            sheet.setNameFieldText(*c.typed);
        c.act(sheet);
        ASSERT_EQ(chooser.answers.size(), 1u);
        EXPECT_EQ(chooser.answers[0].first, c.answer);
        // The optional must hold a value: an empty name is an answer, unlike the missing name
        // before the sheet appeared. A null and an empty QString compare equal here.
        EXPECT_EQ(chooser.answers[0].second, std::optional<QString>(c.handedBack));
    }
}

TEST(SuggestFolderNameTest, DialogShowsTheSuggestionAndForwardsItsControls)
{
    RecordingChooser chooser;
    chooser.suggestion = QStringLiteral("Quarterly reports (2)");
    SuggestFolderNameViewController sheet;
    sheet.setDelegate(&chooser);
    sheet.setParentID(QStringLiteral("4711"));
    sheet.setUrl(QUrl::fromLocalFile(QStringLiteral("/home/me/Quarterly reports")));
    // The view works on the controller by reference, so chooser and sheet are declared first and
    // outlive it.
    SuggestFolderNameView view(sheet);
    view.present(nullptr);
    ASSERT_TRUE(ferrow::test::waitUntil([&] { return view.nameField()->text() == *chooser.suggestion; }));
    EXPECT_EQ(view.createButton()->text(), L10n::suggestFolderNameButtonCreate());

    const QString folder = qEnvironmentVariable("FERROW_BINARY_DIR") + QStringLiteral("/screenshots");
    // save() creates no directories, so the folder has to exist beforehand.
    QDir().mkpath(folder);
    EXPECT_TRUE(view.grab().save(folder + QStringLiteral("/folder-name-sheet.png")));

    // Typing and Return: the typed name goes back, as with Create.
    view.nameField()->clear();
    // The field was cleared first, as these keys would otherwise add to the suggestion instead of
    // replacing it.
    type(view.nameField(), QStringLiteral("Reports 2026"));
    // A line edit passes Return on to its dialog, where a default button could react as well. The
    // count of four below also proves that this key gives one answer, not two.
    press(view.nameField(), Qt::Key_Return);
    view.createButton()->click();
    view.cancelButton()->click();
    press(&view, Qt::Key_Escape);
    // Four inputs, four answers: Return, Create, Cancel and Escape, in that order. Both creates
    // carry the typed name because the first leaves the sheet and its text in place; both cancels
    // hand back an empty name although the field still holds "Reports 2026".
    ASSERT_EQ(chooser.answers.size(), 4u);
    EXPECT_EQ(chooser.answers[0], std::make_pair(std::string("create"), std::optional<QString>(QStringLiteral("Reports 2026"))));
    EXPECT_EQ(chooser.answers[1], std::make_pair(std::string("create"), std::optional<QString>(QStringLiteral("Reports 2026"))));
    EXPECT_EQ(chooser.answers[2], std::make_pair(std::string("cancel"), std::optional<QString>(QString())));
    EXPECT_EQ(chooser.answers[3], std::make_pair(std::string("cancel"), std::optional<QString>(QString())));
    // The delegate dismisses; the sheet stays until then.
    EXPECT_TRUE(view.isVisible());
    view.dismiss();
    EXPECT_FALSE(view.isVisible());
}
