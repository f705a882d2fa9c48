/*
 * Talks to the X server over Qt's own xcb connection, and compiles to stubs that report no support
 * when xcb is not built in. The three window functions first go through Supported, which finds the
 * connection, the X window and its root and checks the manager's list of hints; the two that act
 * then send a client message to the root window, where the manager receives it. Replies are waited
 * for one at a time, so these calls block for several round trips. DestroyedWindowWatch works
 * apart from them, as a filter on the events Qt reads.
 */
#include "x11_window.h"

#include <QGuiApplication>

#if KPLAT_WITH_XCB && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#endif

namespace kplat::qt {

#if KPLAT_WITH_XCB && QT_CONFIG(xcb)

namespace {

// EWMH: direction of a keyboard-driven move, and "a normal application" as the source.
constexpr std::uint32_t kMoveKeyboard = 10;
constexpr std::uint32_t kSourceApplication = 1;

// xcb allocates replies with malloc and leaves them to the caller, so they go back through free,
// not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Null without an application object or when Qt runs on a platform other than X11. The connection
// belongs to Qt and must not be closed here.
xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The 0 asks the server to create the atom if nobody has used the name yet, so XCB_ATOM_NONE comes
// back only when the request itself fails.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The root window of the screen the window is on.
xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window) {
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
}

// Whether the window manager lists the atom among the hints it supports (_NET_SUPPORTED).
bool ManagerSupports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t wanted) {
    const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE)
        return false;
    // The offset counts 32-bit units, as does the limit of 1024 per request. A list of 1500 atoms
    // takes two rounds: 1024 with 1904 bytes left over, then 476 from offset 1024.
    std::uint32_t offset = 0;
    for (;;) {
        const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, offset, 1024), nullptr));
        if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
            return false;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i)
            if (atoms[i] == wanted)
                return true;
        // An empty chunk ends the loop too, since the offset would no longer advance.
        if (reply->bytes_after == 0 || count == 0)
            return false;
        offset += static_cast<std::uint32_t>(count);
    }
}

// The manager's _NET_FRAME_EXTENTS of the window: left, right, top, bottom.
std::optional<QMargins> ReadFrameExtents(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t atom) {
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // QMargins takes left, top, right, bottom, so the middle two values swap: 1, 2, 30, 4 in the
    // property becomes QMargins(1, 30, 2, 4).
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                    static_cast<int>(v[3]));
}

// The window's X window and its root, when the manager offers the hint named.
bool Supported(QWindow& window, const char* hint, xcb_connection_t*& c, xcb_window_t& xwindow,
               xcb_window_t& root, xcb_atom_t& atom) {
    c = Connection();
    // The handle is tested before winId(), which would otherwise create the native window as a
    // side effect. The output values are meaningful only when the result is true.
    if (!c || !window.handle())
        return false;
    xwindow = static_cast<xcb_window_t>(window.winId());
    root = RootOf(c, xwindow);
    atom = Atom(c, hint);
    return root != XCB_WINDOW_NONE && ManagerSupports(c, root, atom);
}

} // namespace

bool CanStartKeyboardMove(QWindow& window) {
    xcb_connection_t* c;
    xcb_window_t xwindow, root;
    xcb_atom_t moveResize;
    return Supported(window, "_NET_WM_MOVERESIZE", c, xwindow, root, moveResize);
}

std::optional<QMargins> FrameExtents(QWindow& window) {
    xcb_connection_t* c;
    xcb_window_t xwindow, root;
    xcb_atom_t request;
    if (!Supported(window, "_NET_REQUEST_FRAME_EXTENTS", c, xwindow, root, request))
        return std::nullopt;
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    // When the property is already there, no request is needed.
    if (auto margins = ReadFrameExtents(c, xwindow, extents))
        return margins;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xwindow;
    event.type = request;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    // The manager sets the property in answer; a manager that is slow about it gets 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    // Reading comes before the deadline test, so an answer that arrives during the last sleep is
    // still taken. The calling thread handles no events meanwhile.
    for (;;) {
        if (auto margins = ReadFrameExtents(c, xwindow, extents))
            return margins;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool StartKeyboardMove(QWindow& window) {
    xcb_connection_t* c;
    xcb_window_t xwindow, root;
    xcb_atom_t moveResize;
    if (!Supported(window, "_NET_WM_MOVERESIZE", c, xwindow, root, moveResize))
        return false;
    // The manager takes the pointer's place as the start of the move.
    std::int16_t x = 0, y = 0;
    if (const XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        pointer) {
        x = pointer->root_x;
        y = pointer->root_y;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xwindow;
    event.type = moveResize;
    event.data.data32[0] = static_cast<std::uint32_t>(x);
    event.data.data32[1] = static_cast<std::uint32_t>(y);
    event.data.data32[2] = kMoveKeyboard;
    event.data.data32[3] = 0; // no button: the keyboard drives the move
    event.data.data32[4] = kSourceApplication;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb only queues the message, and nothing here waits for a reply, so without the flush it
    // could stay in the buffer. True means the request was sent, not that the move began.
    xcb_flush(c);
    return true;
}

DestroyedWindowWatch::DestroyedWindowWatch(std::function<void(WId)> destroyed)
    : m_destroyed(std::move(destroyed)) {
    // The application object must exist by now: the filter is installed here or not at all.
    if (Connection()) {
        qGuiApp->installNativeEventFilter(this);
        m_installed = true;
    }
}

DestroyedWindowWatch::~DestroyedWindowWatch() {
    if (m_installed && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool DestroyedWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event that a client sent with SendEvent; masking it off lets both kinds
    // match.
    if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
        const auto* destroy = static_cast<const xcb_destroy_notify_event_t*>(message);
        m_destroyed(static_cast<WId>(destroy->window));
    }
    return false; // Qt goes on with the event as usual
}

#else

// Without xcb the answers are those of a session that is not X11, so callers need no case of their
// own.
bool StartKeyboardMove(QWindow&) {
    return false;
}

bool CanStartKeyboardMove(QWindow&) {
    return false;
}

std::optional<QMargins> FrameExtents(QWindow&) {
    return std::nullopt;
}

DestroyedWindowWatch::DestroyedWindowWatch(std::function<void(WId)> destroyed)
    : m_destroyed(std::move(destroyed)) {}

DestroyedWindowWatch::~DestroyedWindowWatch() = default;

bool DestroyedWindowWatch::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}

#endif

} // namespace kplat::qt
