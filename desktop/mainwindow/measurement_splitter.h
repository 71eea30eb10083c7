#pragma once

#include <QSplitter>
#include <QSplitterHandle>

namespace mirast::desktop {

// Splitter between a plot deck and its spectrum panel; its handle draws the
// grip centred over the panel.
class MeasurementSplitter : public QSplitter {
    Q_OBJECT
public:
    explicit MeasurementSplitter(QWidget* reference, QWidget* parent = nullptr);

protected:
    QSplitterHandle* createHandle() override;

private:
    QWidget* reference_ = nullptr;
};

class MeasurementSplitterHandle : public QSplitterHandle {
    Q_OBJECT
public:
    MeasurementSplitterHandle(QWidget* reference, QSplitter* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* reference_ = nullptr;
};

} // namespace mirast::desktop
