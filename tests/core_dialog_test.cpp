// The main dialog on the headless core: its state after construction and initialisation, its
// message map and data exchange, the system menu, and the chrome (About box, minimised icon).
#include "support/dialog_driver.h"
#include "support/temp_tree.h"

#include "gdi.h"
#include "input.h"
#include "pump.h"
#include "thread_queue.h"
#include "view.h"
#include "window_registry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Exposes the map for inspection.
struct MapProbe : CKestrowDlg {
    static const kplat::MessageMap* Map() { return GetThisMessageMap(); }
};

// A view that records the order in which control texts change, and otherwise runs the plain
// headless loop.
class RecordingView : public kplat::View {
public:
    std::vector<int> textChanges;
    void DialogCreated(kplat::Window& d) override { d.viewData = this; }
    void WindowDestroyed(kplat::Window&) override {}
    void WindowChanged(kplat::Window& w, unsigned what) override {
        if (what & kplat::ChangeText)
            textChanges.push_back(w.id);
    }
    void RunModalLoop(kplat::Window&, const std::function<bool()>& ended) override {
        kplat::PumpUntil(ended, kplat::PostedTasks::Run);
    }
    std::optional<std::u16string> RunOpenFileDialog(kplat::Window*,
                                                    const std::u16string&) override {
        return std::nullopt;
    }
    void OpenSystemMenu(kplat::Window&) override {}
    void Minimize(kplat::Window&) override {}
    void Restore(kplat::Window&) override {}
    void StartMove(kplat::Window&) override {}
    void DrawIcon(kplat::PaintContext&, int, int, HICON) override {}
    void BaseUnits(int& cx, int& cy) override {
        cx = 7;
        cy = 14;
    }
};

std::u16string CaptionOfFocusedDialog() {
    kplat::Window* w = kplat::FromHandle(GetFocus());
    while (w && w->parent)
        w = w->parent;
    return w ? w->text.Str() : u"";
}

} // namespace

TEST(MainDialog, ConstructionGivesSignalledEventsAnIconAndMembersInOrder) {
    CKestrowDlg dlg;
    EXPECT_EQ(WaitForSingleObject(dlg.m_pStopEvent->m_hObject, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(dlg.m_pRootEvent->m_hObject, 0), WAIT_OBJECT_0);
    ASSERT_NE(dlg.m_hIcon, nullptr);
    EXPECT_EQ(kplat::res::IconFromHandle(dlg.m_hIcon)->image.width, 32);
    const void* order[] = {&dlg.m_hIcon,          &dlg.m_strFileList,  &dlg.m_strCurrentFolder,
                           &dlg.m_btnSetFolder,   &dlg.m_btnGo,        &dlg.m_strStartingFolder,
                           &dlg.m_strFolderCount, &dlg.m_strFileCount, &dlg.m_pStopEvent,
                           &dlg.m_pRootEvent,     &dlg.m_nFileCount,   &dlg.m_nFolderCount};
    for (std::size_t i = 1; i < std::size(order); ++i)
        EXPECT_LT(order[i - 1], order[i]) << "member " << i;
}

TEST(MainDialog, MessageMapInOrder) {
    struct Want {
        UINT message, code, id;
    };
    const Want want[] = {{WM_SYSCOMMAND, 0, 0},
                         {WM_PAINT, 0, 0},
                         {WM_QUERYDRAGICON, 0, 0},
                         {WM_FILE_FOUND, 0, 0},
                         {WM_FOLDER_FOUND, 0, 0},
                         {WM_SEARCH_DONE, 0, 0},
                         {WM_COMMAND, BN_CLICKED, IDC_GO},
                         {WM_COMMAND, BN_CLICKED, IDC_SET_FOLDER},
                         {WM_DESTROY, 0, 0}};
    const kplat::MessageMapEntry* e = MapProbe::Map()->entries;
    for (const Want& w : want) {
        ASSERT_NE(e->sig, kplat::HandlerSig::End);
        EXPECT_EQ(e->message, w.message);
        EXPECT_EQ(e->code, w.code);
        EXPECT_EQ(e->id, w.id);
        ++e;
    }
    EXPECT_EQ(e->sig, kplat::HandlerSig::End);
}

namespace {

// A class with a message and two commands, and one derived from it that handles the message
// itself: called directly, without a window.
struct BaseTarget : CWnd {
    std::vector<std::string>* log = nullptr;
    LRESULT OnPing(WPARAM, LPARAM) {
        log->push_back("base ping");
        return 0;
    }
    void OnOne() { log->push_back("base one"); }
    void OnTwo() { log->push_back("base two"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(BaseTarget, CWnd)
ON_MESSAGE(WM_APP, &BaseTarget::OnPing)
ON_COMMAND(1, &BaseTarget::OnOne)
ON_COMMAND(2, &BaseTarget::OnTwo)
END_MESSAGE_MAP()

struct DerivedTarget : BaseTarget {
    LRESULT OnOwnPing(WPARAM, LPARAM) {
        log->push_back("derived ping");
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(DerivedTarget, BaseTarget)
ON_MESSAGE(WM_APP, &DerivedTarget::OnOwnPing)
END_MESSAGE_MAP()

} // namespace

// The entry found last is tried first: lookups that alternate between the classes, the
// commands' ids and their codes must each still reach the first entry for them.
TEST(MessageMaps, EachLookupFindsTheFirstEntryOfItsOwnClass) {
    std::vector<std::string> log;
    BaseTarget base;
    DerivedTarget derived;
    base.log = derived.log = &log;
    struct Step {
        CWnd* target;
        UINT message;
        WPARAM wParam;
        const char* reached; // null: no entry, the default handling
    };
    const Step steps[] = {
        {&derived, WM_APP, 0, "derived ping"},
        {&base, WM_APP, 0, "base ping"},
        {&derived, WM_APP, 0, "derived ping"},
        {&derived, WM_COMMAND, 1, "base one"},
        {&derived, WM_COMMAND, 2, "base two"},
        {&derived, WM_COMMAND, 1, "base one"},
        {&derived, WM_COMMAND, MAKEWPARAM(1, 1), nullptr}, // another notification code
        {&derived, WM_COMMAND, 3, nullptr},
        {&base, WM_COMMAND, 2, "base two"},
        {&derived, WM_APP, 0, "derived ping"},
    };
    for (const Step& s : steps) {
        log.clear();
        s.target->WindowProc(s.message, s.wParam, 0);
        EXPECT_EQ(log, s.reached ? std::vector<std::string>{s.reached} : std::vector<std::string>{})
            << (s.target == &base ? "base " : "derived ") << s.message << " " << s.wParam;
    }
}

TEST(MainDialog, InitialisationAndExchangeOrder) {
    RecordingView view;
    kplat::SetView(&view);
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        kplat::Window* w = kplat::FromHandle(dlg.m_hWnd);
        ASSERT_NE(w, nullptr);
        // The system menu ends with a separator and the About item.
        ASSERT_TRUE(w->sysMenu);
        ASSERT_EQ(w->sysMenu->items.size(), 2u);
        EXPECT_TRUE(w->sysMenu->items[0].flags & MF_SEPARATOR);
        EXPECT_EQ(w->sysMenu->items[1].id, static_cast<UINT>(IDM_ABOUT));
        EXPECT_EQ(w->sysMenu->items[1].text, u"&About Kestrow...");
        EXPECT_EQ(w->bigIcon, dlg.m_hIcon);
        EXPECT_EQ(w->smallIcon, dlg.m_hIcon);
        EXPECT_FALSE(dlg.ControlEnabled(IDC_GO));
        EXPECT_TRUE(dlg.ControlEnabled(IDC_SET_FOLDER));
        EXPECT_EQ(GetFocus(), GetDlgItem(dlg.m_hWnd, IDC_CURRENT_FOLDER));
        // Each edit is named for assistive technology: by its group box, or by its own string.
        const std::pair<int, std::u16string> names[] = {{IDC_STARTING_FOLDER, u"Starting Folder"},
                                                        {IDC_FOLDER_COUNT, u"Total Folder Count"},
                                                        {IDC_FILE_COUNT, u"Total File Count"},
                                                        {IDC_CURRENT_FOLDER, u"Current folder"},
                                                        {IDC_FILE_LIST, u"Newest file names"}};
        for (const auto& [id, name] : names)
            EXPECT_EQ(kplat::FromHandle(GetDlgItem(dlg.m_hWnd, id))->accessibleName, name) << id;
        for (int id : {IDC_FILE_LIST, IDC_CURRENT_FOLDER, IDC_STARTING_FOLDER, IDC_FOLDER_COUNT,
                       IDC_FILE_COUNT})
            EXPECT_EQ(dlg.ControlText(id), u"") << id;
        // A refresh writes the five texts in the binding order.
        view.textChanges.clear();
        dlg.m_strFileList = u"1";
        dlg.m_strCurrentFolder = u"2";
        dlg.m_strStartingFolder = u"3";
        dlg.m_strFolderCount = u"4";
        dlg.m_strFileCount = u"5";
        dlg.UpdateData(FALSE);
        EXPECT_EQ(view.textChanges,
                  (std::vector<int>{IDC_FILE_LIST, IDC_CURRENT_FOLDER, IDC_STARTING_FOLDER,
                                    IDC_FOLDER_COUNT, IDC_FILE_COUNT}));
        dlg.EndDialog(IDOK);
    });
    kplat::SetView(nullptr);
}

namespace {

// A view that hears of a text change once until it shows the text, as the Qt view does.
class ShowingView : public RecordingView {
public:
    void WindowChanged(kplat::Window& w, unsigned what) override {
        RecordingView::WindowChanged(w, what);
        if (what & kplat::ChangeText)
            w.textPending = true;
    }
};

} // namespace

// A refresh stores every changed text at once, but tells the view of a control's text only when
// it differs and the view has shown the one before. A long text's room is shared with the
// control that shows it: the member's text changed afterwards, in any way, is a change.
TEST(MainDialog, RefreshAnnouncesATextOncePerShowing) {
    enum How {
        Assigned,      // a new text with these units
        ThroughBuffer, // the member's own text overwritten through its buffer
        Appended,      // the member's own text cut to its first unit, then the rest appended
        Kept,          // the member left as it is, holding the room the control holds
    };
    struct Step {
        std::u16string text;
        bool shownBefore; // the view showed the texts before this refresh
        bool announced;
        How how = Assigned;
    };
    const std::u16string longText = u"a text of more than sixteen units";
    std::u16string longTextChangedAtEnd = longText;
    longTextChangedAtEnd.back() = u'T';
    const Step steps[] = {
        {u"12", true, true},
        {u"12", false, false}, // equal: not stored or announced again
        {u"13", false, false}, // changed, but the change before is not shown yet
        {u"14", false, false},
        {u"14", true, false}, // shown since, and nothing new
        {u"15", true, true},  // a change after the showing is announced again
        // Counts of four to sixteen units are compared four at a time: a change anywhere shows.
        {u"123456", true, true},
        {u"123457", true, true}, // in the last unit
        {u"123457", true, false},
        {u"1234567890", true, true},
        {u"1234067890", true, true}, // in the second four
        {u"2234067890", true, true}, // in the first unit
        {u"2234067890", true, false},
        {longText, true, true},
        {longText, true, false},
        {longTextChangedAtEnd, true, true}, // same length, last unit differs
        {longTextChangedAtEnd, true, false, Kept},
        {longText, true, true, ThroughBuffer},
        {longText, true, false, ThroughBuffer},
        {longTextChangedAtEnd, true, true, Appended},
        {longTextChangedAtEnd, true, false, Kept},
        {u"", true, true},
    };
    ShowingView view;
    kplat::SetView(&view);
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        kplat::Window* control = kplat::FromHandle(GetDlgItem(dlg.m_hWnd, IDC_FILE_COUNT));
        ASSERT_NE(control, nullptr);
        for (const Step& s : steps) {
            if (s.shownBefore)
                control->textPending = false;
            view.textChanges.clear();
            CString& member = dlg.m_strFileCount;
            switch (s.how) {
            case Assigned:
                member = CString(std::u16string_view(s.text));
                break;
            case ThroughBuffer: {
                const int n = static_cast<int>(s.text.size());
                std::copy(s.text.begin(), s.text.end(), member.GetBufferSetLength(n));
                member.ReleaseBuffer(n);
                break;
            }
            case Appended:
                member.Truncate(1);
                member += CString(std::u16string_view(s.text).substr(1));
                break;
            case Kept:
                break;
            }
            dlg.UpdateData(FALSE);
            const std::string what(s.text.begin(), s.text.end());
            EXPECT_EQ(dlg.ControlText(IDC_FILE_COUNT), s.text) << what;
            EXPECT_EQ(view.textChanges,
                      s.announced ? std::vector<int>{IDC_FILE_COUNT} : std::vector<int>{})
                << what;
        }
        dlg.EndDialog(IDOK);
    });
    kplat::SetView(nullptr);
}

namespace {

// The About item's string as a test sets it: empty, or missing altogether.
class MainDialogAboutString : public ::testing::TestWithParam<std::optional<std::u16string>> {
protected:
    void TearDown() override { kplat::res::ClearStringOverrides(); }
};

} // namespace

TEST_P(MainDialogAboutString, NoAboutItemWithoutIt) {
    kplat::res::OverrideStringResource(IDS_ABOUT_MENU, GetParam());
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        kplat::Window* w = kplat::FromHandle(dlg.m_hWnd);
        ASSERT_TRUE(w->sysMenu);
        EXPECT_TRUE(w->sysMenu->items.empty()); // neither separator nor item
        dlg.EndDialog(IDOK);
    });
}

INSTANTIATE_TEST_SUITE_P(Strings, MainDialogAboutString,
                         ::testing::Values(std::optional<std::u16string>(u""),
                                           std::optional<std::u16string>()),
                         [](const ::testing::TestParamInfo<std::optional<std::u16string>>& info) {
                             return std::string(info.param ? "Empty" : "Missing");
                         });

TEST(MainDialog, EnterInAnEditReadsTheControlsBackAndEnds) {
    RecordingDlg dlg;
    const INT_PTR result = RunModal(dlg, [&] {
        kplat::UserSetText(GetDlgItem(dlg.m_hWnd, IDC_STARTING_FOLDER), u"typed\r\nby hand");
        kplat::UserSetText(GetDlgItem(dlg.m_hWnd, IDC_FILE_COUNT), u"12ab3");
        kplat::PressKey(dlg.m_hWnd, kplat::Key::Enter); // focus is in the current-folder edit
    });
    EXPECT_EQ(dlg.m_strStartingFolder.Str(), u"typed\r\nby hand");
    EXPECT_EQ(dlg.m_strFileCount.Str(), u"123"); // a digits-only edit keeps digits
    EXPECT_EQ(result, IDOK);
}

namespace {

// A system command and whether it opens the About box: the About id matches with its low four
// bits ignored, as the system uses them.
struct SystemCommand {
    const char* name;
    UINT command;
    bool opensAbout;
};
void PrintTo(const SystemCommand& c, std::ostream* os) {
    *os << c.name;
}

class MainDialogSystemCommand : public ::testing::TestWithParam<SystemCommand> {};

} // namespace

TEST_P(MainDialogSystemCommand, OpensTheAboutBoxOnlyForItsId) {
    RecordingDlg dlg;
    std::u16string seen;
    RunModal(dlg, [&] {
        // Runs inside the About box's loop if one opens, else right after the command.
        kplat::ThreadQueue::Current().PostTask([&] {
            seen = CaptionOfFocusedDialog();
            if (seen == u"About Kestrow") {
                EXPECT_FALSE(IsWindowEnabled(dlg.m_hWnd)); // the owner waits behind it
                kplat::PressKey(GetFocus(), kplat::Key::Escape);
            }
        });
        kplat::ChooseSystemCommand(dlg.m_hWnd, GetParam().command);
        kplat::ThreadQueue::Current().PostTask([&] { dlg.EndDialog(IDOK); });
    });
    EXPECT_EQ(seen == u"About Kestrow", GetParam().opensAbout);
}

INSTANTIATE_TEST_SUITE_P(Commands, MainDialogSystemCommand,
                         ::testing::Values(SystemCommand{"About", 0x0010, true},
                                           SystemCommand{"AboutWithLowBits", 0x0013, true},
                                           SystemCommand{"AboutWithAllLowBits", 0x001F, true},
                                           SystemCommand{"TheIdAfterAbout", 0x0020, false},
                                           SystemCommand{"Move", SC_MOVE, false}),
                         [](const ::testing::TestParamInfo<SystemCommand>& info) {
                             return std::string(info.param.name);
                         });

TEST(MainDialog, TheCloseCommandEndsTheDialogAsCancelDoes) {
    RecordingDlg dlg;
    EXPECT_EQ(RunModal(dlg, [&] { kplat::ChooseSystemCommand(dlg.m_hWnd, SC_CLOSE); }), IDCANCEL);
}

namespace {

// A client area and where the minimised icon lands in it.
struct IconPlace {
    LONG cx, cy;
    int x, y;
};
void PrintTo(const IconPlace& p, std::ostream* os) {
    *os << p.cx << "x" << p.cy;
}

class MainDialogMinimisedPaint : public ::testing::TestWithParam<IconPlace> {};

} // namespace

TEST_P(MainDialogMinimisedPaint, CentresTheIcon) {
    const IconPlace& c = GetParam();
    RecordingDlg dlg;
    RunModal(dlg, [&] {
        kplat::Window* w = kplat::FromHandle(dlg.m_hWnd);
        w->pixelRect = {0, 0, c.cx, c.cy};
        w->iconic = true;
        dlg.SendMessage(WM_PAINT);
        const auto& drawn = kplat::LastPaintRecord();
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].x, c.x);
        EXPECT_EQ(drawn[0].y, c.y);
        EXPECT_EQ(drawn[0].icon, dlg.m_hIcon);
        EXPECT_EQ(dlg.OnQueryDragIcon(), dlg.m_hIcon);
        w->iconic = false;
        dlg.EndDialog(IDOK);
    });
}

INSTANTIATE_TEST_SUITE_P(ClientSizes, MainDialogMinimisedPaint,
                         ::testing::Values(IconPlace{36, 36, 2, 2}, IconPlace{35, 35, 2, 2},
                                           IconPlace{0, 0, -15, -15}, IconPlace{100, 40, 34, 4}),
                         [](const ::testing::TestParamInfo<IconPlace>& info) {
                             return "Client" + std::to_string(info.param.cx) + "x" +
                                    std::to_string(info.param.cy);
                         });

TEST(MainDialog, AWalkGoesOnBehindTheAboutBox) {
    TempTree t;
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 50; ++f)
            t.AddFile("d" + std::to_string(d) + "/f" + std::to_string(f));
    RecordingDlg dlg;
    std::u16string filesShown, captionSeen;
    RunModal(dlg, [&] {
        dlg.m_strStartingFolder = CString(std::u16string_view(U16(t.Path())));
        dlg.m_btnGo.EnableWindow(TRUE);
        dlg.ClickGo();
        // Inside the About box's loop: the whole walk is handled there, then the box closes.
        kplat::ThreadQueue::Current().PostTask([&] {
            captionSeen = CaptionOfFocusedDialog();
            dlg.WaitForWorker();
            filesShown = dlg.ControlText(IDC_FILE_COUNT);
            kplat::PressKey(GetFocus(), kplat::Key::Escape);
        });
        kplat::ChooseSystemCommand(dlg.m_hWnd, IDM_ABOUT);
        EXPECT_EQ(dlg.ControlText(IDC_GO), u"Go");
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(captionSeen, u"About Kestrow");
    EXPECT_EQ(filesShown, u"1000"); // the last refresh, made while the box was open
    EXPECT_EQ(dlg.m_nFolderCount, 20);
}

namespace {

// A dialog whose window goes half-way through an exchange, as it may in a loop that a
// DoDataExchange runs.
class GoneMidwayDlg : public CDialog {
public:
    GoneMidwayDlg() : CDialog(IDD_MAIN_DIALOG) {}
    CString before, after;
    CButton button;
    bool destroyInExchange = false;
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, IDC_FILE_LIST, before);
        if (destroyInExchange)
            DestroyWindow();
        DDX_Text(pDX, IDC_CURRENT_FOLDER, after);
        DDX_Control(pDX, IDC_GO, button);
    }
};

} // namespace

// The exchange finds its dialog once; once the window is gone, no control of it is reached.
TEST(DataExchange, ADialogGoneHalfWayHasNoControlsLeft) {
    GoneMidwayDlg dlg;
    RunModal(dlg, [&] {
        ASSERT_NE(dlg.button.m_hWnd, nullptr); // attached by the first exchange
        kplat::UserSetText(GetDlgItem(dlg.m_hWnd, IDC_FILE_LIST), u"list");
        kplat::UserSetText(GetDlgItem(dlg.m_hWnd, IDC_CURRENT_FOLDER), u"folder");
        dlg.after = u"kept";
        dlg.destroyInExchange = true;
        dlg.UpdateData(TRUE);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.before.Str(), u"list");
    EXPECT_EQ(dlg.after.Str(), u"kept");
    EXPECT_EQ(dlg.button.m_hWnd, nullptr);
}
