/*
 * Builds the plan panel: a row of buttons and the plan's label above a read-only step table, with
 * a summary line beneath. CPlanStepModel reads the session's step list where it lies and keeps no
 * copy, so the session's stepsReset and stepChanged signals are passed to Reset and RowChanged to
 * make the view read it again. Open and Save do their own work through the IUiSeam dialogs; Run,
 * Re-run and Stop only emit signals for the window to act on. Button states are worked out in
 * UpdateButtons from the session's running state and a busy flag the window supplies, which the
 * panel remembers so that session signals can reuse it.
 */
#include "PlanPanel.h"

#include <QAbstractTableModel>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "Translations.h"
#include "UiSeam.h"
#include "control/PlanSession.h"

namespace {
// Under one second it shows whole milliseconds, otherwise seconds with two decimals: 999 gives
// "999 ms", 1234 gives "1.23 s".
QString DurationText(std::chrono::milliseconds ms) {
    if (ms.count() < 1000) return CPlanPanel::tr("%1 ms").arg(ms.count());
    return CPlanPanel::tr("%1 s").arg(static_cast<double>(ms.count()) / 1000.0, 0, 'f', 2);
}
}  // namespace

// The session's steps as a table; it reads them where they are, and is told what changed.
class CPlanStepModel : public QAbstractTableModel {
public:
    // kColumns is the count, not a column: it sizes the header name table and is what columnCount
    // returns.
    enum Column { kStep, kVerdict, kTime, kAttempts, kFailure, kColumns };

    // Keeps a reference to the session, so the session must outlive the model; the panel makes the
    // model its child.
    explicit CPlanStepModel(const CPlanSession& session, QObject* parent)
        : QAbstractTableModel(parent), m_session(session) {}

    int rowCount(const QModelIndex& parent) const override {
        // A flat table: only the invalid root index has rows, and any valid parent gets 0, so no
        // item has children.
        return parent.isValid() ? 0 : static_cast<int>(m_session.Steps().size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : kColumns;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // QT_TRANSLATE_NOOP only marks the names for extraction under the CPlanPanel context; they
        // are translated by tr() when returned.
        static const char* const kNames[kColumns] = {
            QT_TRANSLATE_NOOP("CPlanPanel", "Step"), QT_TRANSLATE_NOOP("CPlanPanel", "Verdict"),
            QT_TRANSLATE_NOOP("CPlanPanel", "Time"), QT_TRANSLATE_NOOP("CPlanPanel", "Attempts"),
            QT_TRANSLATE_NOOP("CPlanPanel", "Failure")};
        // A section outside 0..kColumns-1 gets an empty QVariant instead of reading past the
        // array.
        return section >= 0 && section < kColumns ? CPlanPanel::tr(kNames[section]) : QVariant();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the current step count, which can be smaller than the one the
        // view last saw before a reset reaches it.
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        const PlanStepView& step = m_session.Steps()[static_cast<std::size_t>(index.row())];
        // Any state other than Pending or Running counts as done, whatever its verdict.
        const bool done = step.state != StepState::Pending && step.state != StepState::Running;
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case kStep: return QString::fromStdString(step.name);
            case kVerdict: return CoreText(StepStateName(step.state));
            // Time and attempts appear only for finished steps that ran at least once; a done step
            // with zero attempts shows blank cells.
            case kTime: return done && step.attempts > 0 ? DurationText(step.duration) : QString();
            case kAttempts:
                return done && step.attempts > 0 ? QString::number(step.attempts) : QString();
            case kFailure:
                // Only the first line of the failure: with no newline find returns npos and substr
                // keeps the whole text, and an empty failure stays empty.
                return QString::fromStdString(step.failure.substr(0, step.failure.find('\n')));
            default: return {};
            }
        }
        // The tooltip carries the full, possibly multi-line failure that the cell cuts short.
        if (role == Qt::ToolTipRole && index.column() == kFailure && !step.failure.empty())
            return QString::fromStdString(step.failure);
        // Weight, not colour: the palette stays the theme's.
        if (role == Qt::FontRole && index.column() == kVerdict &&
            (step.state == StepState::Fail || step.state == StepState::Error ||
             step.state == StepState::Running)) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    }
    // Nothing happens between begin and end because the session has already changed its list; the
    // reset only makes views read the row count and every cell again.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    // One signal covers every column of the row: row 3 sends (3,0) to (3,4).
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, kColumns - 1)); }

private:
    const CPlanSession& m_session;
};

CPlanPanel::CPlanPanel(CPlanSession& session, IUiSeam* seam, QWidget* parent)
    : QWidget(parent), m_session(session), m_seam(seam) {
    setObjectName(QStringLiteral("planPanel"));
    setAccessibleName(tr("Test plans"));
    // Each button is a child of the panel, so it is deleted with it; its accessible name is the
    // caption without '&' mnemonic marks, and autoDefault is off so Enter does not press it.
    auto button = [this](const char* objectName, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromUtf8(objectName));
        b->setAccessibleName(QString(b->text()).remove(QLatin1Char('&')));
        b->setAutoDefault(false);
        return b;
    };
    m_openButton = button("planOpenButton", tr("Open plan..."));
    m_runButton = button("planRunButton", tr("Run"));
    m_stopButton = button("planStopButton", tr("Stop"));
    m_rerunButton = button("planRerunButton", tr("Re-run failed"));
    m_saveButton = button("planSaveReportsButton", tr("Save reports..."));
    m_planLabel = new QLabel(tr("No plan open"), this);
    m_planLabel->setObjectName(QStringLiteral("planFileLabel"));
    m_planLabel->setAccessibleName(tr("Plan file"));
    m_planLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("planSummaryLabel"));
    m_summary->setAccessibleName(tr("Plan summary"));

    m_model = new CPlanStepModel(session, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("planStepTable"));
    m_table->setAccessibleName(tr("Plan steps"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    // Row height is the font's line height plus 4 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setWordWrap(false);
    m_table->setMinimumHeight(fontMetrics().height() * 4);

    auto* buttons = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(m_openButton), static_cast<QWidget*>(m_runButton),
                       static_cast<QWidget*>(m_stopButton), static_cast<QWidget*>(m_rerunButton),
                       static_cast<QWidget*>(m_saveButton)})
        buttons->addWidget(w);
    // Stretch factor 1 gives the plan label all the spare width after the buttons.
    buttons->addWidget(m_planLabel, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_summary);

    connect(m_openButton, &QPushButton::clicked, this, [this] { ChooseAndOpenPlan(); });
    // Run and Re-run emit the same signal and differ only in failedOnly.
    connect(m_runButton, &QPushButton::clicked, this, [this] { emit runClicked(false); });
    connect(m_rerunButton, &QPushButton::clicked, this, [this] { emit runClicked(true); });
    connect(m_stopButton, &QPushButton::clicked, this, [this] { emit stopClicked(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { SaveReports(); });
    // Both a click and activation (keyboard or double-click) report the row as the step index in
    // the session's list.
    connect(m_table, &QTableView::clicked, this,
            [this](const QModelIndex& index) { emit stepClicked(index.row()); });
    connect(m_table, &QTableView::activated, this,
            [this](const QModelIndex& index) { emit stepClicked(index.row()); });
    // The model is reset before the summary is read, so the text matches the new list.
    connect(&m_session, &CPlanSession::stepsReset, this, [this] {
        m_model->Reset();
        m_summary->setText(SummaryText());
    });
    connect(&m_session, &CPlanSession::stepChanged, this, [this](int index) {
        m_model->RowChanged(index);
        ShowRunning(index);
        m_summary->setText(SummaryText());
    });
    // The session does not know whether the window is busy, so the flag last given is passed
    // again.
    connect(&m_session, &CPlanSession::runningChanged, this,
            [this] { UpdateButtons(m_windowBusy); });
    connect(&m_session, &CPlanSession::runFinished, this,
            [this] { m_summary->setText(SummaryText()); });
    connect(&m_session, &CPlanSession::problem, this,
            [this](const QString& text) { m_seam->ShowMessage(this, text); });
    UpdateButtons();
}

QString CPlanPanel::SummaryText() const {
    // Without a plan the summary is empty rather than the session's text.
    if (!m_session.HasPlan()) return {};
    return CoreText(m_session.SummaryText());
}

void CPlanPanel::ShowRunning(int index) {
    const auto& steps = m_session.Steps();
    // An index outside the step list is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= steps.size()) return;
    // The step under way stays in view unless the user chose a row to look at.
    if (steps[static_cast<std::size_t>(index)].state == StepState::Running &&
        !m_table->selectionModel()->hasSelection())
        m_table->scrollTo(m_model->index(index, 0));
}

// Open is blocked only by a run, while Run and Re-run also need the window not to be busy; Stop is
// enabled exactly while running, and Save needs reports and no run.
void CPlanPanel::UpdateButtons(bool windowBusy) {
    m_windowBusy = windowBusy;
    const bool running = m_session.IsRunning();
    const bool idle = !running && !windowBusy;
    m_openButton->setEnabled(!running);
    m_runButton->setEnabled(idle && m_session.HasPlan());
    m_stopButton->setEnabled(running);
    m_rerunButton->setEnabled(idle && m_session.HasFailed());
    m_saveButton->setEnabled(!running && m_session.Reports().has_value());
}

bool CPlanPanel::OpenPlan(const QString& path) {
    // On failure the reader's message is shown and the label and buttons stay as they were.
    const auto opened = m_session.Open(path.toStdString());
    if (!opened) {
        m_seam->ShowMessage(this, CoreText(opened.error()));
        return false;
    }
    const QString name = QString::fromStdString(m_session.PlanName());
    // The file name alone when the plan has no name, otherwise "name (full path)".
    m_planLabel->setText(name.isEmpty() ? QFileInfo(path).fileName()
                                        : QStringLiteral("%1 (%2)").arg(name, path));
    UpdateButtons(m_windowBusy);
    return true;
}

void CPlanPanel::ChooseAndOpenPlan() {
    const QString path = m_seam->ChoosePlanFile(this);
    // An empty path means the dialog was cancelled; nothing is opened.
    if (!path.isEmpty()) OpenPlan(path);
}

bool CPlanPanel::SaveReports() {
    // False without reports from a run, when the user cancels the dialog or when writing fails;
    // the dialog offers a default file name.
    if (!m_session.Reports()) return false;
    const QString path = m_seam->ChooseSaveFile(this, QStringLiteral("plan-report.xml"));
    if (path.isEmpty()) return false;
    const auto saved = m_session.SaveReports(path.toStdString());
    if (!saved) {
        m_seam->ShowMessage(this, CoreText(saved.error()));
        return false;
    }
    return true;
}
