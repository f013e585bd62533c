#pragma once
// The message history in the window: the table of rows with its filter, and the inspector of
// the selected row (raw bytes, pretty XML, headers, pictures).
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/NotKept.h"
#include "history/MessageHistory.h"

class CChunkView;
class CHistoryModel;
class IUiSeam;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;

class CHistoryPane : public QWidget {
    Q_OBJECT
public:
    // picDir: the folder "Open picture folder" opens.
    CHistoryPane(history::CMessageHistory& history, IUiSeam* seam, std::string picDir,
                 QWidget* parent = nullptr);

    // Takes in new rows (the timer calls it; tests may too).
    void Refresh();
    void ClearHistory();
    // Asks for a file and writes the selected message's exact bytes; false when nothing was
    // written.
    bool SaveSelectedMessage();
    bool ExportJsonLines(bool selectedOnly);
    // What a saved plan is composed against: the catalogue's data folder and default password,
    // and the device the rows came from, for the plan's opening comment.
    struct PlanSource {
        std::string dataDir;
        std::string defaultPassword;
        std::string device;
    };
    std::function<PlanSource()> planSource;
    // The selected rows (the replies of selected requests come along) as a plan file; asks for
    // the file, then emits planSaved. False when nothing was written.
    bool SaveSelectionAsPlan();
    // An export or a saved message that could not be written whole (its file removed).
    std::function<void(const NotKept&)> onNotKept;
    void FindNext();
    void CopyShown();
    void OpenPictureFolder();

    // Selects those of the rows (history indexes) the filter shows, the first in the inspector;
    // false when none is shown.
    bool SelectRows(const std::vector<std::size_t>& indexes);

    CHistoryModel* Model() const { return m_model; }
    QTableView* Table() const { return m_table; }
    // The history index of the row the inspector shows, or npos.
    std::size_t Shown() const { return m_shown; }
    QAction* SaveAsPlanAction() const { return m_saveAsPlanAction; }

signals:
    void planSaved(const QString& path);

private:
    void BuildWidgets();
    void ShowRow(std::size_t index);
    void ShowPretty();
    void ShowPicture(QListWidgetItem* item);
    void ApplyFilter();
    void ReportNotWritten(const QString& path, int error);  // error: errno, 0 when unknown
    CChunkView* CurrentView() const;

    history::CMessageHistory& m_history;
    IUiSeam* m_seam;
    std::string m_picDir;
    std::size_t m_shown = static_cast<std::size_t>(-1);
    std::string m_shownBytes;
    bool m_prettyDone = false;

    CHistoryModel* m_model = nullptr;
    QTimer* m_timer = nullptr;
    QComboBox* m_kindFilter = nullptr;
    QLineEdit* m_textFilter = nullptr;
    QPushButton* m_clearButton = nullptr;
    QPushButton* m_exportAllButton = nullptr;
    QPushButton* m_exportSelectedButton = nullptr;
    QPushButton* m_saveAsPlanButton = nullptr;
    QAction* m_saveAsPlanAction = nullptr;
    QTableView* m_table = nullptr;
    QTabWidget* m_tabs = nullptr;
    CChunkView* m_raw = nullptr;
    CChunkView* m_pretty = nullptr;
    QCheckBox* m_unfoldBase64 = nullptr;
    QTableWidget* m_headers = nullptr;
    QListWidget* m_pictures = nullptr;
    QPushButton* m_openPicFolder = nullptr;
    QLineEdit* m_findEdit = nullptr;
    QLabel* m_findResult = nullptr;
    QPushButton* m_copyButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QLabel* m_pictureWindow = nullptr;  // full size, not modal
};

// The body of a message (after its header) indented as XML; Base64 runs folded into
// "[Base64, N bytes]" unless unfold. Text that is no XML comes back as a line saying so.
std::string PrettyXml(const std::string& message, bool unfold);
