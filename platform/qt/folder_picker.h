// The open-file dialog: the user moves to a folder and confirms a name there, which need not
// exist, nor need its folder. Listings come from the file system's bytes, so every folder can
// be reached and the confirmed path is exact, whatever its names look like; nothing is written
// or remembered beyond the running process. It offers what users of other file dialogs reach
// for: Tab completes a typed name or path, "~" is the home folder, places beside the list, an
// editable location (Ctrl+L), names in natural order and the whole of a name cut short in its
// tool tip.
#pragma once

#include "background_listing.h"
#include "folder_listing.h"
#include "folder_places.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QCompleter;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPushButton;
class QStringListModel;

namespace kplat::qt {

class EntryListModel;

class FolderPicker final : public QDialog {
public:
    // Opens in the folder last shown by a picker of this process (or the working folder),
    // proposing proposedName.
    FolderPicker(QWidget* parent, const QString& proposedName);
    ~FolderPicker() override;
    FolderPicker(const FolderPicker&) = delete;
    FolderPicker& operator=(const FolderPicker&) = delete;

    // After an accepted run: the full path of the confirmed name, exact bytes.
    const std::string& ChosenPath() const { return m_chosen; }
    // The same in the layer's text convention (U+DC80..U+DCFF for bytes that are not UTF-8).
    std::u16string ChosenPathText() const;

    const std::string& Folder() const { return m_folder; }
    // Shows folder; select names the entry to put the cursor on once it has been read.
    void MoveTo(const std::string& folder, const std::string& select = {});
    // Whether the folder shown, or one that a completion waits for, is still being read.
    bool Reading() const { return m_listing != nullptr || m_completionListing != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void StartListing();
    void FinishListing();
    void FinishCompletionListing();
    void ResumeCompletion();
    void Fill();
    void Confirm();
    void EnterRow(int row);
    void GoUp();
    void GoToPlace(int row);
    void GoToLocation();
    void ShowLocation();
    void CurrentRowChanged(int row);
    void ProposeName();
    void ShowProblem(const QString& text);
    void ShowReading();
    // Tab in edit: true when it completed, offered candidates or has to wait for a listing;
    // false when there is nothing to complete (Tab then moves on).
    bool Complete(QLineEdit* edit);
    TypedPath Resolve(const QString& typed);

    QString m_proposedName;
    std::string m_home;
    std::string m_folder;
    std::vector<FolderEntry> m_entries; // of m_folder, in the order shown
    int m_listError = 0;
    std::unique_ptr<BackgroundListing> m_listing; // while m_folder is being read
    QTimer m_poll;                                // looks at the listings again
    std::string m_select;                         // the entry to put the cursor on
    std::optional<FolderEntry> m_picked;          // the file last chosen in the list
    std::string m_chosen;
    bool m_populating = false;

    // The folder that completion last read (other than the one shown), and a completion that
    // waits for its listing.
    std::string m_completionFolder;
    std::vector<FolderEntry> m_completionEntries;
    int m_completionError = 0;
    std::unique_ptr<BackgroundListing> m_completionListing;
    QLineEdit* m_completing = nullptr;
    QString m_completingText;

    std::vector<Place> m_placeList;

    QLineEdit* m_path;
    QPushButton* m_up;
    QListWidget* m_places;
    QListView* m_list;
    EntryListModel* m_model;
    QLabel* m_problem;
    QLineEdit* m_name;
    QPushButton* m_open;
    QCheckBox* m_hidden;
    QPushButton* m_cancel;
    QCompleter* m_completer;
    QStringListModel* m_candidates;
};

} // namespace kplat::qt
