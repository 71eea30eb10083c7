#pragma once

class QString;

namespace mirast::desktop {

class MainWindow;

// The program: command line, language and theme, the main window and the
// event loop. Returns the process exit code.
int qMain(int argc, char** argv);

// Opens a recording named on the command line or handed over by the desktop
// shell. Only .mra files are read; a failure shows a message box unless
// `quiet`. Returns whether the recording is open.
bool openRequestedRecording(MainWindow& window, const QString& path, bool quiet);

} // namespace mirast::desktop
