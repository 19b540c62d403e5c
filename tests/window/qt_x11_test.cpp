// The installer window on a real X server: what only a window system shows.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstring>

#include "window/harness_qt.h"

using cfq::test::Files;
using cfq::test::Harness;

namespace {

// Checks the Qt installer window against a live X server: the state hint stored on the window, its
// centred place with the frame counted, and the cascade of a second window. The class-wide skip in
// initTestCase keeps the later X calls off other platforms. Each test loads a Harness of its own,
// and the placement tests wait for exposure and for a frame with a top margin before they read
// geometry, because the window manager works on its own schedule.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name),
        nullptr);
    // A failed round trip gives a null reply and becomes XCB_ATOM_NONE; free takes the null
    // pointer, so both outcomes share the clean-up.
    const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

}  // namespace

class QtX11Test : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server: run with -platform xcb under Xvfb");
    }

    void windowAsksToStayOffTheTaskbar()
    {
        Harness h(Files{{"x.cfq", "A\r\nB\r\n"}});
        QVERIFY(h.load());
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11 != nullptr);
        xcb_connection_t* connection = x11->connection();
        const auto cookie =
            xcb_get_property(connection, 0, xcb_window_t(h.view->winId()),
                             atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64);
        auto* reply = xcb_get_property_reply(connection, cookie, nullptr);
        QVERIFY(reply != nullptr);
        const auto* states = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes, so 12 bytes are 3 atoms. A property that is not set gives 0, and
        // the search then finds nothing.
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        const xcb_atom_t skip = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
        const bool found = std::find(states, states + count, skip) != states + count;
        // Freed after the search, as states points into the reply, and before QVERIFY, which
        // returns from the test when it fails.
        std::free(reply);
        QVERIFY(found);
    }

    void windowIsMappedCentred()
    {
        Harness h(Files{{"x.cfq", "A\r\nB\r\n"}});
        QVERIFY(h.load());
        QVERIFY(QTest::qWaitForWindowExposed(h.view.get()));
        // Centred by its outer size, the frame the window manager drew included.
        QTRY_VERIFY2(h.view->windowHandle()->frameMargins().top() > 0,
                     "no window manager drew a frame around the window");
        const QRect screen = h.view->screen()->geometry();
        const QRect outer = h.view->frameGeometry();
        // The halves are rounded separately: 1280 / 2 - 301 / 2 is 640 - 150 = 490, where (1280 -
        // 301) / 2 would be 489.
        QCOMPARE(outer.left(), screen.width() / 2 - outer.width() / 2);
        QCOMPARE(outer.top(), screen.height() / 2 - outer.height() / 2);
    }

    void aSecondWindowIsCascadedFromTheFirst()
    {
        Harness first(Files{{"first.cfq", "A\r\nB\r\n"}});
        QVERIFY(first.load());
        QVERIFY(QTest::qWaitForWindowExposed(first.view.get()));
        QTRY_VERIFY2(first.view->windowHandle()->frameMargins().top() > 0,
                     "no window manager drew a frame around the window");
        // The window manager lists the first window before the second looks for it.
        QTRY_COMPARE(first.view->frameGeometry().topLeft(),
                     first.view->geometry().topLeft() -
                         QPoint(first.view->windowHandle()->frameMargins().left(),
                                first.view->windowHandle()->frameMargins().top()));
        Harness second(Files{{"second.cfq", "A\r\nB\r\n"}});
        QVERIFY(second.load());
        QVERIFY(QTest::qWaitForWindowExposed(second.view.get()));
        QCOMPARE(second.view->windowTitle(),
                 QStringLiteral("second.cfq - Zorvan Config File Installer"));
        const int step = first.view->windowHandle()->frameMargins().top();
        // Retried, since the window manager may place the window after it is exposed. With a top
        // margin of 24 the second frame stands 24 right and 24 down.
        QTRY_COMPARE(second.view->frameGeometry().topLeft(),
                     first.view->frameGeometry().topLeft() + QPoint(step, step));
        QCOMPARE(first.view->frameGeometry().topLeft(),
                 QPoint(first.view->screen()->geometry().width() / 2 -
                            first.view->frameGeometry().width() / 2,
                        first.view->screen()->geometry().height() / 2 -
                            first.view->frameGeometry().height() / 2));
    }
};

QTEST_MAIN(QtX11Test)
#include "qt_x11_test.moc"
