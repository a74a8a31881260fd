// The Qt side of the desktop tests: one application object per test program (on the platform
// the test's environment names, offscreen in ctest), and waiting for a condition while the
// GUI thread's events run (bounded; never a plain sleep).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>

namespace testing_support {

inline QtMessageHandler &previousMessageHandler()
{
    static QtMessageHandler previous = nullptr;
    return previous;
}

inline void quietOffscreenNotes(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The offscreen platform notes every window operation it does not do; nothing to see.
    if (text.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (previousMessageHandler())
        previousMessageHandler()(type, context, text);
}

inline QApplication &qtApplication()
{
    static bool quiet = (previousMessageHandler() = qInstallMessageHandler(quietOffscreenNotes), true);
    (void)quiet;
    static int argc = 1;
    static char name[] = "wh2_ui_test";
    static char *argv[] = {name, nullptr};
    // Kept for the whole test program (reachable, so never reported as a leak).
    static QApplication *application = new QApplication(argc, argv);
    return *application;
}

// Runs the GUI thread's events until done() or timeoutMs; done()'s last answer.
inline bool runUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Answers the next message box with its default button (or Escape when it has none) and
// keeps its text; started before the code that shows the box.
class BoxAnswerer {
public:
    BoxAnswerer()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_text = box->text().toStdString();
            m_plain = box->textFormat() == Qt::PlainText;
            m_title = box->windowTitle().toStdString();
            ++m_count;
            if (QAbstractButton *b = box->defaultButton())
                b->click();
            else
                box->reject();
        });
        m_timer.start(20);
    }
    const std::string &text() const { return m_text; }
    const std::string &title() const { return m_title; }
    bool plain() const { return m_plain; }
    int count() const { return m_count; }

private:
    QTimer m_timer;
    std::string m_text;
    std::string m_title;
    bool m_plain = false;
    int m_count = 0;
};

} // namespace testing_support
