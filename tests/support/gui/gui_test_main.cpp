// Entry of the widget test binaries: one QApplication on the offscreen
// platform for the whole run, settings and standard paths in test mode so
// that no test touches the user's own store.
#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // ctest runs every test in its own process, many at once: a home folder
    // per process keeps the test-mode settings and data folders of one test
    // away from another that clears or fills them at the same moment.
    QTemporaryDir home;
    if (home.isValid()) qputenv("HOME", home.path().toUtf8());
    // The offscreen screen is a desktop's, not its default 800 x 600: a
    // window opens at its first size as it does there.
    QFile screen(home.filePath("offscreen.json"));
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && home.isValid() && screen.open(QIODevice::WriteOnly)) {
        screen.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        screen.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen.fileName().toUtf8());
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("MIRAST");
    QApplication::setApplicationName("MirastMeasurement");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
