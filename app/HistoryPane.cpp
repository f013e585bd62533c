/*
 * Shows the message history as a filterable table beside an inspector of one chosen message, with
 * raw, pretty XML, header and picture tabs. A 50 ms timer pulls new history rows into
 * CHistoryModel. Choosing a row runs ShowRow, which reads that message's bytes once into
 * m_shownBytes for every tab; the XML view is built only while its tab is open. Saving a message,
 * exporting JSON lines and saving a selection as a plan write to files chosen through IUiSeam, and
 * failures go through ReportNotWritten. m_shown holds the inspected history index, or kNoRow when
 * none.
 */
#include "HistoryPane.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "ChunkView.h"
#include "HistoryModel.h"
#include "Translations.h"
#include "UiSeam.h"
#include "catalogue/Catalogue.h"
#include "platform/OwnerOnlyFile.h"
#include "plansave/PlanWriter.h"

namespace {

// Stands for "no message" in m_shown and ShowRow.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
// A text run at least this long made only of Base64 characters is taken as Base64.
constexpr std::size_t kMinBase64Run = 64;

// Every character must be in the Base64 alphabet or be whitespace, and the length counts the
// whitespace too. So a 20-character token is left as it is, while a long picture payload is
// folded.
bool IsBase64Run(const char* text) {
    std::size_t n = 0;
    for (const char* p = text; *p; ++p, ++n) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=' || c == '\r' ||
                        c == '\n' || c == ' ' || c == '\t';
        if (!ok) return false;
    }
    return n >= kMinBase64Run;
}

// Recursive. A text or CDATA node that is a Base64 run is replaced by a placeholder giving its
// length in characters: a 40000-character payload becomes "[Base64, 40000 bytes]". Other nodes are
// searched through for such runs.
void FoldBase64(pugi::xml_node node) {
    for (pugi::xml_node child : node.children()) {
        if ((child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) &&
            IsBase64Run(child.value())) {
            const std::size_t size = std::char_traits<char>::length(child.value());
            child.set_value(("[Base64, " + std::to_string(size) + " bytes]").c_str());
        } else {
            FoldBase64(child);
        }
    }
}

// Finds the first blank line, in CRLF or LF form, whichever comes first, and returns the offset
// just after it, or npos when there is none. For example, headers whose "\r\n\r\n" starts at 120
// give a body at 124.
std::size_t BodyStart(const std::string& message) {
    const std::size_t crlf = message.find("\r\n\r\n");
    const std::size_t lf = message.find("\n\n");
    if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
    if (lf == std::string::npos || (crlf != std::string::npos && crlf < lf)) return crlf + 4;
    return lf + 2;
}

}  // namespace

// A message without a blank line gives an empty body. Parsing it fails, and the text returned then
// names pugixml's reason instead of XML. Unless unfold is set, Base64 runs are folded, which keeps
// a picture-laden event readable.
std::string PrettyXml(const std::string& message, bool unfold) {
    const std::size_t start = BodyStart(message);
    const std::string_view body =
        start == std::string::npos ? std::string_view() : std::string_view(message).substr(start);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_declaration);
    if (body.empty() || !parsed) return std::string("(no XML body: ") + parsed.description() + ")";
    if (!unfold) FoldBase64(doc);
    std::ostringstream out;
    // Saved with two-space indentation.
    doc.save(out, "  ", pugi::format_indent);
    return out.str();
}

CHistoryPane::CHistoryPane(history::CMessageHistory& history, IUiSeam* seam, std::string picDir,
                           QWidget* parent)
    : QWidget(parent), m_history(history), m_seam(seam), m_picDir(std::move(picDir)) {
    BuildWidgets();
    // The receiver never calls into the UI for rows: the view looks for new ones a few times
    // a second, however many arrived meanwhile.
    m_timer = new QTimer(this);
    // Every 50 ms, whatever number of rows arrived in between is taken in by one model Refresh.
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] { Refresh(); });
    m_timer->start();
}

void CHistoryPane::BuildWidgets() {
    auto named = [](QWidget* w, const char* objectName, const QString& accessible) {
        w->setObjectName(QString::fromLatin1(objectName));
        w->setAccessibleName(accessible);
    };
    auto button = [&](const char* objectName, const QString& text) {
        auto* b = new QPushButton(text, this);
        named(b, objectName, text);
        // Not auto-default, so Enter pressed in the pane does not press one of these buttons.
        b->setAutoDefault(false);
        return b;
    };
    m_kindFilter = new QComboBox(this);
    named(m_kindFilter, "historyKindFilter", tr("Filter by kind"));
    m_kindFilter->addItems(CHistoryModel::KindFilterNames());
    m_textFilter = new QLineEdit(this);
    named(m_textFilter, "historyTextFilter", tr("Filter by text"));
    m_textFilter->setPlaceholderText(tr("Filter"));
    m_clearButton = button("clearHistoryButton", tr("Clear history"));
    // The accessible name keeps the longer "Clear history", while the visible caption is short.
    m_clearButton->setText(tr("Clear"));
    m_exportAllButton = button("exportAllButton", tr("Export all as JSON lines"));
    m_exportSelectedButton = button("exportSelectedButton", tr("Export selected as JSON lines"));
    m_saveAsPlanButton = button("saveAsPlanButton", tr("Save as plan..."));

    m_model = new CHistoryModel(m_history, this);
    m_table = new QTableView(this);
    named(m_table, "historyTable", tr("Message history"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->verticalHeader()->hide();
    // Fixed row heights: the view never measures rows, whatever their number.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The height is derived from the font: text height plus 4 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(false);
    // The Kind column takes the spare width; the others keep their own.
    m_table->horizontalHeader()->setSectionResizeMode(CHistoryModel::KindColumn,
                                                      QHeaderView::Stretch);
    m_table->setWordWrap(false);

    m_raw = new CChunkView(this);
    named(m_raw, "inspectorRaw", tr("Raw"));
    m_pretty = new CChunkView(this);
    named(m_pretty, "inspectorPretty", tr("Pretty XML"));
    m_unfoldBase64 = new QCheckBox(tr("Unfold Base64"), this);
    named(m_unfoldBase64, "unfoldBase64", tr("Unfold Base64"));
    m_headers = new QTableWidget(0, 2, this);
    named(m_headers, "inspectorHeaders", tr("Headers"));
    m_headers->setHorizontalHeaderLabels({tr("Name"), tr("Value")});
    m_headers->horizontalHeader()->setStretchLastSection(true);
    m_headers->verticalHeader()->hide();
    // The header table is read-only; it is refilled by ShowRow for each message.
    m_headers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pictures = new QListWidget(this);
    named(m_pictures, "inspectorPictures", tr("Pictures"));
    m_pictures->setViewMode(QListView::IconMode);
    m_pictures->setIconSize(QSize(128, 96));
    m_pictures->setResizeMode(QListView::Adjust);
    m_openPicFolder = button("openPictureFolderButton", tr("Open picture folder"));

    auto* prettyPage = new QWidget(this);
    auto* prettyLayout = new QVBoxLayout(prettyPage);
    prettyLayout->setContentsMargins(0, 0, 0, 0);
    prettyLayout->addWidget(m_unfoldBase64);
    prettyLayout->addWidget(m_pretty, 1);
    auto* picturePage = new QWidget(this);
    auto* pictureLayout = new QVBoxLayout(picturePage);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    pictureLayout->addWidget(m_pictures, 1);
    auto* pictureButtons = new QHBoxLayout;
    pictureButtons->addStretch(1);
    pictureButtons->addWidget(m_openPicFolder);
    pictureLayout->addLayout(pictureButtons);

    m_tabs = new QTabWidget(this);
    named(m_tabs, "messageInspector", tr("Message inspector"));
    // The Pretty XML page must stay at index 1: ShowPretty and CurrentView test the current index
    // by that number.
    m_tabs->addTab(m_raw, tr("Raw"));
    m_tabs->addTab(prettyPage, tr("Pretty XML"));
    m_tabs->addTab(m_headers, tr("Headers"));
    m_tabs->addTab(picturePage, tr("Pictures"));

    m_findEdit = new QLineEdit(this);
    named(m_findEdit, "inspectorFind", tr("Find"));
    m_findEdit->setPlaceholderText(tr("Find (Ctrl+F)"));
    m_findResult = new QLabel(this);
    m_findResult->setObjectName(QStringLiteral("inspectorFindResult"));
    m_copyButton = button("inspectorCopyButton", tr("Copy"));
    m_saveButton = button("inspectorSaveButton", tr("Save to file"));

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(m_kindFilter);
    filterRow->addWidget(m_textFilter, 1);
    filterRow->addWidget(m_clearButton);
    filterRow->addWidget(m_exportAllButton);
    filterRow->addWidget(m_exportSelectedButton);
    filterRow->addWidget(m_saveAsPlanButton);
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addLayout(filterRow);
    leftLayout->addWidget(m_table, 1);

    auto* findRow = new QHBoxLayout;
    findRow->addWidget(m_findEdit, 1);
    findRow->addWidget(m_findResult);
    findRow->addWidget(m_copyButton);
    findRow->addWidget(m_saveButton);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_tabs, 1);
    rightLayout->addLayout(findRow);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("historySplitter"));
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);

    // Both filter controls lead to ApplyFilter, so each keystroke in the text filter rescans the
    // whole history.
    connect(m_kindFilter, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(m_textFilter, &QLineEdit::textChanged, this, [this] { ApplyFilter(); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { ClearHistory(); });
    connect(m_exportAllButton, &QPushButton::clicked, this, [this] { ExportJsonLines(false); });
    connect(m_exportSelectedButton, &QPushButton::clicked, this, [this] { ExportJsonLines(true); });
    connect(m_saveAsPlanButton, &QPushButton::clicked, this, [this] { SaveSelectionAsPlan(); });
    m_saveAsPlanAction = new QAction(tr("Save as plan..."), this);
    m_saveAsPlanAction->setObjectName(QStringLiteral("saveAsPlanAction"));
    connect(m_saveAsPlanAction, &QAction::triggered, this, [this] { SaveSelectionAsPlan(); });
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_table->addAction(m_saveAsPlanAction);
    // The current row drives the inspector; an invalid current index, as after a reset, empties
    // it.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                ShowRow(current.isValid() ? m_model->HistoryIndex(current.row()) : kNoRow);
            });
    // Switching tabs lets ShowPretty build the XML view the first time its tab opens.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { ShowPretty(); });
    connect(m_unfoldBase64, &QCheckBox::toggled, this, [this] {
        // Clearing m_prettyDone forces a rebuild with the new folding, at once if the tab is open,
        // otherwise when it opens.
        m_prettyDone = false;
        ShowPretty();
    });
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { FindNext(); });
    connect(m_copyButton, &QPushButton::clicked, this, [this] { CopyShown(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { SaveSelectedMessage(); });
    connect(m_openPicFolder, &QPushButton::clicked, this, [this] { OpenPictureFolder(); });
    connect(m_pictures, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { ShowPicture(item); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    // This context makes Ctrl+F act only while the focus is inside this pane.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    find->setWhatsThis(tr("Find in the history's message"));
    connect(find, &QShortcut::activated, this, [this] {
        m_findEdit->setFocus();
        m_findEdit->selectAll();
    });
}

void CHistoryPane::Refresh() {
    QScrollBar* bar = m_table->verticalScrollBar();
    // Follow new rows only while the user is at the end and has no row chosen: a chosen row
    // stays where it is, so a click never lands on a row that moved under the pointer.
    const bool atEnd = bar->value() >= bar->maximum();
    // Any selected row counts as chosen, not only the current one.
    const bool chosen = m_table->selectionModel()->hasSelection();
    // The view scrolls only when the model reported new visible rows.
    if (m_model->Refresh() && atEnd && !chosen) m_table->scrollToBottom();
}

// History indexes hidden by the filter are skipped. The first visible one becomes current,
// replacing the old selection, the rest are added to it, and the view scrolls to the first.
// Returns false when none is visible.
bool CHistoryPane::SelectRows(const std::vector<std::size_t>& indexes) {
    Refresh();  // rows the timer has not taken in yet
    QItemSelection selection;
    int first = -1;
    for (const std::size_t index : indexes) {
        const int row = m_model->RowOf(index);
        if (row < 0) continue;
        if (first < 0) first = row;
        selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount({}) - 1));
    }
    if (first < 0) return false;
    QItemSelectionModel* model = m_table->selectionModel();
    model->setCurrentIndex(m_model->index(first, 0),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    model->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_table->scrollTo(m_model->index(first, 0));
    return true;
}

void CHistoryPane::ApplyFilter() {
    // Kept before the filter changes, so the same message can be looked for among the new rows.
    const std::size_t shown = m_shown;
    m_model->SetFilter(static_cast<CHistoryModel::KindFilter>(m_kindFilter->currentIndex()),
                       m_textFilter->text());
    // The row shown stays chosen when the new filter keeps it; otherwise the list follows the
    // newest rows again.
    const int row = shown == kNoRow ? -1 : m_model->RowOf(shown);
    if (row < 0) {
        ShowRow(kNoRow);
        m_table->scrollToBottom();
        return;
    }
    const QModelIndex index = m_model->index(row, 0);
    // Making the row current again brings ShowRow back through currentRowChanged, which reloads
    // the inspector.
    m_table->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(index);
}

void CHistoryPane::ClearHistory() {
    const QString question =
        tr("Clear the history of %1 rows? The files on disk are kept.").arg(m_history.Count());
    // With an empty history this returns before asking; the clear goes through the model so a
    // reset wraps it.
    if (m_history.Count() == 0 || !m_seam->AskYesNo(this, question)) return;
    m_model->Clear();
    ShowRow(kNoRow);
}

// Every inspector part is emptied first, so kNoRow leaves all tabs blank. The message is read
// whole, once, and each tab works from m_shownBytes.
void CHistoryPane::ShowRow(std::size_t index) {
    m_shown = index;
    m_shownBytes.clear();
    m_prettyDone = false;
    m_headers->setRowCount(0);
    m_pictures->clear();
    m_findResult->clear();
    if (index != kNoRow) {
        if (auto bytes = m_history.ReadBytes(index)) {
            m_shownBytes = std::move(*bytes);
        } else if (const auto row = m_history.Row(index)) {
            m_shownBytes = row->note;  // a note has no bytes of its own
        }
    }
    m_raw->SetText(m_shownBytes);
    m_pretty->SetText({});
    // Headers: the start line, then one row per header line up to the empty line.
    std::size_t at = 0;
    bool first = true;
    while (at < m_shownBytes.size() && index != kNoRow) {
        const std::size_t nl = m_shownBytes.find('\n', at);
        // With no newline left, npos as the length takes the rest of the bytes.
        std::string line = m_shownBytes.substr(at, nl == std::string::npos ? nl : nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first empty line, once a trailing CR is dropped, ends the headers, so the body is
        // never shown as rows.
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        QString name, value;
        if (first || colon == std::string::npos) {
            name = first ? tr("Start line") : QString();
            value = QString::fromUtf8(line.data(), qsizetype(line.size()));
        } else {
            name = QString::fromUtf8(line.data(), qsizetype(colon));
            value = QString::fromUtf8(line.data() + colon + 1, qsizetype(line.size() - colon - 1))
                        .trimmed();
        }
        const int row = m_headers->rowCount();
        m_headers->insertRow(row);
        m_headers->setItem(row, 0, new QTableWidgetItem(name));
        m_headers->setItem(row, 1, new QTableWidgetItem(value));
        first = false;
        // A last line without a newline ends the loop.
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    // A reply's time since its request went out, which no header carries.
    if (const auto row = index == kNoRow ? std::nullopt : m_history.Row(index);
        row && row->latencyMs >= 0) {
        const int r = m_headers->rowCount();
        m_headers->insertRow(r);
        m_headers->setItem(r, 0, new QTableWidgetItem(tr("Reply latency")));
        m_headers->setItem(r, 1, new QTableWidgetItem(tr("%1 ms").arg(row->latencyMs)));
    }
    if (index != kNoRow)
        for (const std::string& file : m_history.PictureFiles(index)) {
            const QString path = QString::fromStdString(file);
            QPixmap picture(path);
            auto* item = new QListWidgetItem(QFileInfo(path).fileName(), m_pictures);
            if (!picture.isNull())
                item->setIcon(QIcon(picture.scaled(m_pictures->iconSize(), Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation)));
            item->setData(Qt::UserRole, path);
        }
    ShowPretty();
}

// m_prettyDone stops repeated tab switches from parsing the same message again. Index 1 is the
// Pretty XML tab.
void CHistoryPane::ShowPretty() {
    // Built when first looked at: a large event's raw view must not wait for it.
    if (m_prettyDone || m_tabs->currentIndex() != 1) return;
    m_prettyDone = true;
    m_pretty->SetText(m_shown == kNoRow ? std::string()
                                        : PrettyXml(m_shownBytes, m_unfoldBase64->isChecked()));
}

CChunkView* CHistoryPane::CurrentView() const {
    // Any tab other than Pretty XML, headers and pictures included, makes find and copy work on
    // the raw view.
    return m_tabs->currentIndex() == 1 ? m_pretty : m_raw;
}

// Reports the byte offset within the current view's text, or "Not found" when the second call also
// misses.
void CHistoryPane::FindNext() {
    const QByteArray needle = m_findEdit->text().toUtf8();
    CChunkView* view = CurrentView();
    std::size_t at = view->FindNext(needle.toStdString());
    if (at == std::string::npos) at = view->FindNext(needle.toStdString());  // wrap around
    m_findResult->setText(at == std::string::npos ? tr("Not found") : tr("At byte %1").arg(at));
}

void CHistoryPane::CopyShown() {
    QApplication::clipboard()->setText(CurrentView()->SelectedOrAllText());
}

bool CHistoryPane::SaveSelectedMessage() {
    if (m_shown == kNoRow) return false;
    // The bytes are read again from the history, not from m_shownBytes, so a note, which has no
    // bytes, cannot be saved and the call returns false.
    const std::optional<std::string> bytes = m_history.ReadBytes(m_shown);
    if (!bytes) return false;
    const QString path = m_seam->ChooseSaveFile(this, QStringLiteral("message.txt"));
    if (path.isEmpty()) return false;
    // As the spool it comes from, a saved message is its owner's alone; the open below reports.
    (void)PrepareOwnerOnly(QFile::encodeName(path).toStdString());
    QFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // errno is zeroed after the open, so a write or flush failure leaves its own code. When none
    // is set, ReportNotWritten falls back to EIO.
    errno = 0;
    if (!opened || file.write(bytes->data(), qint64(bytes->size())) != qint64(bytes->size()) ||
        !file.flush()) {
        const int error = errno;
        file.close();
        // What was cut short is no copy of the message; a file never opened is someone else's.
        if (opened) file.remove();
        ReportNotWritten(path, error);
        return false;
    }
    return true;
}

void CHistoryPane::ReportNotWritten(const QString& path, int error) {
    // An error of 0 is replaced by EIO, so a report always carries an error code. The onNotKept
    // callback is optional.
    const NotKept failure{NotKeptKind::Export, path.toStdString(), error != 0 ? error : EIO, 0};
    if (onNotKept) onNotKept(failure);
    m_seam->ShowMessage(this, CoreText(NotKeptMessage(failure)));
}

bool CHistoryPane::ExportJsonLines(bool selectedOnly) {
    // Selected rows are sorted into history order, since the selection holds them in the order
    // they were picked. With nothing selected, this returns before a file is asked for, and a full
    // export passes no row list.
    std::vector<std::size_t> rows;
    if (selectedOnly) {
        QModelIndexList selected = m_table->selectionModel()->selectedRows();
        for (const QModelIndex& index : selected)
            rows.push_back(m_model->HistoryIndex(index.row()));
        std::sort(rows.begin(), rows.end());
        if (rows.empty()) return false;
    }
    const QString path = m_seam->ChooseSaveFile(this, QStringLiteral("history.jsonl"));
    if (path.isEmpty()) return false;
    (void)PrepareOwnerOnly(path.toStdString());  // the stream reports a file it cannot write
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    const bool opened = out.is_open();
    errno = 0;
    // Each message's text as diduvoz-cli --json gives it; sent requests are masked in the spool.
    m_history.ExportJsonLines(out, selectedOnly ? &rows : nullptr, true);
    out.flush();
    // The error is read after the flush, and again after the close when the flush left none.
    int error = errno;
    out.close();
    if (error == 0) error = errno;
    // The stream's state decides success; the error code only describes the failure.
    if (!out) {
        // Half an export reads as a whole one: it goes; a file never opened is someone else's.
        if (opened) (void)std::remove(path.toStdString().c_str());  // else reported below anyway
        ReportNotWritten(path, error);
        return false;
    }
    return true;
}

// Gathers the selected rows with their replies, checks that a plan can be written from them before
// a file is asked for, and then writes it again with the chosen file's name as the plan's name.
bool CHistoryPane::SaveSelectionAsPlan() {
    std::vector<std::size_t> selected;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        selected.push_back(m_model->HistoryIndex(index.row()));
    // Without a planSource callback, an empty PlanSource is used.
    const PlanSource source = planSource ? planSource() : PlanSource{};
    CCatalogue catalogue(source.dataDir, source.defaultPassword);
    catalogue.RebuildCatalogue(kLinkShort);
    plansave::PlanHeader header;
    header.device = source.device;
    header.savedAt = std::chrono::system_clock::now();
    auto refuse = [this](const plansave::SaveError& error) {
        m_seam->ShowMessage(this, CoreText(plansave::SaveErrorMessage(error)));
        return false;
    };
    auto rows = plansave::RowsOf(m_history, plansave::WithReplies(m_history, selected));
    if (!rows) return refuse(rows.error());
    // Refused before a file is asked for; written again below under the chosen file's name.
    if (auto check = plansave::WritePlan(rows.value(), catalogue, header); !check)
        return refuse(check.error());

    // The suggested file sits in the data folder, named "history-" plus the current
    // yyyyMMdd-HHmmss and ".plan".
    const QString suggested = QDir(QString::fromStdString(source.dataDir))
                                  .filePath(QDateTime::currentDateTime().toString(
                                      QStringLiteral("'history-'yyyyMMdd-HHmmss'.plan'")));
    QString path = m_seam->ChooseSaveFile(this, suggested);
    if (path.isEmpty()) return false;
    // ".plan" is added when missing: "run1" becomes "run1.plan", and its complete base name,
    // "run1", becomes the plan's name.
    if (!path.endsWith(QStringLiteral(".plan"))) path += QStringLiteral(".plan");
    header.name = QFileInfo(path).completeBaseName().toStdString();
    auto text = plansave::WritePlan(rows.value(), catalogue, header);
    if (!text) return refuse(text.error());
    // QSaveFile replaces the target only on commit, so a failed write leaves an existing file as
    // it was.
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.value().data(), qint64(text.value().size())) !=
            qint64(text.value().size()) ||
        !file.commit()) {
        ReportNotWritten(path, errno);
        return false;
    }
    // Emitted only after the commit has succeeded.
    emit planSaved(path);
    return true;
}

// The result of OpenFolder is not checked here.
void CHistoryPane::OpenPictureFolder() { m_seam->OpenFolder(QString::fromStdString(m_picDir)); }

// One picture window is made on first use and reused, so each double-click replaces the picture
// shown. It is a top-level window owned by the pane, and adjustSize fits it to the picture.
void CHistoryPane::ShowPicture(QListWidgetItem* item) {
    if (!m_pictureWindow) {
        m_pictureWindow = new QLabel(this, Qt::Window);
        m_pictureWindow->setObjectName(QStringLiteral("pictureWindow"));
        m_pictureWindow->setAccessibleName(tr("Picture"));
        // A window of its own: the keys that close one, as a viewer's do.
        auto* close = new QShortcut(m_pictureWindow);
        close->setKeys({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
        connect(close, &QShortcut::activated, m_pictureWindow, &QWidget::close);
    }
    const QString path = item->data(Qt::UserRole).toString();
    m_pictureWindow->setPixmap(QPixmap(path));
    m_pictureWindow->setWindowTitle(QFileInfo(path).fileName());
    m_pictureWindow->adjustSize();
    m_pictureWindow->show();
    m_pictureWindow->raise();
}
