#include "folder_picker.h"

#include "utf.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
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

bool Hidden(const FolderEntry& entry) {
    return !entry.name.empty() && entry.name.front() == '.';
}

// The name with each byte that is not UTF-8 written as \xHH, to tell look-alikes apart; empty
// for a name that is UTF-8 throughout.
QString EscapedName(const std::string& name) {
    const std::u16string text = DecodeFileName(name);
    QString escaped;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (pair) {
            escaped += QChar(c);
            escaped += QChar(text[++i]);
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            escaped += QStringLiteral("\\x") + QString::number(c - 0xDC00, 16).toUpper();
            any = true;
        } else {
            escaped += QChar(c);
        }
    }
    return any ? escaped : QString();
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

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("entryList"));
    m_list->setAccessibleName(QStringLiteral("Folders and files"));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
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
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { EnterRow(m_list->row(item)); });
    connect(m_list, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem* item) { CurrentRowChanged(item); });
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
    m_path->setText(ShownName(m_folder));
    m_path->setCursorPosition(0);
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
    // Folders first, then by the name as shown, then by the bytes so that look-alikes keep
    // one order.
    std::sort(m_entries.begin(), m_entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        if (a.folder != b.folder)
            return a.folder;
        if (const int c = a.shown.compare(b.shown, Qt::CaseInsensitive); c != 0)
            return c < 0;
        return a.name < b.name;
    });
    Fill();
    if (m_listError != 0)
        ShowProblem(QStringLiteral("This folder cannot be read: %1.").arg(Reason(m_listError)));
    else if (m_problem->text() == ReadingText())
        ShowProblem(QString());
}

void FolderPicker::Fill() {
    m_populating = true;
    m_list->clear();
    QStyle* s = style();
    const int extent = s->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_list);
    m_list->setIconSize(QSize(extent, extent));
    const qreal ratio = devicePixelRatioF();
    const auto icon = [&](QStyle::StandardPixmap which) {
        return Squared(s->standardIcon(which, nullptr, m_list), extent, ratio);
    };
    const QIcon folderIcon = icon(QStyle::SP_DirIcon);
    const QIcon folderLinkIcon = icon(QStyle::SP_DirLinkIcon);
    const QIcon fileIcon = icon(QStyle::SP_FileIcon);
    const QIcon fileLinkIcon = icon(QStyle::SP_FileLinkIcon);
    const bool showHidden = m_hidden->isChecked();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const FolderEntry& entry = m_entries[i];
        if (!showHidden && Hidden(entry))
            continue;
        auto* item = new QListWidgetItem(entry.folder ? (entry.link ? folderLinkIcon : folderIcon)
                                                      : (entry.link ? fileLinkIcon : fileIcon),
                                         entry.shown, m_list);
        item->setData(Qt::UserRole, static_cast<qulonglong>(i));
        if (const QString escaped = EscapedName(entry.name); !escaped.isEmpty())
            item->setToolTip(QStringLiteral("%1 (not UTF-8)").arg(escaped));
        if (!m_select.empty() && entry.name == m_select)
            m_list->setCurrentItem(item);
    }
    m_populating = false;
}

const FolderEntry* FolderPicker::EntryOf(const QListWidgetItem* item) const {
    if (!item)
        return nullptr;
    const auto index = item->data(Qt::UserRole).toULongLong();
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

void FolderPicker::CurrentRowChanged(QListWidgetItem* item) {
    const FolderEntry* entry = EntryOf(item);
    if (m_populating || !entry || entry->folder)
        return;
    // A file chosen in the list is its name, exactly, even where another looks the same.
    m_picked = *entry;
    m_name->setText(entry->shown);
    ShowProblem(QString());
}

void FolderPicker::EnterRow(int row) {
    const FolderEntry* entry = EntryOf(m_list->item(row));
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
            if (QListWidgetItem* item = m_list->currentItem())
                EnterRow(m_list->row(item));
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
