// On X11 the window asks the window manager through EWMH: the _NET_WM_STATE_SKIP_TASKBAR state,
// read from the window's _NET_WM_STATE property when it is mapped, keeps it off the taskbar, and
// _NET_REQUEST_FRAME_EXTENTS has the window manager set _NET_FRAME_EXTENTS before it is mapped.
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "window/qt/window_manager.h"

namespace cfq::window {
namespace {

xcb_connection_t* x11_connection()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || x11 == nullptr)
        return nullptr;
    return x11->connection();
}

template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> owned(Reply* reply) { return {reply, &std::free}; }

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const auto reply = owned(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a window's property, or nothing where it is not set.
std::optional<std::vector<std::uint32_t>>
property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
{
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr));
    if (reply == nullptr || reply->format != 32 || reply->type != type)
        return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint32_t>(values,
                                      values + xcb_get_property_value_length(reply.get()) / 4);
}

}  // namespace

void keep_off_taskbar(QWindow& window)
{
    xcb_connection_t* connection = x11_connection();
    if (connection == nullptr)
        return;
    const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()),
                        state, XCB_ATOM_ATOM, 32, 1, &skip);
    xcb_flush(connection);
}

QMargins frame_to_come(QWindow& window)
{
    xcb_connection_t* connection = x11_connection();
    if (connection == nullptr)
        return window.frameMargins();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const auto tree =
        owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
    if (tree == nullptr)
        return window.frameMargins();
    const xcb_window_t root = tree->root;

    // Only a window manager that says it answers is asked, so that none is waited for in vain.
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    const auto supported =
        property(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    if (request == XCB_ATOM_NONE || !supported ||
        std::find(supported->begin(), supported->end(), request) == supported->end())
        return window.frameMargins();

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    // The answer is one round trip through the window manager; a quarter of a second bounds a
    // window manager that says it answers and does not.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto frame = property(connection, id, extents, XCB_ATOM_CARDINAL);
        if (frame && frame->size() == 4)
            return QMargins(int((*frame)[0]), int((*frame)[2]), int((*frame)[1]), int((*frame)[3]));
        QThread::msleep(5);
    }
    return window.frameMargins();
}

}  // namespace cfq::window
