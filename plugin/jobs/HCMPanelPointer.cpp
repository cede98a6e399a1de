/*
 * Starts from the toolkit's pointer state and, on X11, replaces only the button flag with the
 * server's answer; a failed query leaves the toolkit's value.
 */
#include "HCMPanelPointer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

namespace HCMPanelPointer {

State query(const QWindow* window)
{
    // The toolkit asks the server for the position, in its own coordinates.
    State state{QCursor::pos(), QGuiApplication::mouseButtons() != Qt::NoButton};
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // The handle is tested first because winId() would create a native window for a QWindow that
    // has none yet.
    if (!connection || !window || !window->handle())
        return state;
    const xcb_query_pointer_cookie_t cookie = xcb_query_pointer(connection, xcb_window_t(window->winId()));
    if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection, cookie, nullptr)) {
        // The reply's mask carries modifier keys too, so Shift alone must not count as a held
        // button.
        constexpr uint16_t buttons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3
                                     | XCB_KEY_BUT_MASK_BUTTON_4 | XCB_KEY_BUT_MASK_BUTTON_5;
        state.buttonHeld = (reply->mask & buttons) != 0;
        // xcb allocates the reply with malloc and leaves it to the caller to free.
        std::free(reply);
    }
    return state;
}

std::function<State(const QWindow*)>& stateFunction()
{
    static std::function<State(const QWindow*)> function = query;
    return function;
}

}  // namespace HCMPanelPointer
