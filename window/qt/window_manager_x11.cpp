// On X11 the window asks the window manager through EWMH: the _NET_WM_STATE_SKIP_TASKBAR state,
// read from the window's _NET_WM_STATE property when it is mapped, keeps it off the taskbar, and
// _NET_REQUEST_FRAME_EXTENTS has the window manager set _NET_FRAME_EXTENTS before it is mapped.
// Every installer window carries the property CFQ_INSTALLER_WINDOW; other processes' ones are
// found among the window manager's _NET_CLIENT_LIST.
#include <QGuiApplication>
#include <QRect>
#include <QWindow>
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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

// The atoms the window uses, interned all at once: one round trip for all of them.
struct Atoms {
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t skip_taskbar = XCB_ATOM_NONE;
    xcb_atom_t supported = XCB_ATOM_NONE;
    xcb_atom_t request_extents = XCB_ATOM_NONE;
    xcb_atom_t extents = XCB_ATOM_NONE;
    xcb_atom_t client_list = XCB_ATOM_NONE;
    xcb_atom_t installer = XCB_ATOM_NONE;
};

// Interned again only for another connection, as a test's second X server would need. The frame
// is asked for on a thread of its own, so the window's thread may ask at the same time.
Atoms atoms(xcb_connection_t* connection)
{
    static std::mutex guard;
    const std::lock_guard lock(guard);
    static xcb_connection_t* interned_on = nullptr;
    static Atoms interned;
    if (interned_on == connection)
        return interned;
    interned_on = connection;
    interned = [connection] {
        const std::array<const char*, 7> names{"_NET_WM_STATE",       "_NET_WM_STATE_SKIP_TASKBAR",
                                               "_NET_SUPPORTED",      "_NET_REQUEST_FRAME_EXTENTS",
                                               "_NET_FRAME_EXTENTS",  "_NET_CLIENT_LIST",
                                               "CFQ_INSTALLER_WINDOW"};
        std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
        for (std::size_t k = 0; k < names.size(); ++k)
            cookies[k] = xcb_intern_atom(
                connection, 0, static_cast<std::uint16_t>(std::strlen(names[k])), names[k]);
        std::array<xcb_atom_t, names.size()> found{};
        for (std::size_t k = 0; k < names.size(); ++k) {
            const auto reply = owned(xcb_intern_atom_reply(connection, cookies[k], nullptr));
            found[k] = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        return Atoms{found[0], found[1], found[2], found[3], found[4], found[5], found[6]};
    }();
    return interned;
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
    const Atoms names = atoms(connection);
    if (names.state == XCB_ATOM_NONE || names.skip_taskbar == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()),
                        names.state, XCB_ATOM_ATOM, 32, 1, &names.skip_taskbar);
    xcb_flush(connection);
}

namespace {

std::optional<QMargins> margins_of(xcb_connection_t* connection, xcb_window_t id,
                                   xcb_atom_t extents)
{
    const auto frame = property(connection, id, extents, XCB_ATOM_CARDINAL);
    if (!frame || frame->size() != 4)
        return std::nullopt;
    return QMargins(int((*frame)[0]), int((*frame)[2]), int((*frame)[1]), int((*frame)[3]));
}

// Waits on a connection of its own, whose events Qt does not read, until the window manager
// changes the window's frame extents or the time is up.
bool frame_extents_changed(xcb_connection_t* own, xcb_window_t id, xcb_atom_t extents,
                           std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd socket{xcb_get_file_descriptor(own), POLLIN, 0};
    for (;;) {
        while (const auto event = owned(xcb_poll_for_event(own))) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (change->window == id && change->atom == extents)
                return true;
        }
        if (xcb_connection_has_error(own))
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&socket, 1, int(left.count()) + 1) <= 0)
            return false;
    }
}

}  // namespace

struct FrameToCome::Asked {
    std::thread asking;
    std::optional<QMargins> frame;  // the window manager's answer, once asking has ended
};

namespace {

// Asks the window manager for the frame it will draw and waits for its answer until deadline;
// nothing where it says it does not answer, or does not in time.
std::optional<QMargins> ask_for_frame(xcb_connection_t* connection, xcb_window_t id,
                                      std::chrono::steady_clock::time_point deadline)
{
    const auto tree_cookie = xcb_query_tree(connection, id);
    const Atoms names = atoms(connection);
    const auto tree = owned(xcb_query_tree_reply(connection, tree_cookie, nullptr));
    if (tree == nullptr)
        return std::nullopt;
    const xcb_window_t root = tree->root;

    // Only a window manager that says it answers is asked, so that none is waited for in vain.
    const auto supported = property(connection, root, names.supported, XCB_ATOM_ATOM);
    if (names.request_extents == XCB_ATOM_NONE || names.extents == XCB_ATOM_NONE || !supported ||
        std::find(supported->begin(), supported->end(), names.request_extents) == supported->end())
        return std::nullopt;

    // Waited for on a connection of its own, whose events Qt does not read; without one the
    // property is read once, as it stands.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> own(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(own.get()))
        return margins_of(connection, id, names.extents);
    // The change is watched for before the request is sent, so that the answer cannot be missed.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(own.get(), id, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = names.request_extents;
    xcb_send_event(own.get(), 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(own.get());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    (void)frame_extents_changed(own.get(), id, names.extents,
                                std::max(left, std::chrono::milliseconds(0)));
    return margins_of(own.get(), id, names.extents);
}

}  // namespace

FrameToCome::FrameToCome(QWindow& window) : window_(window)
{
    xcb_connection_t* connection = x11_connection();
    if (connection == nullptr)
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    // A quarter of a second bounds a window manager that says it answers and does not.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    // Asked aside: the round trips and the window manager's answer take their time while the
    // window's thread makes the controls.
    asked_ = std::make_unique<Asked>();
    try {
        asked_->asking = std::thread([asked = asked_.get(), connection, id, deadline] {
            asked->frame = ask_for_frame(connection, id, deadline);
        });
    } catch (const std::system_error&) {
        asked_->frame = ask_for_frame(connection, id, deadline);  // no thread to be had
    }
}

FrameToCome::~FrameToCome()
{
    if (asked_ != nullptr && asked_->asking.joinable())
        asked_->asking.join();
}

QMargins FrameToCome::margins()
{
    if (asked_ == nullptr)
        return window_.frameMargins();
    if (asked_->asking.joinable())
        asked_->asking.join();
    return asked_->frame.value_or(window_.frameMargins());
}

namespace {

// Where the other installer windows have the top-left of their client areas, in root
// coordinates: each question asked of all the window manager's clients at once, so that a
// desktop of many windows costs three round trips, not two for each window.
std::vector<QPoint> installer_windows(xcb_connection_t* connection, xcb_window_t self,
                                      xcb_window_t root, const Atoms& names)
{
    const auto clients = property(connection, root, names.client_list, XCB_ATOM_WINDOW);
    if (!clients)
        return {};
    std::vector<xcb_get_property_cookie_t> marks;
    for (const std::uint32_t client : *clients)
        marks.push_back(
            xcb_get_property(connection, 0, client, names.installer, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<xcb_translate_coordinates_cookie_t> places;
    for (std::size_t k = 0; k < clients->size(); ++k) {
        const auto mark = owned(xcb_get_property_reply(connection, marks[k], nullptr));
        if ((*clients)[k] != self && mark != nullptr && mark->format == 32 &&
            mark->type == XCB_ATOM_CARDINAL)
            places.push_back(xcb_translate_coordinates(connection, (*clients)[k], root, 0, 0));
    }
    std::vector<QPoint> found;
    for (const auto& place : places)
        if (const auto where = owned(xcb_translate_coordinates_reply(connection, place, nullptr)))
            found.emplace_back(where->dst_x, where->dst_y);
    return found;
}

}  // namespace

QPoint cascaded(QWindow& window, QPoint client, QRect outer, QRect screen, int step)
{
    xcb_connection_t* connection = x11_connection();
    if (connection == nullptr)
        return client;
    const Atoms names = atoms(connection);
    if (names.installer == XCB_ATOM_NONE || names.client_list == XCB_ATOM_NONE)
        return client;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const std::uint32_t mark = 1;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, names.installer, XCB_ATOM_CARDINAL,
                        32, 1, &mark);
    // With one screen its root is known without asking the server.
    xcb_window_t root = XCB_WINDOW_NONE;
    if (const xcb_setup_t* setup = xcb_get_setup(connection); xcb_setup_roots_length(setup) == 1) {
        root = xcb_setup_roots_iterator(setup).data->root;
    } else {
        const auto tree =
            owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
        if (tree == nullptr)
            return client;
        root = tree->root;
    }
    const std::vector<QPoint> others = installer_windows(connection, id, root, names);
    for (int moved = 0;
         moved < 16 && std::find(others.begin(), others.end(), client) != others.end(); ++moved) {
        if (outer.right() + step > screen.right() || outer.bottom() + step > screen.bottom())
            break;
        client += QPoint(step, step);
        outer.translate(step, step);
    }
    return client;
}

}  // namespace cfq::window
