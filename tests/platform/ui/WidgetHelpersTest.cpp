/*
 * Checks small interface helpers by what they produce: pixels of grabbed badge labels, widths of a
 * caret button, images made for files, cropped corners and converted values. The badge tests count
 * ink with darkPixels, and the first of them compares several grabs made by grabLabel under equal
 * conditions. The caret button test needs a running event loop, because the button applies its new
 * width later. The file icon test writes its own files to a scratch directory first.
 */
#include "ui/FileIcon.h"
#include "ui/MCSCaretButton.h"
#include "ui/MCSRoundRectLabel.h"
#include "ui/ValueTransformers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QUrl>

using namespace ferrow;

namespace {

// The fixed size means two grabs can differ only through text or alignment, and the common pixel
// format lets them be compared directly.
QImage grabLabel(const QString &text, Qt::Alignment alignment)
{
    MCSRoundRectLabel label(text);
    label.setAlignment(alignment);
    label.resize(160, 24);
    return label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels that are neither transparent nor the badge's grey fill: the text's ink.
int darkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    // QRect's bottom() and right() are inclusive, hence the <=. The valid() check lets an area
    // reach beyond the image without a bad pixel access.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.valid(x, y) && qGray(image.pixel(x, y)) < 60 && qAlpha(image.pixel(x, y)) > 200)
                ++count;
    return count;
}

} // namespace

TEST(MCSRoundRectLabel, BadgeGrabShowsItsTextInUpperCaseAtTheRightEdge)
{
    MCSRoundRectLabel probe(QStringLiteral("new"));
    probe.setAlignment(Qt::AlignRight);
    // Same size and alignment as grabLabel uses, so the rectangle measured on this label also
    // applies to the grabbed images.
    probe.resize(160, 24);
    const QRect badge = probe.badgeRect();
    ASSERT_FALSE(badge.isEmpty());
    // QRect::right() is left + width - 1, so on a label 160 wide the last column is 159.
    EXPECT_EQ(badge.right(), probe.width() - 1) << "the badge sits at the right edge";
    EXPECT_EQ(badge.top(), 1);

    const QImage lower = grabLabel(QStringLiteral("new"), Qt::AlignRight);
    const QImage upper = grabLabel(QStringLiteral("NEW"), Qt::AlignRight);
    EXPECT_EQ(lower, upper) << "the text is drawn in upper case";
    EXPECT_NE(lower, grabLabel(QStringLiteral("OLD"), Qt::AlignRight)) << "the grab shows the text";
    EXPECT_GT(darkPixels(lower, badge), 0) << "the text is inked inside the badge";
    // The width leaves out the column next to the badge: with a badge starting at 120, columns 0
    // to 118 are searched and 119 is not.
    EXPECT_EQ(darkPixels(lower, QRect(0, 0, badge.left() - 1, lower.height())), 0) << "nothing left of the badge";
    // A top-level grab has the window's background; the badge's fill differs from it.
    const QRgb background = lower.pixel(2, badge.center().y());
    EXPECT_EQ(QColor(background), probe.palette().color(QPalette::Window)) << "outside the badge stays clear";
    EXPECT_NE(lower.pixel(badge.left() + 2, badge.center().y()), background) << "the badge is filled";

    const QImage left = grabLabel(QStringLiteral("new"), Qt::AlignLeft);
    // Column 2 showed the window background with right alignment; now the same spot must be
    // covered by the badge.
    EXPECT_NE(left.pixel(2, badge.center().y()), background) << "a left-aligned badge starts at x = 0";
}

TEST(MCSRoundRectLabel, EmptyTextDrawsNoBadge)
{
    MCSRoundRectLabel label;
    label.resize(100, 24);
    EXPECT_TRUE(label.badgeRect().isEmpty());
    const QImage image = label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(darkPixels(image, image.rect()), 0);
    EXPECT_FALSE(label.needsFillRect());
    EXPECT_EQ(label.borderColor(), QColor::fromRgbF(0, 0, 0, 0.75));
    EXPECT_EQ(label.fillColor(), QColor::fromRgbF(0.5, 0.5, 0.5, 0.5));
}

TEST(MCSCaretButton, ResizeFitsTheTitleWithinTheParentLater)
{
    QWidget parent;
    parent.resize(1000, 100);
    auto *button = new MCSCaretButton(QStringLiteral("Project"), &parent);
    // The base class is named explicitly because the button's own resize() takes no arguments and
    // hides QPushButton's overload.
    button->QPushButton::resize(10, 30);
    const int wanted = button->fittingWidth();
    // Strictly inside both limits, so the value comes from the title and not from the cap of 1000
    // - 12 = 988.
    EXPECT_GT(wanted, 12);
    EXPECT_LT(wanted, 1000 - 12);
    button->resize();
    EXPECT_EQ(button->width(), 10) << "applied on the main loop's next turn";
    // Runs the event loop until the postponed width arrives; only the width changes, as the height
    // check after it shows.
    ASSERT_TRUE(test::waitUntil([&] { return button->width() == wanted; }));
    EXPECT_EQ(button->height(), 30);

    parent.resize(50, 100);
    // The title needs more than 38 pixels here, so the cap decides: 50 - 12 = 38.
    EXPECT_EQ(button->fittingWidth(), 38) << "never wider than the parent minus 12";
    MCSCaretButton orphan(QStringLiteral("Project"));
    // Without a parent there is no width to fit into, and the result is 0.
    EXPECT_EQ(orphan.fittingWidth(), 0);
}

TEST(FileIcon, ImagesGetThumbnailsAndOtherFilesTheWorkspaceIcon)
{
    const QString dir = test::scratchDir(QStringLiteral("file-icons"));
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString imagePath = dir + QStringLiteral("/red.png");
    ASSERT_TRUE(red.save(imagePath));
    const QImage thumbnail = FileIcon::fileIconImageForURL(QUrl::fromLocalFile(imagePath));
    EXPECT_EQ(thumbnail.size(), QSize(100, 100));
    EXPECT_EQ(thumbnail.pixelColor(50, 50), QColor(Qt::red));
    // A 40 by 20 image as wide as the canvas is only 50 high, so row 5 lies above it and stays
    // transparent while the centre is red.
    EXPECT_EQ(qAlpha(thumbnail.pixel(50, 5)), 0) << "the thumbnail keeps its aspect on the canvas";

    const QString textPath = dir + QStringLiteral("/notes.txt");
    QFile text(textPath);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("hello");
    // Closing flushes the buffered text to disk before the icon code looks at the file.
    text.close();
    const QImage icon = FileIcon::fileIconImageForURL(QUrl::fromLocalFile(textPath), QSize(32, 32));
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(FileIcon::workspaceFileIconForURL(QUrl::fromLocalFile(textPath)).isNull());
}

TEST(MCSImageProcessing, RoundedCropKeepsSizeAndClearsCorners)
{
    QImage source(64, 64, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::blue);
    // Radius 0 must change no pixel. Both sides are converted to one format below, so the test
    // does not depend on the format the crop returns.
    const QImage same = MCSImageProcessing::imageByCroppingImage(source, 0);
    EXPECT_EQ(same.size(), source.size());
    EXPECT_EQ(same.convertToFormat(QImage::Format_ARGB32), source.convertToFormat(QImage::Format_ARGB32));

    const QImage rounded = MCSImageProcessing::imageByCroppingImage(source, 16);
    EXPECT_EQ(rounded.size(), source.size());
    // With radius 16 the corner arc is centred near (16, 16), about 22 pixels from (0, 0), so that
    // pixel falls outside the shape.
    EXPECT_EQ(qAlpha(rounded.pixel(0, 0)), 0);
    EXPECT_EQ(rounded.pixelColor(32, 32), QColor(Qt::blue));
}

TEST(ValueTransformers, Table)
{
    EXPECT_EQ(MCSBoolValueTransformer::transformedValue(QVariant(QString(""))), QVariant(true));
    EXPECT_EQ(MCSBoolValueTransformer::transformedValue(QVariant()), QVariant(false));
    EXPECT_EQ(MCSNumberValueTransformer::transformedValue(QVariant(42)), QVariant(QStringLiteral("42")));
    EXPECT_EQ(MCSNumberValueTransformer::transformedValue(QVariant(0.5)), QVariant(QStringLiteral("0.5")));
    EXPECT_FALSE(MCSNumberValueTransformer::transformedValue(QVariant()).isValid());
    EXPECT_FALSE(MCSLastUpdateCheckDateValueTransformer::transformedValue(QVariant()).isValid());
    // The text depends on the current time, so the test asks only that there is some.
    EXPECT_FALSE(MCSLastUpdateCheckDateValueTransformer::transformedValue(QVariant(QDateTime::currentDateTime()))
                     .toString()
                     .isEmpty());
    EXPECT_FALSE(MCSFileIconValueTransformer::transformedValue(QVariant()).isValid());
    EXPECT_FALSE(MCSImageNamedValueTransformer::transformedValue(QVariant()).isValid());
    // Checks only the mask flag, which marks an icon the platform may recolour, and says nothing
    // about the picture itself.
    EXPECT_TRUE(MCSTemplateImageNamedValueTransformer::transformedValue(QVariant(QStringLiteral("x")))
                    .value<QIcon>()
                    .isMask());
}
