#pragma once
// The window's controls for how the short connection reaches a device: the authorization
// scheme, HTTPS, a CA file and the insecure switch. The window lays them out and hands their
// state to the short connection before each use.
#include <QCoreApplication>
#include <string>
#include <vector>

#include "AppSettings.h"

class CShortConnection;
class IUiSeam;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QWidget;

class CShortTransportControls {
    Q_DECLARE_TR_FUNCTIONS(CShortTransportControls)

public:
    // The widgets become children of parent; seam chooses the CA file.
    CShortTransportControls(QWidget* parent, IUiSeam* seam);

    // Scheme, HTTPS, CA file and the insecure switch as the controls stand.
    void ApplyTo(CShortConnection& connection) const;
    const std::string& CaFile() const { return m_caFile; }
    // What is kept between runs, and its return; the insecure switch is neither.
    TransportSettings Remembered() const;
    void Restore(const TransportSettings& settings);
    // The HTTPS controls in their order on a row.
    std::vector<QWidget*> HttpsRow() const;

    QComboBox* authCombo = nullptr;      // Basic (default), Digest, Auto
    QCheckBox* httpsCheck = nullptr;     // "HTTPS"
    QPushButton* caButton = nullptr;     // "CA file…"
    QLabel* caLabel = nullptr;           // the chosen file's name, or "system store"
    QCheckBox* insecureCheck = nullptr;  // never ticked by default
    QLabel* insecureNote = nullptr;      // shown while verification is off

private:
    void ChooseCaFile(QWidget* parent, IUiSeam* seam);
    void UpdateNotes();

    std::string m_caFile;  // empty: the system's store
};
