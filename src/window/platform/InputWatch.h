#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;
class QWindow;

// Reports every input the user gives a window: keys, presses, the wheel and pointer movement,
// over its controls as well as over its free area, and in the dialogs and pop-ups it owns.
// Installed on the application, since a control without mouse tracking is never told of
// pointer movement and keys go to whichever control has the focus.
class InputWatch : public QObject {
public:
    // The watch belongs to the window and ends with it.
    InputWatch(QWidget* window, std::function<void()> onInput);
    ~InputWatch() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool belongsToWindow(QObject* receiver) const;

    QPointer<QWidget> m_window;
    std::function<void()> m_onInput;
};
