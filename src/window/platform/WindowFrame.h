#pragma once

#include "platform/WindowPlacement.h"

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

// Keeps a top-level window's designed client area, under X11 and under Wayland, whoever draws
// the frame. The settings file and the window's handlers speak of the outer rectangle (frame
// included); the window manager draws the frame, and may tell its size only after the first
// show, or never. Sizes asked for before it has drawn one use the frame it announces in advance
// and are worked out again once it has drawn the real one.
//
// Also holds a window that starts out of sight where the settings put it, or minimized where
// the window manager would map it normally.
class WindowFrame : public QObject {
    Q_OBJECT
public:
    // How long after its first show the window's frame counts as drawn, and its outer size is
    // set again should the frame differ from the one expected.
    static constexpr int SettleMilliseconds = 200;

    // Lives as long as the window; designClientSize is the window's client area by design.
    WindowFrame(QWidget* window, QSize designClientSize);

    // The window's outer size (frame included), as the settings and the monitor see it.
    int outerHeight() const;
    int outerWidth() const;
    void setOuterHeight(int height);
    // Puts the window where the settings file keeps it, fitted to the screens.
    void place(const StoredPlacement& stored);
    // The outer rectangle of the window in its normal state, which a maximized window
    // returns to: what the settings file keeps.
    QRect normalOuterGeometry() const;
    // The window was just sent out of sight before its first show: hidden, or minimized.
    void startedOutOfSight();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMargins margins() const;
    void setOuterSize(QSize size);
    void settle();
    void windowStateChanged();

    QWidget* m_window;
    QSize m_designClientSize;
    // The frame the window manager will draw, as far as it is known before it has drawn one.
    QMargins m_expectedFrame;
    // The outer size last asked for and the frame it was worked out with: should the frame
    // drawn at the first show differ, the size is worked out again.
    QSize m_requestedOuterSize;
    QMargins m_requestFrame;
    bool m_shownBefore = false;
    // Where the settings put the window (frame included), and whether it started hidden in the
    // tray: some window managers place a window shown later as they see fit.
    std::optional<QPoint> m_placedPosition;
    bool m_hiddenAtStart = false;
    // Set from a minimized start until the window manager has first said how it shows the
    // window: some map a window asked to start minimized as a normal one.
    bool m_minimizedStartPending = false;
};
