#include "window/platform/WindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <utility>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <xcb/xcb.h>
#endif

namespace {
// How long after the first show the window manager is given to draw the frame.

QMargins reportedFrameMargins(const QWidget& window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    // QRect's right() and bottom() lie one pixel inside the true edge, but in both rectangles
    // alike, so it cancels out: outer 0 to 109 and inner 5 to 104 give 5 on either side.
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

#if QT_CONFIG(xcb)
// A window manager that understands the request answers it at once; this bounds the start-up
// delay should it not.
constexpr auto AnswerTimeout = std::chrono::milliseconds(500);
constexpr auto AnswerPollInterval = std::chrono::milliseconds(5);

// XCB allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template <typename Reply> using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    // With only_if_exists false the server creates an unknown name, so XCB_ATOM_NONE means that
    // the request failed.
    const auto cookie = xcb_intern_atom(connection, false, uint16_t(std::strlen(name)), name);
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

XcbReply<xcb_get_property_reply_t> property(xcb_connection_t* connection, xcb_window_t window,
                                            xcb_atom_t name, xcb_atom_t type, uint32_t length)
{
    // The length counts units of 32 bits, not bytes: 4 reads up to 16 bytes.
    const auto cookie = xcb_get_property(connection, false, window, name, type, 0, length);
    return {xcb_get_property_reply(connection, cookie, nullptr), &std::free};
}

xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    const XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    return tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
}

bool windowManagerSupports(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t feature)
{
    const auto supported =
        property(connection, root, internAtom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    // An absent property still yields a reply, with type none and format 0, so type and format
    // must match before the data is read as atoms.
    if (!supported || supported->type != XCB_ATOM_ATOM || supported->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(supported.get()));
    const int count = xcb_get_property_value_length(supported.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, feature) != atoms + count;
}

std::optional<QMargins> frameExtents(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t extentsAtom, qreal scale)
{
    const auto extents = property(connection, window, extentsAtom, XCB_ATOM_CARDINAL, 4);
    // The exact length guards the four reads below.
    if (!extents || extents->type != XCB_ATOM_CARDINAL || extents->format != 32 ||
        xcb_get_property_value_length(extents.get()) != 4 * int(sizeof(uint32_t)))
        return std::nullopt;
    // The property lists left, right, top, bottom, in the screen's pixels; the window counts in
    // pixels of its own scale.
    const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(extents.get()));
    const auto logical = [scale](uint32_t pixels) {
        return int(std::lround(pixels / scale));
    };
    // QMargins takes left, top, right, bottom, hence the order 0, 2, 1, 3. At scale 2, the values
    // 4, 4, 56, 4 become margins 2, 28, 2, 2.
    return QMargins(logical(value[0]), logical(value[2]), logical(value[1]), logical(value[3]));
}

// Asks the window manager which frame it will give the window once it is shown; the answer
// is the frame-extents property on the still unmapped window.
std::optional<QMargins> requestFrameExtents(QWidget& widget)
{
    // The offscreen platform may offer the same interface, without a window manager behind it.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const auto window = xcb_window_t(widget.winId());
    const xcb_window_t root = rootOf(connection, window);
    const xcb_atom_t request = internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extentsAtom = internAtom(connection, "_NET_FRAME_EXTENTS");
    if (root == XCB_WINDOW_NONE || !windowManagerSupports(connection, root, request))
        return std::nullopt;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = request;
    xcb_send_event(connection, false, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
    do {
        if (const auto extents =
                frameExtents(connection, window, extentsAtom, widget.devicePixelRatioF()))
            return extents;
        std::this_thread::sleep_for(AnswerPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}
#endif
// The margins of the frame that the window manager draws around a top-level window. Before
// the window is first shown they are asked of the window manager where it can tell them, so
// that a size meant to include the frame is right from the first time the window appears;
// otherwise they are what the window system reports now (none while no frame is known).
QMargins expectedFrameMargins(QWidget& window)
{
#if QT_CONFIG(xcb)
    if (!window.isVisible()) {
        if (const auto extents = requestFrameExtents(window))
            return *extents;
    }
#endif
    return reportedFrameMargins(window);
}
} // namespace

WindowFrame::WindowFrame(QWidget* window, QSize designClientSize)
    : QObject(window)
    , m_window(window)
    , m_designClientSize(designClientSize)
{
    window->installEventFilter(this);
}

QMargins WindowFrame::margins() const
{
    // Under Wayland the window draws its frame itself and the compositor places it: the size
    // the window keeps is its client area's, and no frame lies between it and its position.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {};
    const QMargins drawn = reportedFrameMargins(*m_window);
    return drawn.isNull() ? m_expectedFrame : drawn;
}

int WindowFrame::outerHeight() const
{
    const QMargins frame = margins();
    return m_window->height() + frame.top() + frame.bottom();
}

int WindowFrame::outerWidth() const
{
    const QMargins frame = margins();
    return m_window->width() + frame.left() + frame.right();
}

void WindowFrame::setOuterHeight(int height)
{
    setOuterSize(QSize(outerWidth(), height));
}

void WindowFrame::setOuterSize(QSize size)
{
    m_requestFrame = margins();
    m_requestedOuterSize = size;
    m_window->resize(size.shrunkBy(m_requestFrame));
}

void WindowFrame::place(const StoredPlacement& stored)
{
    // Knowing the frame before the first show puts the window on the screen at its final size.
    m_expectedFrame = expectedFrameMargins(*m_window);
    QList<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        areas << primary->availableGeometry();
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            areas << screen->availableGeometry();
    }
    // A size the user made smaller than the designed one is theirs to keep.
    const QSize smallestClient = m_window->minimumSize().expandedTo(QSize(1, 1));
    const FittedPlacement placement =
        FitPlacement(stored, m_designClientSize.grownBy(m_expectedFrame),
                     smallestClient.grownBy(m_expectedFrame), areas);
    setOuterSize(placement.size);
    m_placedPosition = placement.position;
    if (!placement.position)
        return;
    // With the frame known the client area goes inside it; otherwise Qt puts the frame at the
    // position once the window manager has drawn it.
    if (m_expectedFrame.isNull())
        m_window->move(*placement.position);
    else
        m_window->setGeometry(
            QRect(*placement.position + QPoint(m_expectedFrame.left(), m_expectedFrame.top()),
                  m_window->size()));
}

QRect WindowFrame::normalOuterGeometry() const
{
    // A maximized window keeps its normal client rectangle; its frame is the one last used
    // for a normal size.
    if (m_window->isMaximized())
        return m_window->normalGeometry().marginsAdded(m_requestFrame);
    return m_window->geometry().marginsAdded(margins());
}

void WindowFrame::startedOutOfSight()
{
    m_minimizedStartPending = m_window->isMinimized();
    m_hiddenAtStart = !m_window->isVisible();
}

void WindowFrame::settle()
{
    // A window manager that could not tell its frame in advance has drawn it by now.
    if (m_requestedOuterSize.isValid() && margins() != m_requestFrame && !m_window->isMaximized())
        setOuterSize(m_requestedOuterSize);
    if (m_hiddenAtStart && m_placedPosition && !m_window->isMaximized() &&
        m_window->pos() != *m_placedPosition)
        m_window->move(*m_placedPosition);
}

void WindowFrame::windowStateChanged()
{
    if (!m_minimizedStartPending)
        return;
    m_minimizedStartPending = false;
    // The window manager's first word on the window: should it have shown it, it is asked once
    // more, now that the window is mapped and the request is one every manager follows.
    if (!m_window->isMinimized())
        QTimer::singleShot(0, m_window, &QWidget::showMinimized);
}

bool WindowFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Show && !std::exchange(m_shownBefore, true))
            QTimer::singleShot(SettleMilliseconds, this, &WindowFrame::settle);
        else if (event->type() == QEvent::WindowStateChange)
            windowStateChanged();
    }
    return QObject::eventFilter(watched, event);
}
