#pragma once

#include <QFileDialog>

namespace mirast::desktop {

// The dialog that names a new recording file ("saveRecordingDialog"). A
// recording never replaces a file, so the dialog does not offer to: choosing
// an existing file is refused with a message ("existingRecordingRefusal") and
// the dialog stays open for another name.
class RecordingSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    RecordingSaveDialog(QWidget* parent, const QString& path);

    void accept() override;
};

} // namespace mirast::desktop
