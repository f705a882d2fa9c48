#include "folder_picker.h"

#include "entry_list_model.h"
#include "folder_places.h"
#include "utf.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QStringListModel>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kplat::qt {

namespace {

// How long a folder may take to be read before the picker shows that it is reading; listing
// within it, the picker is as a plain dialog that reads at once.
constexpr std::chrono::milliseconds kPatience{200};
constexpr int kPollIntervalMs = 20;

const QString& ReadingText() {
    static const QString text = QStringLiteral("Reading the folder\u2026");
    return text;
}

// The folder the last picker of this process showed; memory only, never saved.
std::string& LastFolder() {
    static std::string folder;
    return folder;
}

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The icon drawn on a square of the list's icon size, so that every name starts at one place.
QIcon Squared(const QIcon& icon, int extent, qreal ratio) {
    QPixmap square(QSize(extent, extent) * ratio);
    square.setDevicePixelRatio(ratio);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    icon.paint(&painter, QRect(0, 0, extent, extent));
    painter.end();
    return QIcon(square);
}

// Fills list with places, each with its icon and its path as its tool tip; gives the width the
// list wants: its widest label, within bounds.
int ShowPlaces(QListWidget& list, const std::vector<Place>& places, qreal ratio) {
    QStyle* s = list.style();
    const int extent = s->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &list);
    list.setIconSize(QSize(extent, extent));
    int widest = 0;
    for (const Place& place : places) {
        const QStyle::StandardPixmap icon =
            place.kind == Place::Kind::Home     ? QStyle::SP_DirHomeIcon
            : place.kind == Place::Kind::Top    ? QStyle::SP_ComputerIcon
            : place.kind == Place::Kind::Volume ? QStyle::SP_DriveHDIcon
                                                : QStyle::SP_DirIcon;
        auto* item = new QListWidgetItem(
            Squared(s->standardIcon(icon, nullptr, &list), extent, ratio), place.label, &list);
        item->setToolTip(ShownName(place.path));
        widest = std::max(widest, list.fontMetrics().horizontalAdvance(place.label));
    }
    const int chars = list.fontMetrics().averageCharWidth();
    const int extra =
        extent + s->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list) + chars * 3;
    return std::clamp(widest + extra, chars * 14, chars * 26);
}

} // namespace

FolderPicker::FolderPicker(QWidget* parent, const QString& proposedName)
    : QDialog(parent), m_proposedName(proposedName), m_home(HomeFolder()) {
    setWindowTitle(QStringLiteral("Open"));

    // The folder shown, and where a typed path takes the picker (Enter); Ctrl+L comes here.
    auto* lookIn = new QLabel(QStringLiteral("&Look in:"), this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("folderPath"));
    m_path->setAccessibleName(QStringLiteral("Current folder"));
    m_path->setToolTip(QStringLiteral("Type a folder and press Enter to go there (Ctrl+L)"));
    m_path->installEventFilter(this);
    lookIn->setBuddy(m_path);
    auto* toLocation = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(toLocation, &QShortcut::activated, this, [this] {
        m_path->setFocus(Qt::ShortcutFocusReason);
        m_path->selectAll();
    });
    m_up = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent),
                           QStringLiteral("&Up"), this);
    m_up->setObjectName(QStringLiteral("upButton"));
    m_up->setToolTip(QStringLiteral("The folder above (Backspace)"));

    // Places: the home folder, the top, the working folder and the mounted volumes.
    m_places = new QListWidget(this);
    m_places->setObjectName(QStringLiteral("places"));
    m_places->setAccessibleName(QStringLiteral("Places"));
    m_places->setUniformItemSizes(true);
    m_places->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_places->setTextElideMode(Qt::ElideMiddle); // a path keeps its start and its end
    m_places->setItemDelegate(new CutNameTips(m_places));
    m_placeList = Places();
    m_places->setFixedWidth(ShowPlaces(*m_places, m_placeList, devicePixelRatioF()));
    m_places->installEventFilter(this);

    m_list = new QListView(this);
    m_model = new EntryListModel(m_list);
    m_list->setModel(m_model);
    m_list->setObjectName(QStringLiteral("entryList"));
    m_list->setAccessibleName(QStringLiteral("Folders and files"));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    {
        QStyle* s = style();
        const int extent = s->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_list);
        m_list->setIconSize(QSize(extent, extent));
        const qreal ratio = devicePixelRatioF();
        const auto icon = [&](QStyle::StandardPixmap which) {
            return Squared(s->standardIcon(which, nullptr, m_list), extent, ratio);
        };
        m_model->SetIcons({icon(QStyle::SP_DirIcon), icon(QStyle::SP_DirLinkIcon),
                           icon(QStyle::SP_FileIcon), icon(QStyle::SP_FileLinkIcon)});
    }
    m_list->setItemDelegate(new CutNameTips(m_list));
    m_list->installEventFilter(this);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->hide();

    auto* nameLabel = new QLabel(QStringLiteral("File &name:"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("fileNameEdit"));
    m_name->installEventFilter(this);
    nameLabel->setBuddy(m_name);
    m_open = new QPushButton(QStringLiteral("&Open"), this);
    m_open->setObjectName(QStringLiteral("openButton"));
    m_open->setDefault(true);

    m_hidden = new QCheckBox(QStringLiteral("Show &hidden files"), this);
    m_hidden->setObjectName(QStringLiteral("showHidden"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));

    // The candidates of an ambiguous completion, under the field typed in.
    m_candidates = new QStringListModel(this);
    m_completer = new QCompleter(m_candidates, this);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setMaxVisibleItems(12);
    m_completer->popup()->setObjectName(QStringLiteral("candidates"));
    m_completer->popup()->installEventFilter(this);
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& text) {
                if (auto* edit = qobject_cast<QLineEdit*>(m_completer->widget())) {
                    edit->setText(text);
                    edit->setModified(true);
                }
            });

    auto* lists = new QHBoxLayout;
    lists->addWidget(m_places);
    lists->addWidget(m_list, 1);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lookIn, 0, 0);
    grid->addWidget(m_path, 0, 1);
    grid->addWidget(m_up, 0, 2);
    grid->addLayout(lists, 1, 0, 1, 3);
    grid->addWidget(m_problem, 2, 0, 1, 3);
    grid->addWidget(nameLabel, 3, 0);
    grid->addWidget(m_name, 3, 1);
    grid->addWidget(m_open, 3, 2);
    grid->addWidget(m_hidden, 4, 0, 1, 2);
    grid->addWidget(m_cancel, 4, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);

    setTabOrder(m_path, m_up);
    setTabOrder(m_up, m_places);
    setTabOrder(m_places, m_list);
    setTabOrder(m_list, m_name);
    setTabOrder(m_name, m_open);
    setTabOrder(m_open, m_hidden);
    setTabOrder(m_hidden, m_cancel);

    connect(m_up, &QPushButton::clicked, this, [this] { GoUp(); });
    connect(m_open, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_hidden, &QCheckBox::toggled, this, [this] { Fill(); });
    m_poll.setInterval(kPollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        if (m_listing && m_listing->WaitFor(std::chrono::milliseconds(0)))
            FinishListing();
        if (m_completionListing && m_completionListing->WaitFor(std::chrono::milliseconds(0)))
            FinishCompletionListing();
    });
    // A click on a place, or Enter there, goes to it.
    connect(m_places, &QListWidget::clicked, this,
            [this](const QModelIndex& index) { GoToPlace(index.row()); });
    // A double click (or a single one, where the style activates on it) enters the entry.
    connect(m_list, &QListView::activated, this,
            [this](const QModelIndex& index) { EnterRow(index.row()); });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { CurrentRowChanged(index.row()); });
    connect(m_name, &QLineEdit::textEdited, this, [this] {
        ShowProblem(QString());
        m_completer->popup()->hide();
    });
    connect(m_path, &QLineEdit::textEdited, this, [this] { m_completer->popup()->hide(); });

    const QFontMetrics metrics(font());
    resize(metrics.averageCharWidth() * 80, metrics.height() * 28);

    // The last folder is only read, never looked up here: it may be a mount that no longer
    // answers. Gone since, it gives way to the working folder.
    MoveTo(LastFolder().empty() ? WorkingFolder() : LastFolder());
    if (!Reading() && (m_listError == ENOENT || m_listError == ENOTDIR))
        MoveTo(WorkingFolder());
    ProposeName();
    m_name->setFocus(Qt::OtherFocusReason);
}

FolderPicker::~FolderPicker() = default;

std::u16string FolderPicker::ChosenPathText() const {
    return DecodeFileName(m_chosen);
}

void FolderPicker::MoveTo(const std::string& folder, const std::string& select) {
    m_folder = folder;
    m_select = select;
    m_picked.reset();
    if (!m_completionListing)
        m_completionFolder.clear(); // read again when next completed in
    ShowLocation();
    m_up->setEnabled(m_folder != "/");
    ShowProblem(QString());
    StartListing();
}

void FolderPicker::StartListing() {
    m_entries.clear();
    m_listError = 0;
    Fill();
    // A listing still on its way for the folder left is dropped; its reader ends on its own.
    m_listing = std::make_unique<BackgroundListing>(m_folder);
    if (m_listing->WaitFor(kPatience)) {
        FinishListing();
        return;
    }
    ShowReading();
}

void FolderPicker::ShowReading() {
    ShowProblem(ReadingText());
    m_poll.start();
}

void FolderPicker::FinishListing() {
    m_listError = m_listing->Error();
    m_entries = m_listing->TakeEntries();
    m_listing.reset();
    if (!Reading())
        m_poll.stop();
    Fill();
    if (m_listError != 0)
        ShowProblem(QStringLiteral("This folder cannot be read: %1.").arg(Reason(m_listError)));
    else if (!Reading() && m_problem->text() == ReadingText())
        ShowProblem(QString());
    ResumeCompletion();
}

void FolderPicker::FinishCompletionListing() {
    m_completionError = m_completionListing->Error();
    m_completionEntries = m_completionListing->TakeEntries();
    m_completionListing.reset();
    if (!Reading()) {
        m_poll.stop();
        if (m_problem->text() == ReadingText())
            ShowProblem(QString());
    }
    ResumeCompletion();
}

void FolderPicker::ResumeCompletion() {
    // A Tab that waited for a listing completes once it is in (waiting on, should it be the other
    // listing that came), unless the text has changed since.
    if (!m_completing)
        return;
    QLineEdit* edit = std::exchange(m_completing, nullptr);
    if (edit->text() == m_completingText)
        Complete(edit);
}

void FolderPicker::ShowLocation() {
    m_path->setText(ShownName(m_folder)); // a long path shows its end, the folder's own name
    m_path->setModified(false);
}

TypedPath FolderPicker::Resolve(const QString& typed) {
    return ResolveTypedPath(m_folder, m_home, typed,
                            [this](const std::string& folder, std::vector<FolderEntry>& entries) {
                                if (folder == m_folder && !m_listing) {
                                    entries = m_entries;
                                    return true;
                                }
                                return ListFolder(folder, entries) == 0;
                            });
}

bool FolderPicker::Complete(QLineEdit* edit) {
    const QString text = edit->text();
    // Only what the user typed is completed, at its end: elsewhere Tab moves on as usual.
    if (!edit->isModified() || text.isEmpty() || edit->cursorPosition() != text.size())
        return false;
    const bool foldersOnly = edit == m_path;
    const QString before = text.left(LastComponentStart(text));
    std::string folder = m_folder;
    if (!before.isEmpty() && text != QStringLiteral("~")) {
        const TypedPath typed = Resolve(before);
        if (!typed.ambiguous.isEmpty()) {
            ShowProblem(QStringLiteral("More than one entry is shown as \u201C%1\u201D: choose the "
                                       "one you mean in the list.")
                            .arg(typed.ambiguous));
            return true;
        }
        folder = typed.path;
    }
    const std::vector<FolderEntry>* entries = nullptr;
    int error = 0;
    if (folder == m_folder && !m_listing) {
        entries = &m_entries;
        error = m_listError;
    } else if (folder == m_completionFolder && !m_completionListing) {
        entries = &m_completionEntries;
        error = m_completionError;
    } else {
        if (folder == m_folder || (m_completionListing && folder == m_completionFolder)) {
            // Already on its way: this Tab completes when it is in.
        } else {
            m_completionFolder = folder;
            m_completionEntries.clear();
            m_completionListing = std::make_unique<BackgroundListing>(folder);
            if (m_completionListing->WaitFor(kPatience)) {
                FinishCompletionListing();
                return Complete(edit);
            }
        }
        m_completing = edit;
        m_completingText = text;
        ShowReading();
        return true;
    }
    const Completion completion = CompleteTyped(text, *entries, m_hidden->isChecked(), foldersOnly);
    if (completion.text != text) {
        edit->setText(completion.text);
        edit->setModified(true);
        ShowProblem(QString());
        return true;
    }
    if (completion.candidates.size() > 1) {
        m_candidates->setStringList(completion.candidates);
        m_completer->setWidget(edit);
        m_completer->setCompletionPrefix(QString());
        m_completer->complete();
        return true;
    }
    if (error != 0 && entries->empty()) {
        ShowProblem(QStringLiteral("The folder \u201C%1\u201D cannot be read: %2.")
                        .arg(ShownName(folder), Reason(error)));
        return true;
    }
    return false;
}

void FolderPicker::Fill() {
    m_populating = true;
    m_model->Show(m_entries, m_hidden->isChecked());
    if (const int row = m_select.empty() ? -1 : m_model->RowOf(m_select); row >= 0)
        m_list->setCurrentIndex(m_model->index(row));
    m_populating = false;
}

void FolderPicker::CurrentRowChanged(int row) {
    const FolderEntry* entry = m_model->EntryAt(row);
    if (m_populating || !entry || entry->folder)
        return;
    // A file chosen in the list is its name, exactly, even where another looks the same.
    m_picked = *entry;
    m_name->setText(entry->shown);
    ShowProblem(QString());
}

void FolderPicker::EnterRow(int row) {
    const FolderEntry* entry = m_model->EntryAt(row);
    if (!entry)
        return;
    if (entry->folder) {
        MoveTo(JoinPath(m_folder, entry->name));
        return;
    }
    m_picked = *entry;
    m_name->setText(entry->shown);
    Confirm();
}

void FolderPicker::GoToPlace(int row) {
    if (row >= 0 && static_cast<std::size_t>(row) < m_placeList.size())
        MoveTo(m_placeList[static_cast<std::size_t>(row)].path);
}

void FolderPicker::GoToLocation() {
    if (!m_path->isModified()) {
        MoveTo(m_folder); // the folder shown, read again
        return;
    }
    const TypedPath typed = Resolve(m_path->text());
    if (!typed.ambiguous.isEmpty()) {
        ShowProblem(QStringLiteral("More than one entry is shown as \u201C%1\u201D: choose the "
                                   "one you mean in the list.")
                        .arg(typed.ambiguous));
        return;
    }
    int error = 0;
    if (!IsFolder(typed.path, &error)) {
        ShowProblem(QStringLiteral("The folder \u201C%1\u201D cannot be opened: %2.")
                        .arg(ShownName(typed.path), Reason(error)));
        return;
    }
    MoveTo(typed.path);
    m_name->setFocus(Qt::OtherFocusReason);
    ProposeName();
}

void FolderPicker::GoUp() {
    if (m_folder == "/")
        return;
    // The folder just left gets the cursor, for the keyboard.
    MoveTo(ParentFolder(m_folder), m_folder.substr(m_folder.find_last_of('/') + 1));
}

void FolderPicker::ProposeName() {
    m_picked.reset();
    m_name->setText(m_proposedName);
    m_name->selectAll();
}

void FolderPicker::ShowProblem(const QString& text) {
    m_problem->setText(text);
    m_problem->setVisible(!text.isEmpty());
}

void FolderPicker::Confirm() {
    const QString text = m_name->text();
    if (text.isEmpty())
        return;
    std::string path;
    bool folderOnly = false;
    if (m_picked && text == m_picked->shown) {
        path = JoinPath(m_folder, m_picked->name);
    } else {
        const TypedPath typed = Resolve(text);
        if (!typed.ambiguous.isEmpty()) {
            ShowProblem(QStringLiteral("More than one entry is shown as \u201C%1\u201D: choose the "
                                       "one you mean in the list.")
                            .arg(typed.ambiguous));
            return;
        }
        path = typed.path;
        folderOnly = typed.folderOnly;
    }

    int error = 0;
    if (IsFolder(path, &error)) {
        // A folder is moved to, as in any file dialog; the proposed name is offered there.
        MoveTo(path);
        ProposeName();
        return;
    }
    if (folderOnly) {
        ShowProblem(QStringLiteral("The folder \u201C%1\u201D cannot be opened: %2.")
                        .arg(ShownName(path), Reason(error)));
        return;
    }
    // Neither the name nor its folder has to exist: the path is taken as typed, made clean.
    m_chosen = path;
    accept();
}

bool FolderPicker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut && watched == m_path &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason && m_path->isModified())
        ShowLocation(); // a location typed and left says again where the picker is
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const bool tab = key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier;
    if (watched == m_list && enter) {
        // Enter in the list enters the entry under the cursor instead of pressing Open.
        if (const QModelIndex current = m_list->currentIndex(); current.isValid())
            EnterRow(current.row());
        else
            Confirm();
        return true;
    }
    if (watched == m_places && enter) {
        GoToPlace(m_places->currentRow());
        return true;
    }
    if (watched == m_path && enter) {
        GoToLocation();
        return true;
    }
    if ((watched == m_path || watched == m_name) && tab)
        return Complete(static_cast<QLineEdit*>(watched));
    if (watched == m_completer->popup() && tab) {
        // Tab among the candidates takes the one under the cursor and stays in the field, so
        // that the next Tab completes on from there.
        const QModelIndex current = m_completer->popup()->currentIndex();
        m_completer->popup()->hide();
        if (auto* edit = qobject_cast<QLineEdit*>(m_completer->widget());
            edit && current.isValid()) {
            edit->setText(current.data().toString());
            edit->setModified(true);
        }
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FolderPicker::keyPressEvent(QKeyEvent* event) {
    // Keys the focused control leaves alone: Backspace (outside the fields) and Alt+Up go up.
    if (event->key() == Qt::Key_Backspace ||
        (event->key() == Qt::Key_Up && event->modifiers() == Qt::AltModifier)) {
        GoUp();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FolderPicker::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The keyboard comes here at once, where the window system leaves it to the program too.
    activateWindow();
}

void FolderPicker::done(int result) {
    // Where the name was confirmed, which a typed path may have put elsewhere than shown.
    LastFolder() = result == Accepted ? ParentFolder(m_chosen) : m_folder;
    QDialog::done(result);
}

} // namespace kplat::qt
