// A data race of our own reached through Qt, for scripts/sanitize.sh: a worker thread posts
// slots to the main thread that write a plain counter, which a second thread reads without a
// lock. ThreadSanitizer must report it with tests/tsan.supp in effect; if it does not, the
// suppressions hide races in our code. Built with -fsanitize=thread by the script.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <thread>

namespace {

int counter = 0;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::thread reader([] {
        for (int i = 0; i < 200000; ++i) {
            volatile int seen = counter;
            (void)seen;
        }
    });
    std::thread poster([&app] {
        for (int i = 0; i < 50; ++i) QMetaObject::invokeMethod(&app, [] { ++counter; }, Qt::QueuedConnection);
    });
    poster.join();
    QTimer::singleShot(50, &app, &QCoreApplication::quit);
    app.exec();
    reader.join();
    std::printf("%d\n", counter);
    return 0;
}
