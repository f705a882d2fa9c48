// The presentation of windows. The core holds every window's state and semantics; a view
// (the Qt one, or none for headless runs and tests) shows them and feeds user input back through
// the input functions of input.h.
#pragma once

#include "win_types.h"

#include <functional>
#include <optional>
#include <string>

namespace kplat {

struct Window;
struct PaintContext;

// What changed on a window, for the view.
enum ChangeBits : unsigned {
    ChangeText = 1,
    ChangeEnabled = 2,
    ChangeFocus = 4,
    ChangeIcon = 8,
    ChangeMenu = 16,
    ChangeVisible = 32,
    ChangeIconic = 64,
};

class View {
public:
    virtual ~View() = default;

    // The dialog and its controls exist; build and show their widgets.
    virtual void DialogCreated(Window& dialog) = 0;
    // The window is being destroyed; drop its widget (the object goes right after).
    virtual void WindowDestroyed(Window& w) = 0;
    // Cheap notification of a change (ChangeBits); texts should be copied at paint time. A view
    // that sets w.textPending here hears of no further change of w's text until it clears it
    // (when it shows the text): once per repaint, not once per change.
    virtual void WindowChanged(Window& w, unsigned what) = 0;
    // Runs the event loop until ended() holds; sent messages of this thread are handled inside.
    virtual void RunModalLoop(Window& dialog, const std::function<bool()>& ended) = 0;
    // Shows the open-file dialog owned by owner, proposing initialName; the confirmed full path,
    // or nothing when cancelled. Runs a nested loop that keeps handling sent messages.
    virtual std::optional<std::u16string> RunOpenFileDialog(Window* owner,
                                                            const std::u16string& initialName) = 0;
    // Opens the system menu of the window (Alt+Space, right click); choosing an item sends
    // WM_SYSCOMMAND with its id.
    virtual void OpenSystemMenu(Window& w) = 0;
    // Minimises, restores or starts moving the window, for the default system commands.
    virtual void Minimize(Window& w) = 0;
    virtual void Restore(Window& w) = 0;
    virtual void StartMove(Window& w) = 0;
    // Draws an icon into a paint context the view began.
    virtual void DrawIcon(PaintContext& pc, int x, int y, HICON icon) = 0;
    // The dialog base units of the font that dialogs use (horizontal, vertical).
    virtual void BaseUnits(int& cx, int& cy) = 0;
};

// The view of this process; none for headless runs.
void SetView(View* view);
View* CurrentView();

} // namespace kplat
