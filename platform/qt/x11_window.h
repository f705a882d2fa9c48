// What the view asks of the X server itself, where Qt has no call for it: the window manager's
// keyboard move, the frame it will add to a window, and word of one of the program's windows
// destroyed by another client.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QWindow>

#include <functional>
#include <optional>

namespace kplat::qt {

// Asks the window manager to move the window from the keyboard (the EWMH _NET_WM_MOVERESIZE
// keyboard move). False when the session is not X11 or the manager does not offer it.
bool StartKeyboardMove(QWindow& window);
// Whether StartKeyboardMove can work for the window: an X11 session whose manager offers it.
bool CanStartKeyboardMove(QWindow& window);

// The frame the window manager puts around the window, in device pixels: the one it has, or
// for a window not yet shown the one it will put, asked of it beforehand (the EWMH
// _NET_REQUEST_FRAME_EXTENTS); nothing when the session is not X11 or the manager does not
// answer at once.
std::optional<QMargins> FrameExtents(QWindow& window);

// Reports each X window of this program that gets destroyed, by anyone; the program's own
// windows that it destroys itself are reported too, after their widgets are gone. Does nothing
// outside X11.
class DestroyedWindowWatch final : public QAbstractNativeEventFilter {
public:
    explicit DestroyedWindowWatch(std::function<void(WId)> destroyed);
    ~DestroyedWindowWatch() override;
    DestroyedWindowWatch(const DestroyedWindowWatch&) = delete;
    DestroyedWindowWatch& operator=(const DestroyedWindowWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void(WId)> m_destroyed;
    bool m_installed = false;
};

} // namespace kplat::qt
