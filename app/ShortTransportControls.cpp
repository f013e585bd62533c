/*
 * Builds the window's controls that decide how the short connection reaches a device, and keeps
 * the chosen CA file path as the one piece of state the widgets do not hold. The constructor makes
 * the widgets as children of the parent and wires the HTTPS box, the insecure box and the CA
 * button to UpdateNotes, which keeps enabling, the CA label and the warning note in step with the
 * boxes. ApplyTo copies the controls' state into a CShortConnection before use. Remembered and
 * Restore carry the scheme index, HTTPS and CA path to and from the settings.
 */
#include "ShortTransportControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "Theme.h"
#include "UiSeam.h"
#include "shortconn/ShortConnection.h"

// Each widget is owned by parent, not by this object, and nothing is laid out here; the window
// places them, the HTTPS ones through HttpsRow. UpdateNotes runs last so the first look already
// matches the unticked boxes.
CShortTransportControls::CShortTransportControls(QWidget* parent, IUiSeam* seam) {
    authCombo = new QComboBox(parent);
    authCombo->setObjectName(QStringLiteral("authCombo"));
    authCombo->setAccessibleName(tr("Authentication"));
    // The order follows AuthScheme, so an index is a scheme.
    authCombo->addItems({tr("Basic"), tr("Digest"), tr("Auto")});
    authCombo->setToolTip(
        tr("Basic: the composed Authorization header. Digest: answer the device's challenge. "
           "Auto: first without credentials; on a refusal, Digest when the device offers it, "
           "else Basic."));

    httpsCheck = new QCheckBox(tr("HTTPS"), parent);
    httpsCheck->setObjectName(QStringLiteral("httpsCheck"));

    caButton = new QPushButton(tr("CA file…"), parent);
    caButton->setObjectName(QStringLiteral("caFileButton"));
    caButton->setAutoDefault(false);
    caLabel = new QLabel(parent);
    caLabel->setObjectName(QStringLiteral("caFileLabel"));

    insecureCheck = new QCheckBox(tr("Skip certificate verification (insecure)"), parent);
    insecureCheck->setObjectName(QStringLiteral("insecureCheck"));
    insecureCheck->setChecked(false);
    insecureNote = new QLabel(tr("Certificate verification is off"), parent);
    insecureNote->setObjectName(QStringLiteral("insecureNote"));
    QFont bold = insecureNote->font();
    bold.setBold(true);
    insecureNote->setFont(bold);
    // A warning red that reads on the window's background, light or dark.
    FollowPalette(insecureNote, [note = insecureNote] {
        QPalette p = note->palette();
        const QColor red = ReadableOn(QColor(0xb0, 0x00, 0x00), p.color(QPalette::Window), 4.5);
        if (p.color(QPalette::WindowText) == red) return;
        p.setColor(QPalette::WindowText, red);
        note->setPalette(p);
    });

    // seam is kept only inside this lambda, so it must stay valid for as long as the button can be
    // clicked.
    QObject::connect(caButton, &QPushButton::clicked, caButton,
                     [this, parent, seam] { ChooseCaFile(parent, seam); });
    QObject::connect(httpsCheck, &QCheckBox::toggled, httpsCheck, [this] { UpdateNotes(); });
    QObject::connect(insecureCheck, &QCheckBox::toggled, insecureCheck, [this] { UpdateNotes(); });
    UpdateNotes();
}

// Index 1 maps to Digest and 2 to Auto; anything else, including -1 from an empty combo, maps to
// Basic. insecure needs HTTPS as well, so a ticked insecure box under plain HTTP sends false.
void CShortTransportControls::ApplyTo(CShortConnection& connection) const {
    const int index = authCombo->currentIndex();
    connection.auth = index == 1   ? AuthScheme::Digest
                      : index == 2 ? AuthScheme::Auto
                                   : AuthScheme::Basic;
    connection.https = httpsCheck->isChecked();
    connection.caFile = m_caFile;
    connection.insecure = httpsCheck->isChecked() && insecureCheck->isChecked();
}

TransportSettings CShortTransportControls::Remembered() const {
    return {authCombo->currentIndex(), httpsCheck->isChecked(), QString::fromStdString(m_caFile)};
}

// A scheme outside the combo's range, such as -1 or 5, leaves the current choice alone. The
// insecure box is not restored. UpdateNotes is called directly because setChecked emits toggled
// only when the state changes, and the CA label must still show the restored path.
void CShortTransportControls::Restore(const TransportSettings& settings) {
    if (settings.authScheme >= 0 && settings.authScheme < authCombo->count())
        authCombo->setCurrentIndex(settings.authScheme);
    httpsCheck->setChecked(settings.https);
    m_caFile = settings.caFile.toStdString();
    UpdateNotes();
}

std::vector<QWidget*> CShortTransportControls::HttpsRow() const {
    return {httpsCheck, caButton, caLabel, insecureCheck};
}

void CShortTransportControls::ChooseCaFile(QWidget* parent, IUiSeam* seam) {
    const QString chosen = seam->ChooseCaFile(parent);
    if (chosen.isEmpty()) return;  // cancelled: the earlier choice stays
    m_caFile = chosen.toStdString();
    UpdateNotes();
}

// The label shows only the file name, and its tooltip shows the full path, which is empty for the
// system store. The note appears only while both boxes are ticked.
void CShortTransportControls::UpdateNotes() {
    const bool https = httpsCheck->isChecked();
    caButton->setEnabled(https);
    insecureCheck->setEnabled(https);
    caLabel->setEnabled(https);
    caLabel->setText(m_caFile.empty() ? tr("system store")
                                      : QFileInfo(QString::fromStdString(m_caFile)).fileName());
    caLabel->setToolTip(QString::fromStdString(m_caFile));
    insecureNote->setVisible(https && insecureCheck->isChecked());
}
