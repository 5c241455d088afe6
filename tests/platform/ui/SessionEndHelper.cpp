// A desktop program for the session-end tests: it shows a window that refuses to close (as the
// large-file upload window does while it cancels), hands its session's end to onSessionEnd and
// says on standard output what reached it, then ends with 0 itself.
//   session_end_helper [quit]
// With "quit", the application gets the Quit event the session manager's end of the session
// sends, once it runs. Prints "ready" once the window shows, "ended" when the handler runs.

#include "ui/SessionEnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class StubbornWindow : public QWidget
{
protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool quit = argc > 1 && qstrcmp(argv[1], "quit") == 0;
    ferrow::onSessionEnd(app, [] {
        say("ended");
        QCoreApplication::exit(0);
    });
    StubbornWindow window;
    window.resize(200, 100);
    window.show();
    QTimer::singleShot(0, &app, [quit] {
        say("ready");
        if (quit) {
            QEvent event(QEvent::Quit);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
        }
    });
    return app.exec();
}
