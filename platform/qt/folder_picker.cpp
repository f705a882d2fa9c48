#include "folder_picker.h"

#include "entry_list_model.h"
#include "utf.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

#include <cerrno>
#include <cstring>

#include <unistd.h>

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

// getcwd answers from the kernel's own records, never from the file system.
std::string WorkingFolder() {
    std::string buffer(4096, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer.empty() || buffer.front() != '/' ? std::string("/") : buffer;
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

} // namespace

FolderPicker::FolderPicker(QWidget* parent, const QString& proposedName)
    : QDialog(parent), m_proposedName(proposedName) {
    setWindowTitle(QStringLiteral("Open"));

    auto* lookIn = new QLabel(QStringLiteral("Look in:"), this);
    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("folderPath"));
    m_path->setReadOnly(true);
    m_path->setFocusPolicy(Qt::ClickFocus);
    m_path->setAccessibleName(QStringLiteral("Current folder"));
    lookIn->setBuddy(m_path);
    m_up = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent),
                           QStringLiteral("&Up"), this);
    m_up->setObjectName(QStringLiteral("upButton"));
    m_up->setToolTip(QStringLiteral("The folder above (Backspace)"));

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
    m_list->installEventFilter(this);

    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->hide();

    auto* nameLabel = new QLabel(QStringLiteral("File &name:"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("fileNameEdit"));
    nameLabel->setBuddy(m_name);
    m_open = new QPushButton(QStringLiteral("&Open"), this);
    m_open->setObjectName(QStringLiteral("openButton"));
    m_open->setDefault(true);

    m_hidden = new QCheckBox(QStringLiteral("Show &hidden files"), this);
    m_hidden->setObjectName(QStringLiteral("showHidden"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));

    auto* grid = new QGridLayout(this);
    grid->addWidget(lookIn, 0, 0);
    grid->addWidget(m_path, 0, 1);
    grid->addWidget(m_up, 0, 2);
    grid->addWidget(m_list, 1, 0, 1, 3);
    grid->addWidget(m_problem, 2, 0, 1, 3);
    grid->addWidget(nameLabel, 3, 0);
    grid->addWidget(m_name, 3, 1);
    grid->addWidget(m_open, 3, 2);
    grid->addWidget(m_hidden, 4, 0, 1, 2);
    grid->addWidget(m_cancel, 4, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);

    setTabOrder(m_up, m_list);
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
    });
    // A double click (or a single one, where the style activates on it) enters the entry.
    connect(m_list, &QListView::activated, this,
            [this](const QModelIndex& index) { EnterRow(index.row()); });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { CurrentRowChanged(index.row()); });
    connect(m_name, &QLineEdit::textEdited, this, [this] { ShowProblem(QString()); });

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
    m_path->setText(ShownName(m_folder)); // a long path shows its end, the folder's own name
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
    ShowProblem(ReadingText());
    m_poll.start();
}

void FolderPicker::FinishListing() {
    m_poll.stop();
    m_listError = m_listing->Error();
    m_entries = m_listing->TakeEntries();
    m_listing.reset();
    Fill();
    if (m_listError != 0)
        ShowProblem(QStringLiteral("This folder cannot be read: %1.").arg(Reason(m_listError)));
    else if (m_problem->text() == ReadingText())
        ShowProblem(QString());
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
        const TypedPath typed = ResolveTypedPath(
            m_folder, text, [this](const std::string& folder, std::vector<FolderEntry>& entries) {
                if (folder == m_folder && !m_listing) {
                    entries = m_entries;
                    return true;
                }
                return ListFolder(folder, entries) == 0;
            });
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
    const std::string folder = ParentFolder(path);
    if (!IsFolder(folder, &error) && (error == ENOENT || error == ENOTDIR)) {
        ShowProblem(
            QStringLiteral("The folder \u201C%1\u201D does not exist.").arg(ShownName(folder)));
        return;
    }
    m_chosen = path;
    accept();
}

bool FolderPicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter in the list enters the entry under the cursor instead of pressing Open.
            if (const QModelIndex current = m_list->currentIndex(); current.isValid())
                EnterRow(current.row());
            else
                Confirm();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FolderPicker::keyPressEvent(QKeyEvent* event) {
    // Keys the focused control leaves alone: Backspace (outside the name) and Alt+Up go up.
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
