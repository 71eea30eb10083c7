// Loaded into the built program (LD_PRELOAD) by desktop_process_load_bench.
// It changes nothing the program does by itself; it only
// - counts the paint events of the program's widgets and writes the count to
//   the file named by MIRAST_PROBE_OUT each time the process gets SIGUSR1;
// - with MIRAST_PROBE=startup, writes the process CPU time and the monotonic
//   clock once the first paint of the main window has been handled, then quits;
// - with MIRAST_PROBE=live, presses the window's start button once the window
//   has first been painted, as a user would to start the preview.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> paints{0};
int outFd = -1;

// Async-signal-safe: formats the count by hand and writes it with write(2).
void writePaints(int)
{
    char digits[32];
    char line[48] = "paints ";
    long value = paints.load(std::memory_order_relaxed);
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 30);
    std::size_t length = 7;
    while (n > 0)
        line[length++] = digits[--n];
    line[length++] = '\n';
    if (outFd >= 0)
        (void)!::write(outFd, line, length);
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

class Probe : public QObject {
public:
    explicit Probe(QObject* parent, QByteArray mode) : QObject(parent), mode_(std::move(mode)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        paints.fetch_add(1, std::memory_order_relaxed);
        auto* widget = static_cast<QWidget*>(watched);
        if (!firstPaintSeen_ && qobject_cast<QMainWindow*>(widget->window())) {
            firstPaintSeen_ = true;
            // Queued behind the rest of this paint, so the whole window is drawn.
            QTimer::singleShot(0, this, [this, window = widget->window()] { afterFirstPaint(window); });
        }
        return false;
    }

private:
    void afterFirstPaint(QWidget* window)
    {
        if (mode_ == "startup") {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            char line[160];
            const int length = std::snprintf(line, sizeof line, "first_paint %.6f cpu %.6f\n",
                                             static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9,
                                             seconds(usage.ru_utime) + seconds(usage.ru_stime));
            if (outFd >= 0 && length > 0)
                (void)!::write(outFd, line, static_cast<std::size_t>(length));
            QCoreApplication::exit(0);
        } else if (mode_ == "live") {
            if (auto* start = window->findChild<QAbstractButton*>(QStringLiteral("primaryAction")))
                start->click();
        }
    }

    QByteArray mode_;
    bool firstPaintSeen_ = false;
};

void installProbe()
{
    const QByteArray out = qgetenv("MIRAST_PROBE_OUT");
    if (!out.isEmpty())
        outFd = ::open(out.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct sigaction action{};
    action.sa_handler = writePaints;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
    auto* app = QCoreApplication::instance();
    app->installEventFilter(new Probe(app, qgetenv("MIRAST_PROBE")));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
