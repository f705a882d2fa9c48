/*
 * Turns a folder's entries into list rows and decides what a row's tool tip says. Show keeps a
 * pointer to the caller's vector and an index table of visible entries, and EntryAt maps a view's
 * row through both for the lookups by name and by role. The delegate works on top: it reads the
 * tool tip the model gives, adds the full name where the row cuts it, and shows the result.
 */
#include "entry_list_model.h"

#include "utf.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

#include <utility>

namespace kplat::qt {

EntryListModel::EntryListModel(QObject* parent) : QAbstractListModel(parent) {}

void EntryListModel::SetIcons(Icons icons) {
    m_icons = std::move(icons);
}

// The rows are positions in entries, not copies: for "a", ".b", "c" without hidden ones the table
// is 0, 2. The reset calls bracket the change, so a view drops its current index and selection and
// the caller has to set them again.
void EntryListModel::Show(const std::vector<FolderEntry>& entries, bool showHidden) {
    beginResetModel();
    m_entries = &entries;
    m_rows.clear();
    m_rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (showHidden || entries[i].name.empty() || entries[i].name.front() != '.')
            m_rows.push_back(i);
    endResetModel();
}

// Null for a row outside the table, which covers the -1 of an invalid index. The second bound
// matters when the caller has emptied its vector but not yet called Show: the table is then stale.
const FolderEntry* EntryListModel::EntryAt(int row) const {
    if (!m_entries || row < 0 || static_cast<std::size_t>(row) >= m_rows.size())
        return nullptr;
    const std::size_t index = m_rows[static_cast<std::size_t>(row)];
    return index < m_entries->size() ? &(*m_entries)[index] : nullptr;
}

// Searches visible rows in order, so a hidden entry gives -1 although it is in the folder.
int EntryListModel::RowOf(std::string_view name) const {
    for (int row = 0; row < rowCount(); ++row)
        if (const FolderEntry* entry = EntryAt(row); entry && entry->name == name)
            return row;
    return -1;
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    const FolderEntry* entry = EntryAt(index.row());
    if (!entry || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return entry->shown;
    case Qt::DecorationRole:
        return entry->folder ? (entry->link ? m_icons.folderLink : m_icons.folder)
                             : (entry->link ? m_icons.fileLink : m_icons.file);
    case Qt::ToolTipRole:
        if (const QString escaped = EscapedName(entry->name); !escaped.isEmpty())
            return QStringLiteral("%1 (not UTF-8)").arg(escaped);
        return {};
    default:
        return {};
    }
}

QSize CutNameTips::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // No width of its own: a row takes the view's, so a name too long for it is cut, whichever
    // row the view measures for all.
    return {1, QStyledItemDelegate::sizeHint(option, index).height()};
}

bool CutNameTips::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The option passed in lacks the row's text; initStyleOption fills it into a copy from the
    // model.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    // Where the style draws the text, less the margins it keeps on either side.
    const QWidget* widget = item.widget ? item.widget : view;
    QStyle* style = widget->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int room =
        style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).width() - 2 * margin;
    QString tip = index.data(Qt::ToolTipRole).toString();
    if (item.fontMetrics.horizontalAdvance(item.text) > room && tip != item.text)
        tip = tip.isEmpty() ? item.text : item.text + QChar(u'\n') + tip;
    if (tip.isEmpty()) {
        // Without this, the tip of a row hovered before could stay up over one that has none.
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    // The tip goes away once the pointer leaves option.rect, so each row gets its own.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}

QString EscapedName(std::string_view name) {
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
            // The low byte of the lone surrogate is the original byte: U+DCE9 is written as \xE9.
            escaped += QStringLiteral("\\x") + QString::number(c - 0xDC00, 16).toUpper();
            any = true;
        } else {
            escaped += QChar(c);
        }
    }
    return any ? escaped : QString();
}

} // namespace kplat::qt
