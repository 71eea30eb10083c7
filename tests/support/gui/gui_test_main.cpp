// Entry of the widget test binaries: one QApplication on the offscreen
// platform for the whole run, settings and standard paths in test mode so
// that no test touches the user's own store.
#include <QApplication>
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
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QApplication::setOrganizationName("MIRAST");
    QApplication::setApplicationName("MirastMeasurement");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
