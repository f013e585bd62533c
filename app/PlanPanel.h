#pragma once
// The "Test plans" panel: a plan's steps as they turn pass or fail, with the buttons that open,
// run, stop, re-run the failed steps and save the reports. It shows CPlanSession; the window
// starts and stops runs, as only it knows the device's settings.
#include <QString>
#include <QWidget>

class CPlanSession;
class CPlanStepModel;
class IUiSeam;
class QLabel;
class QPushButton;
class QTableView;

class CPlanPanel : public QWidget {
    Q_OBJECT
public:
    // session and seam: not owned, outlive the panel.
    CPlanPanel(CPlanSession& session, IUiSeam* seam, QWidget* parent = nullptr);

    // Reads the plan and lists its steps; the reader's words in a box when it cannot.
    bool OpenPlan(const QString& path);
    void ChooseAndOpenPlan();  // asks for a file first
    // Asks where, then writes the last run's JUnit, TAP and JSON lines reports.
    bool SaveReports();

    QTableView* Table() const { return m_table; }
    QString SummaryText() const;
    // The buttons as the session's state allows; the window adds whether it is busy otherwise.
    void UpdateButtons(bool windowBusy = false);

signals:
    void runClicked(bool failedOnly);
    void stopClicked();
    void stepClicked(int index);  // a step of the session's list

private:
    void ShowRunning(int index);

    CPlanSession& m_session;
    IUiSeam* m_seam;
    bool m_windowBusy = false;
    CPlanStepModel* m_model = nullptr;
    QLabel* m_planLabel = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_runButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_rerunButton = nullptr;
    QPushButton* m_saveButton = nullptr;
    QTableView* m_table = nullptr;
};
