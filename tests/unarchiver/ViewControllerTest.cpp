// The extractor's window and application object, offscreen: outcomes close the window or show
// their sheet, Cancel and closing remove the partial destination, and busy windows are never
// shared.

#include "AppDelegate.h"
#include "TarBuilder.h"
#include "TarError.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "ViewController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using ferrow::test::scratchDir;
using ferrow::test::waitUntil;

namespace {

// Sizes both the FIFO writes and the header: the file "big" is announced with 2 * 4 MiB = 8388608
// bytes, so after one Chunk the extractor still waits for the other half. The total is a multiple
// of 512, so the body needs no tar padding.
constexpr int Chunk = 4 * 1024 * 1024;

// The QPointer turns null when the window is deleted, so a window that is hidden and one that is
// already destroyed both count as closed. A window not yet shown counts too, so a test first makes
// sure the window is up or at work.
bool isClosed(const QPointer<ViewController> &window)
{
    return !window || !window->isVisible();
}

// An archive that arrives through a FIFO, so a test decides when the extractor gets each part:
// the extraction is caught in the middle without any timing.
class FifoArchive
{
public:
    explicit FifoArchive(const QString &path)
        : m_path(path)
    {
        // With the default action, a write after the extractor has closed its end would kill the
        // whole test program; ignored, the signal leaves a write that merely fails. The cancel
        // test can run into this with its second chunk.
        std::signal(SIGPIPE, SIG_IGN);
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
    }

    // Blocks until the extractor opened the FIFO.
    void open()
    {
        m_file.setFileName(m_path);
        // Has to follow AppDelegate::openFile(), which brings the reader; without one this call
        // would wait for good. Unbuffered sends the bytes to the pipe during write() itself. A
        // failed ASSERT leaves just this function, not the calling test.
        ASSERT_TRUE(m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    }
    // A chunk is far larger than a pipe holds, so the call returns after the extractor has read
    // most of it.
    void write(const QByteArray &bytes) { m_file.write(bytes); }
    // Gives the reader its end of file once the pipe is drained.
    void close() { m_file.close(); }

    // A header for a file of two chunks.
    static QByteArray header() { return TarBuilder::headerBlock({"big", {}, uint64_t(2 * Chunk), 5, '0', {}}); }

private:
    QString m_path;
    QFile m_file;
};

TEST(ViewController, OpenFileAcceptsOnlyTheExactSuffix)
{
    AppDelegate delegate;
    QStringList posted;
    // Cuts every receiver off the signal, including one that the delegate connected itself, so the
    // accepted path is recorded below and no extraction of a file that does not exist begins.
    QObject::disconnect(&delegate, &AppDelegate::applicationOpenedFile, nullptr, nullptr);
    QObject::connect(&delegate, &AppDelegate::applicationOpenedFile, [&](const QString &p) { posted << p; });
    // The three refusals differ in letter case, in text after the suffix, and in the suffix
    // itself.
    EXPECT_FALSE(delegate.openFile(QStringLiteral("/x/a.FERROWZ")));
    EXPECT_FALSE(delegate.openFile(QStringLiteral("/x/a.ferrowz.part")));
    EXPECT_FALSE(delegate.openFile(QStringLiteral("/x/a.tar")));
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(delegate.openFile(QStringLiteral("/x/a.ferrowz")));
    EXPECT_EQ(posted, QStringList{QStringLiteral("/x/a.ferrowz")});
}

TEST(ViewController, ExtractsBesideTheArchiveAndCloses)
{
    const QString root = scratchDir(QStringLiteral("window-success"));
    // The name has two dots: "a.b.ferrowz" must unpack into "a.b", so the last suffix alone is
    // taken off.
    writeFile(root + QStringLiteral("/a.b.ferrowz"), TarBuilder().folder("d/").file("d/f", "content").end().bytes());
    AppDelegate delegate;
    QPointer<ViewController> window = delegate.showInitialWindow();
    ASSERT_TRUE(delegate.openFile(root + QStringLiteral("/a.b.ferrowz")));
    // Checked before any events are processed: openFile() has started the extraction when it
    // returns, and the end is seen in the wait below.
    EXPECT_TRUE(window->isExtracting());
    ASSERT_TRUE(waitUntil([&] { return isClosed(window); }));
    QFile extracted(root + QStringLiteral("/a.b/d/f"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), "content");
}

// One failing archive and the sheet it must produce. destinationExists puts something at the
// destination's place before the archive is opened.
struct SheetCase
{
    const char *name;
    QByteArray archive;
    bool destinationExists;
    QString title;
    QString text;
};

TEST(ViewController, FailuresShowTheirSheetAndCloseWhenDismissed)
{
    // "kept" is whole, while "cut" announces 3000 bytes. Tar pads those to 3072, so taking 1000
    // bytes off the end removes at least 928 bytes of content, and the archive breaks off inside
    // the second file.
    QByteArray damaged = TarBuilder().file("kept", "k").file("cut", QByteArray(3000, 'c')).bytes();
    damaged.chop(1000);
    const SheetCase cases[] = {
        {"destination exists", TarBuilder().file("new", "n").end().bytes(), true, QStringLiteral("展開できません"),
         QStringLiteral("展開先と同じ名前のフォルダがあります。")},
        {"damaged", damaged, false, QStringLiteral("ファイルが破損しています"),
         QStringLiteral("再度ダウンロードしてからお試しください。")},
        {"escaping name", TarBuilder().file("../x", "n").end().bytes(), false, QStringLiteral("圧縮ファイルが不正です"),
         QStringLiteral("再度ダウンロードしてからお試しください。")},
    };
    for (const SheetCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = scratchDir(QStringLiteral("window-sheet"));
        writeFile(root + QStringLiteral("/r.ferrowz"), c.archive);
        // A plain file named "r" is enough to block the destination, although the sheet speaks of
        // a folder. The check after the sheet shows that no folder has replaced it.
        if (c.destinationExists)
            writeFile(root + QStringLiteral("/r"), "existing");

        AppDelegate delegate;
        QPointer<ViewController> window = delegate.showInitialWindow();
        ASSERT_TRUE(delegate.openFile(root + QStringLiteral("/r.ferrowz")));
        // The window is tested first because it may be gone, and the alert next because it appears
        // when the extraction has failed.
        ASSERT_TRUE(waitUntil([&] { return window && window->alert() && window->alert()->isVisible(); }));
        QMessageBox *alert = window->alert();
        EXPECT_EQ(alert->text(), c.title);
        EXPECT_EQ(alert->informativeText(), c.text);
        // Window modality with the window as parent makes the box a sheet: it blocks its own
        // window and leaves the others usable.
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->parentWidget(), window.data());
        EXPECT_TRUE(window->isVisible());

        alert->accept();
        ASSERT_TRUE(waitUntil([&] { return isClosed(window); }));
        if (c.destinationExists) {
            EXPECT_FALSE(QFileInfo(root + QStringLiteral("/r")).isDir());
        } else if (QByteArray(c.name) == "damaged") {
            // What was unpacked before the damage stays on disk, unlike after a cancel, where the
            // whole destination is removed.
            EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/r/kept")));
        }
    }
}

TEST(ViewController, AlertTextsForEveryCode)
{
    EXPECT_EQ(alertTextForCode(1).title, QStringLiteral("圧縮ファイルが開けません"));
    EXPECT_EQ(alertTextForCode(2).text,
              QStringLiteral("コンピュータの空き容量、またはフォルダの権限を確認してからお試しください。"));
    EXPECT_EQ(alertTextForCode(3).title, QStringLiteral("メモリエラー"));
    EXPECT_EQ(alertTextForCode(3).text, QStringLiteral("再度お試しください。"));
    EXPECT_EQ(alertTextForCode(6).title, QStringLiteral("ヘッダーが破損しています"));
    EXPECT_EQ(alertTextForCode(9).title, QStringLiteral("フォルダが作成できません"));
    EXPECT_EQ(alertTextForCode(10).title, QStringLiteral("パスが長すぎます"));
    EXPECT_EQ(alertTextForCode(10).text, QStringLiteral("別のフォルダに置いてから再度お試しください。"));
    // Codes outside the table, 0 and negative ones included, share one title and carry their
    // number in the text: 11 ends in "(11)".
    for (int code : {0, 11, 32, 240, -1}) {
        EXPECT_EQ(alertTextForCode(code).title, QStringLiteral("未知のエラーです"));
        EXPECT_EQ(alertTextForCode(code).text, QStringLiteral("開発会社にご連絡ください。 (%1)").arg(code));
    }
}

// Cancel by the button or by closing the window: the extraction stops after the chunk in
// flight, the partial destination disappears and the window closes.
TEST(ViewController, CancelAndCloseRemoveThePartialDestination)
{
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "close" : "cancel");
        const QString root = scratchDir(QStringLiteral("window-cancel"));
        FifoArchive fifo(root + QStringLiteral("/c.ferrowz"));
        AppDelegate delegate;
        QPointer<ViewController> window = delegate.showInitialWindow();
        ASSERT_TRUE(delegate.openFile(root + QStringLiteral("/c.ferrowz")));
        fifo.open();
        fifo.write(FifoArchive::header() + QByteArray(Chunk, 'a'));
        // The archive's size cannot be read from a FIFO, so progress is counted against 1.
        ASSERT_TRUE(waitUntil([&] { return window->progress() > 0; }));
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/c/big")));

        if (byClosing) {
            // While the extraction runs the close is refused, so close() returns false and the
            // window stays until the worker has stopped and cleaned up.
            EXPECT_FALSE(window->close());
            EXPECT_TRUE(window->isVisible());
        } else {
            window->findChild<QPushButton *>()->click();
        }
        // The extractor may be blocked reading the empty FIFO, where it cannot notice the cancel;
        // these bytes and the end of file let it go on.
        fifo.write(QByteArray(Chunk, 'b'));
        fifo.close();
        ASSERT_TRUE(waitUntil([&] { return isClosed(window); }));
        // Looked at as soon as the window is closed, so the removal has to be finished before the
        // window goes.
        EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/c")));
    }
}

// A window that has no archive (yet) is ended by its Cancel button, so the program never stays
// on a window the user cannot leave; the archive it never got is not extracted.
TEST(ViewController, CancelClosesAWindowWithoutAnArchive)
{
    AppDelegate delegate;
    QPointer<ViewController> window = delegate.showInitialWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    auto *cancel = window->findChild<QPushButton *>();
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(cancel->isEnabled());
    cancel->click();
    ASSERT_TRUE(waitUntil([&] { return isClosed(window); }));
    // The window may have been deleted by now, hence the null test before hasStarted().
    EXPECT_FALSE(window && window->hasStarted());
}

TEST(ViewController, ArchiveOpenedWhileBusyGetsItsOwnWindow)
{
    const QString root = scratchDir(QStringLiteral("window-second"));
    FifoArchive fifo(root + QStringLiteral("/first.ferrowz"));
    writeFile(root + QStringLiteral("/second.ferrowz"), TarBuilder().file("s", "second").end().bytes());

    AppDelegate delegate;
    QPointer<ViewController> first = delegate.showInitialWindow();
    ASSERT_TRUE(delegate.openFile(root + QStringLiteral("/first.ferrowz")));
    fifo.open();
    fifo.write(FifoArchive::header() + QByteArray(Chunk, 'a'));
    ASSERT_TRUE(waitUntil([&] { return first->progress() > 0; }));

    // A busy window refuses a second archive by returning false and keeps its own; the delegate
    // then finds another window for it.
    EXPECT_FALSE(first->extractWithNotification(root + QStringLiteral("/second.ferrowz")));
    ASSERT_TRUE(delegate.openFile(root + QStringLiteral("/second.ferrowz")));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(root + QStringLiteral("/second/s")); }));
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isExtracting());

    // The second half completes "big", and 1024 zero bytes are the two empty 512-byte blocks that
    // end a tar archive.
    fifo.write(QByteArray(Chunk, 'b') + QByteArray(1024, '\0'));
    fifo.close();
    ASSERT_TRUE(waitUntil([&] { return isClosed(first); }));
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/first/big")).size(), 2 * Chunk);
}

} // namespace
