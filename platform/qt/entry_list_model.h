// The entries of the folder the picker shows, as a list model: one row per entry, shown name,
// icon by kind and, for a name that is not UTF-8, its bytes in the tool tip. It holds no item
// objects, so a folder of a hundred thousand entries is shown at once.
#pragma once

#include "folder_listing.h"

#include <QAbstractListModel>
#include <QIcon>
#include <QStyledItemDelegate>

#include <string_view>
#include <vector>

namespace kplat::qt {

class EntryListModel final : public QAbstractListModel {
public:
    struct Icons {
        QIcon folder, folderLink, file, fileLink;
    };

    explicit EntryListModel(QObject* parent);

    void SetIcons(Icons icons);
    // Shows entries (kept by the caller until the next Show), hidden ones ("." names) or not.
    void Show(const std::vector<FolderEntry>& entries, bool showHidden);

    const FolderEntry* EntryAt(int row) const;
    // The row of the entry named name (exact bytes), or -1.
    int RowOf(std::string_view name) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const std::vector<FolderEntry>* m_entries = nullptr;
    std::vector<std::size_t> m_rows; // indexes into *m_entries
    Icons m_icons;
};

// Rows as wide as the list, drawn as usual; a row whose text is cut short ("...") shows the
// whole of it in its tool tip, above the model's own tool tip.
class CutNameTips final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

// The name with each byte that is not UTF-8 written as \xHH, to tell look-alikes apart; empty
// for a name that is UTF-8 throughout.
QString EscapedName(std::string_view name);

} // namespace kplat::qt
