#include "ui/Alert.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <memory>
#include <optional>

using ferrow::Alert;
using ferrow::AlertStyle;
using ferrow::test::waitUntil;

namespace {

QMessageBox *sheetOf(QWidget &window)
{
    const auto boxes = window.findChildren<QMessageBox *>();
    return boxes.isEmpty() ? nullptr : boxes.first();
}

} // namespace

TEST(Alert, StandardAlertHasTheMessageAndOneOkButton)
{
    const Alert alert = Alert::standardAlertMessage(QString(), AlertStyle::Critical);
    EXPECT_TRUE(alert.messageText.isEmpty());
    EXPECT_FALSE(alert.messageText.isNull());
    EXPECT_EQ(alert.buttonTitles, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(alert.alertStyle, AlertStyle::Critical);

    std::unique_ptr<QMessageBox> box(alert.makeMessageBox(nullptr));
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("OK"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
}

TEST(Alert, SheetRequestedFromWorkerShowsWindowModalOnMainThreadAsPlainText)
{
    QWidget window;
    window.resize(400, 300);
    window.show();

    const QString serverText = QStringLiteral("<b>Quota</b> exceeded <a href=\"https://x\">more</a>");
    std::optional<int> response;
    std::unique_ptr<QThread> worker(QThread::create([&window, serverText, &response]() {
        Alert::standardAlertMessage(serverText).presentAlertSheetWithWindow(&window, [&response](int r) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            response = r;
        });
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(ferrow::test::scaledMs(10000)));

    ASSERT_TRUE(waitUntil([&] { return sheetOf(window) && sheetOf(window)->isVisible(); }));
    QMessageBox *box = sheetOf(window);
    EXPECT_EQ(box->thread(), qApp->thread());
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), serverText);
    // The label that shows the message keeps the tags as text.
    bool shownAsText = false;
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (label->text() == serverText) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            shownAsText = true;
        }
    }
    EXPECT_TRUE(shownAsText);
    EXPECT_FALSE(response) << "the sheet does not block and has not answered yet";

    box->buttons().first()->click();
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));
    EXPECT_EQ(*response, ferrow::AlertFirstButtonReturn);
}

TEST(Alert, InformativeTextAndButtonsAnswerTheirResponse)
{
    QWidget window;
    window.show();
    Alert alert = Alert::standardAlertMessage(QStringLiteral("Delete?"), AlertStyle::Warning);
    alert.informativeText = QStringLiteral("<i>cannot</i> be undone");
    alert.buttonTitles = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    std::optional<int> response;
    alert.presentAlertSheetWithWindow(&window, [&response](int r) { response = r; });
    EXPECT_EQ(sheetOf(window), nullptr) << "shown later, on the main loop";
    ASSERT_TRUE(waitUntil([&] { return sheetOf(window) != nullptr; }));
    QMessageBox *box = sheetOf(window);
    for (QLabel *label : box->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    EXPECT_EQ(box->informativeText(), alert.informativeText);
    ASSERT_EQ(box->buttons().size(), 2);
    for (QAbstractButton *button : box->buttons())
        if (button->text() == QStringLiteral("Cancel"))
            button->click();
    ASSERT_TRUE(waitUntil([&] { return response.has_value(); }));
    EXPECT_EQ(*response, ferrow::AlertSecondButtonReturn);
}

TEST(Alert, NoWindowShowsNothingAndNeverCallsTheHandler)
{
    bool called = false;
    Alert::standardAlertMessage(QStringLiteral("x")).presentAlertSheetWithWindow(nullptr, [&](int) { called = true; });

    auto window = std::make_unique<QWidget>();
    Alert::standardAlertMessage(QStringLiteral("y")).presentAlertSheetWithWindow(window.get(), [&](int) { called = true; });
    window.reset(); // gone before the main loop gets to it
    ferrow::test::spinFor(std::chrono::milliseconds(50)); // a grace period: a handler that must not run has no sign
    EXPECT_FALSE(called);
    for (QWidget *widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMessageBox *>(widget), nullptr);
}
