#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace mirast::desktop::testing {

// Answers the modal dialogs in turn: each step sees the dialog on top and
// says whether it is done with it.
class DialogScript {
public:
    explicit DialogScript(std::vector<std::function<bool(QWidget&)>> steps) : steps_(std::move(steps))
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* top = QApplication::activeModalWidget();
            if (top && next_ < steps_.size() && steps_[next_](*top))
                ++next_;
        });
        timer_.start();
    }
    bool finished() const { return next_ == steps_.size(); }

private:
    std::vector<std::function<bool(QWidget&)>> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

} // namespace mirast::desktop::testing
