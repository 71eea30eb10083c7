#pragma once

#include <QFileDialog>

class QLabel;

namespace mirast::desktop {

// The dialog that names a new recording file ("saveRecordingDialog"). A
// recording never replaces a file, so the dialog does not offer to: choosing
// an existing file is refused with a message ("existingRecordingRefusal") and
// the dialog stays open for another name.
//
// A recording needs the running acquisition. When it stops under the open
// dialog, the dialog says why ("recordingDialogNotice") and keeps the name
// typed instead of accepting it, until the acquisition runs again.
class RecordingSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    RecordingSaveDialog(QWidget* parent, const QString& path);

    // Why no recording can start now; empty when one can.
    void setRefusal(const QString& text);
    QString refusal() const { return refusal_; }

    void accept() override;

private:
    QLabel* notice_ = nullptr;
    QString refusal_;
};

} // namespace mirast::desktop
