#pragma once
// The "Devices found" panel: the devices a discovery round finds, listed as they answer, with
// the buttons that probe again, probe one address and hand a device to the window. It shows
// CDiscoverySession; the window fills its own fields from the device chosen.
#include <QString>
#include <QWidget>

#include "control/DiscoverySession.h"

class CDeviceListModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

class CDevicesPanel : public QWidget {
    Q_OBJECT
public:
    // session: not owned, outlives the panel.
    explicit CDevicesPanel(CDiscoverySession& session, QWidget* parent = nullptr);

    // Shown, and probing unless a round is under way already.
    void Open();
    // The line under the buttons: what became of the last "Use this device".
    void ShowNote(const QString& text);

    QTableView* Table() const { return m_table; }
    QString StatusText() const;
    // The row selected, if any.
    const discovery::Device* SelectedDevice() const;

    // A device's cell as the table shows it: device bytes escaped, lists joined by spaces.
    enum Column {
        kAddress,
        kName,
        kHardware,
        kLocation,
        kTypes,
        kTransport,
        kInterface,
        kOtherSubnet,
        kState,
        kColumns
    };
    static QString CellText(const discovery::Device& device, int column);

signals:
    void useDevice(const DeviceTarget& target);

private:
    void Close();  // hidden, and the round stopped
    void ProbeAddress();
    void Use();
    void UpdateStatus();
    void UpdateButtons();

    CDiscoverySession& m_session;
    CDeviceListModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_probeButton = nullptr;
    QLineEdit* m_addressEdit = nullptr;
    QPushButton* m_probeAddressButton = nullptr;
    QPushButton* m_useButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
