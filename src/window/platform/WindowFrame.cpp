/*
 * Finds how far a window's frame reaches beyond its contents. For a window not yet visible on X11,
 * it checks that the root window advertises the request, sends it there as a client message and
 * polls the window's own property for the answer. In the other cases, and when no answer comes in
 * time, it takes the difference between the two geometries Qt reports. The X11 helpers wait for
 * replies on Qt's own connection and turn a missing reply into a none or null value.
 */
#include "platform/WindowFrame.h"

#include <QGuiApplication>
#include <QWidget>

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
    // winId() creates the native window if there is none yet, so the answer has a window to be
    // stored on.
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
    // The window manager listens on the root window with these masks, so the message goes there
    // while its window field names the window meant.
    xcb_send_event(connection, false, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // XCB buffers requests; this sends the message out before the wait begins.
    xcb_flush(connection);

    const auto deadline = std::chrono::steady_clock::now() + AnswerTimeout;
    // Reads before the first sleep, so extents already present return at once.
    do {
        if (const auto extents =
                frameExtents(connection, window, extentsAtom, widget.devicePixelRatioF()))
            return extents;
        std::this_thread::sleep_for(AnswerPollInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}
#endif
} // namespace

QMargins ExpectedFrameMargins(QWidget& window)
{
#if QT_CONFIG(xcb)
    // Without an answer this falls through to the reported margins.
    if (!window.isVisible()) {
        if (const auto extents = requestFrameExtents(window))
            return *extents;
    }
#endif
    return reportedFrameMargins(window);
}
