/*
 * Shows the discovery session's devices in a table, with buttons to probe every interface again,
 * probe one typed address, use the selected device or close the panel. The table model reads the
 * session's device list in place and keeps only a row count. The session's devicesReset,
 * devicesAdded and deviceChanged signals tell the model how to update the view, and stateChanged
 * refreshes the status line. Using a device emits useDevice with a target built from the selected
 * row; probe failures and unusable devices are reported in the note label.
 */
#include "DevicesPanel.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "common/EscapeControls.h"
#include "Translations.h"

namespace {
// Device bytes kept on one line, as the command line shows them.
QString Shown(const std::string& bytes) {
    return QString::fromStdString(EscapeControls(bytes, false));
}

// Joins items with single spaces and escapes them as one string: {"a", "b"} gives "a b", and an
// empty list gives an empty cell.
QString Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
    return Shown(text);
}
}  // namespace

// The session's devices as a table; it reads them where they are and is told what changed.
class CDeviceListModel : public QAbstractTableModel {
public:
    // Keeps a reference to the session, so the session must outlive this model.
    CDeviceListModel(const CDiscoverySession& session, QObject* parent)
        : QAbstractTableModel(parent), m_session(session) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : CDevicesPanel::kColumns;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        switch (section) {
        case CDevicesPanel::kAddress: return CDevicesPanel::tr("Address");
        case CDevicesPanel::kName: return CDevicesPanel::tr("Name");
        case CDevicesPanel::kHardware: return CDevicesPanel::tr("Hardware");
        case CDevicesPanel::kLocation: return CDevicesPanel::tr("Location");
        case CDevicesPanel::kTypes: return CDevicesPanel::tr("Types");
        case CDevicesPanel::kTransport: return CDevicesPanel::tr("Transport addresses");
        case CDevicesPanel::kInterface: return CDevicesPanel::tr("Interface");
        case CDevicesPanel::kOtherSubnet: return CDevicesPanel::tr("Subnet");
        case CDevicesPanel::kState: return CDevicesPanel::tr("State");
        default: return {};
        }
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Only rows the view has been told of are answered, even when the session's list already
        // holds more.
        if (!index.isValid() || index.row() >= m_rows) return {};
        const discovery::Device& device =
            m_session.Devices()[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) return CDevicesPanel::CellText(device, index.column());
        // The address column's tip names the endpoint from device.address while the cell shows
        // origin.from. Other columns repeat their text, which the right-elided cell may cut short,
        // and an empty cell gets no tip.
        if (role == Qt::ToolTipRole) {
            if (index.column() == CDevicesPanel::kAddress)
                return CDevicesPanel::tr("Endpoint %1").arg(Shown(device.address));
            const QString text = CDevicesPanel::CellText(device, index.column());
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        // A device that said Bye stays listed, greyed, until it is heard again.
        if (role == Qt::ForegroundRole && device.gone)
            return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    }

    // Takes the session's current count and has the view drop everything it knew. Used when the
    // list is replaced and as the fallback from Added.
    void Reset() {
        beginResetModel();
        m_rows = static_cast<int>(m_session.Devices().size());
        endResetModel();
    }
    // Only an append exactly at the end becomes an insertion: with 3 rows, Added(3, 5) inserts
    // rows 3 to 5 and m_rows becomes 6. Any other range, such as Added(4, 5) after a missed
    // signal, or one with last < first, falls back to a full reset.
    void Added(int first, int last) {
        if (first != m_rows || last < first) return Reset();
        beginInsertRows({}, first, last);
        m_rows = last + 1;
        endInsertRows();
    }
    // Rows not yet inserted are ignored; they are read fresh when they are added.
    void Changed(int row) {
        if (row < m_rows) emit dataChanged(index(row, 0), index(row, CDevicesPanel::kColumns - 1));
    }

private:
    const CDiscoverySession& m_session;
    int m_rows = 0;  // what the view was told of, which the session's list may pass
};

// Static, so the model uses it for both cell text and tooltips.
QString CDevicesPanel::CellText(const discovery::Device& device, int column) {
    switch (column) {
    case kAddress: return Shown(device.origin.from);
    case kName: return Shown(device.facts.name);
    case kHardware: return Shown(device.facts.hardware);
    case kLocation: return Shown(device.facts.location);
    case kTypes: return Joined(device.types);
    case kTransport: return Joined(device.xaddrs);
    case kInterface: return Shown(device.origin.interfaceName);
    case kOtherSubnet: return device.origin.otherSubnet ? tr("other subnet") : QString();
    case kState: return device.gone ? tr("gone") : tr("found");
    default: return {};
    }
}

CDevicesPanel::CDevicesPanel(CDiscoverySession& session, QWidget* parent)
    : QWidget(parent), m_session(session) {
    setObjectName(QStringLiteral("devicesPanel"));
    setAccessibleName(tr("Devices found"));
    auto button = [this](const char* objectName, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromUtf8(objectName));
        b->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
        // Not auto-default, so none of these buttons becomes a default button that Enter would
        // press while typing an address.
        b->setAutoDefault(false);
        return b;
    };
    m_probeButton = button("devicesProbeButton", tr("Probe again"));
    m_addressEdit = new QLineEdit(this);
    m_addressEdit->setObjectName(QStringLiteral("devicesAddressEdit"));
    m_addressEdit->setAccessibleName(tr("Address to probe"));
    m_addressEdit->setPlaceholderText(tr("IPv4 or IPv6 address"));
    m_addressEdit->setMaxLength(64);  // the longest numeric address with a zone, and room
    m_probeAddressButton = button("devicesProbeAddressButton", tr("Probe an address"));
    m_useButton = button("devicesUseButton", tr("Use this device"));
    m_closeButton = button("devicesCloseButton", tr("Close"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("devicesStatusLabel"));
    m_status->setAccessibleName(tr("Discovery status"));
    m_status->setWordWrap(true);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("devicesNoteLabel"));
    m_note->setAccessibleName(tr("Device use"));
    m_note->setWordWrap(true);
    // Plain text, so device-supplied or translated text containing markup-like characters shows
    // exactly as written.
    m_note->setTextFormat(Qt::PlainText);
    m_status->setTextFormat(Qt::PlainText);

    m_model = new CDeviceListModel(session, this);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("devicesTable"));
    m_table->setAccessibleName(tr("Devices"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    // Word wrap is off, so every row is one font line plus a small margin.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // The transport addresses are the longest cells, and what "Use this device" reads.
    m_table->horizontalHeader()->setSectionResizeMode(kTransport, QHeaderView::Stretch);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setMinimumHeight(fontMetrics().height() * 4);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_probeButton);
    buttons->addWidget(m_addressEdit, 1);
    buttons->addWidget(m_probeAddressButton);
    buttons->addWidget(m_useButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_note);

    connect(m_probeButton, &QPushButton::clicked, this, [this] {
        // A new probe clears any earlier note.
        m_note->clear();
        m_session.Probe();
    });
    connect(m_probeAddressButton, &QPushButton::clicked, this, [this] { ProbeAddress(); });
    connect(m_addressEdit, &QLineEdit::returnPressed, this, [this] { ProbeAddress(); });
    connect(m_useButton, &QPushButton::clicked, this, [this] { Use(); });
    connect(m_closeButton, &QPushButton::clicked, this, [this] { Close(); });
    // Activating a row does the same as the Use button.
    connect(m_table, &QTableView::activated, this, [this] { Use(); });
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateButtons(); });
    // A reset may drop the selection, so the Use button is recomputed. Appends only change the
    // count shown in the status.
    connect(&m_session, &CDiscoverySession::devicesReset, this, [this] {
        m_model->Reset();
        UpdateStatus();
        UpdateButtons();
    });
    connect(&m_session, &CDiscoverySession::devicesAdded, this, [this](int first, int last) {
        m_model->Added(first, last);
        UpdateStatus();
    });
    // A changed device alters neither the count nor the selection, so only the model is told.
    connect(&m_session, &CDiscoverySession::deviceChanged, this,
            [this](int index) { m_model->Changed(index); });
    connect(&m_session, &CDiscoverySession::stateChanged, this, [this] { UpdateStatus(); });
    // Shows the session's state as it is when the panel is built.
    UpdateStatus();
    UpdateButtons();
}

// Probes only when the session is not already running, so reopening the panel while listening
// keeps its list and state.
void CDevicesPanel::Open() {
    show();
    if (!m_session.IsRunning()) {
        m_note->clear();
        m_session.Probe();
    }
    m_table->setFocus();
}

void CDevicesPanel::Close() {
    m_session.Close();
    hide();
}

void CDevicesPanel::ShowNote(const QString& text) { m_note->setText(text); }

// With single selection the first selected row is the only one. No selection, or a row past the
// session's list, gives null.
const discovery::Device* CDevicesPanel::SelectedDevice() const {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return nullptr;
    const auto row = static_cast<std::size_t>(rows.first().row());
    const auto& devices = m_session.Devices();
    return row < devices.size() ? &devices[row] : nullptr;
}

// Surrounding whitespace is trimmed. A refused address leaves its failure message in the note, and
// a success clears any earlier note.
void CDevicesPanel::ProbeAddress() {
    const std::string text = m_addressEdit->text().trimmed().toStdString();
    const auto probed = m_session.ProbeAddress(text);
    if (!probed)
        m_note->setText(CoreText(discovery::ProbeFailureMessage(probed.error())));
    else
        m_note->clear();
}

// Does nothing without a selection. A device for which TargetOf builds no target gets a note
// instead of the signal.
void CDevicesPanel::Use() {
    const discovery::Device* device = SelectedDevice();
    if (device == nullptr) return;
    const auto target = TargetOf(*device);
    if (!target) {
        m_note->setText(tr("This device gave no address to use."));
        return;
    }
    emit useDevice(*target);
}

void CDevicesPanel::UpdateButtons() { m_useButton->setEnabled(SelectedDevice() != nullptr); }

// Builds one text per discovery state. Idle tells an empty list apart from one left over from an
// earlier probe, and Running names the extra probed address when there is one. Ended gives the
// listen time in whole minutes by integer division, so 90000 ms would read 1. Failed shows the
// failure's message, or nothing when none is set.
QString CDevicesPanel::StatusText() const {
    const int found = static_cast<int>(m_session.Devices().size());
    switch (m_session.State()) {
    case DiscoveryState::Idle:
        return found == 0 ? tr("Not probing: press Probe again to look for devices.")
                          : tr("Not probing. Listed from the last probe: %1.").arg(found);
    case DiscoveryState::Running: {
        const auto& direct = m_session.DirectAddress();
        const QString probed =
            direct ? tr("Probed every interface and %1").arg(QString::fromStdString(*direct))
                   : tr("Probed every interface");
        return tr("%1; listening for Hello and Bye. Devices found: %2.").arg(probed).arg(found);
    }
    case DiscoveryState::Ended: {
        QString text = tr("Stopped listening after %1 minutes. Devices found: %2. Probe again to "
                          "listen again.")
                           .arg(CDiscoverySession::kListenMs / 60000)
                           .arg(found);
        // The port note is added only when a summary exists and says the session was not
        // listening.
        if (m_session.Summary() && !m_session.Summary()->listening)
            text +=
                QLatin1Char(' ') +
                tr("Hello and Bye could not be heard (port %1 not bound).").arg(discovery::kPort);
        return text;
    }
    case DiscoveryState::Failed:
        return m_session.Failure() ? CoreText(discovery::ProbeFailureMessage(*m_session.Failure()))
                                   : QString();
    }
    // Reached only for a state that none of the cases names.
    return {};
}

void CDevicesPanel::UpdateStatus() { m_status->setText(StatusText()); }
