/*
 * Keeps settings across runs in a CSettingsStore and the password in an IKeyring. Apply must run
 * first: it fills what the command line left open from the store and keyring and records the
 * starting settings. Attach runs once the window exists: it restores geometry, named splitters,
 * font size and recent addresses, and installs an event filter so that a non-spontaneous hide of
 * the window calls Save. Save writes the fields together with the starting settings, and writes
 * the password to the keyring only when it has changed. With a null store, Apply only records the
 * starting settings and Attach only disables the remember box.
 */
#include "Preferences.h"

#include <QCheckBox>
#include <QCompleter>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSplitter>
#include <QStringListModel>

#include "Keyring.h"
#include "SettingsStore.h"
#include "WindowFit.h"
#include "UiSeam.h"

// Marked for translation here and translated by tr() where it is shown.
const char* const CPreferences::kKeyringUnreachable = QT_TRANSLATE_NOOP(
    "CPreferences", "No system keyring can be reached, so the password is not remembered.");

namespace {
QString S(const char* text) { return QString::fromUtf8(text); }
constexpr const char* kFontKey = "panes/fontPointSize";
}  // namespace

CPreferences::CPreferences(std::unique_ptr<CSettingsStore> store, IKeyring* keyring)
    : m_store(std::move(store)), m_keyring(keyring) {}

CPreferences::~CPreferences() = default;

// The keyring is read only when the store says to remember; a kept password replaces
// settings.password unless the command line gave one.
void CPreferences::Apply(AppSettings& settings) {
    if (m_store) {
        m_refusedSettings = m_store->ApplyTo(settings);
        if (m_store->RememberPassword()) {
            QString password;
            switch (m_keyring->Read(password)) {
            case KeyringStatus::Ok:
                m_keptPassword = password;
                m_passwordKept = true;
                if (!settings.given.contains(S("password"))) settings.password = password;
                break;
            case KeyringStatus::NotFound: break;
            // No window exists yet to carry a message, so only the flag is set; Attach reports it.
            case KeyringStatus::Unreachable: m_keyringUnreachable = true; break;
            }
        }
    }
    // Copied after the keyring merge, so the starting settings include a password read from the
    // keyring.
    m_started = settings;
}

// The target and seam are recorded even without a store, but nothing after the early return runs
// then, so the filter and address hooks exist only when a store does.
void CPreferences::Attach(IPreferencesTarget* target, IUiSeam* seam) {
    QWidget* dialog = target->PreferencesWindow();
    m_target = target;
    m_dialog = dialog;
    m_seam = seam;
    m_ipEdit = target->AddressField();
    m_rememberBox = target->RememberPasswordBox();
    if (!m_store) {
        if (m_rememberBox) {
            m_rememberBox->setEnabled(false);
            m_rememberBox->setToolTip(tr("Started with --no-remember: nothing is stored."));
        }
        return;
    }
    // A failed restore leaves the window's size and position as they were.
    if (const QByteArray geometry = m_store->Geometry();
        !geometry.isEmpty() && dialog->restoreGeometry(geometry)) {
        // Remembered on another screen, or a larger one: it must fit this one.
        const QRect remembered(dialog->pos(), dialog->size());
        const QScreen* screen = QGuiApplication::screenAt(remembered.center());
        if (screen == nullptr) screen = dialog->screen();
        // Fitted to the available area of the screen under the restored centre, falling back to
        // the window's own screen when the centre lies on none; the window moves only when the
        // fitted rectangle differs.
        const QRect fitted = FittedWindowGeometry(remembered, dialog->minimumSizeHint(),
                                                  screen->availableGeometry());
        if (fitted != remembered) {
            dialog->resize(fitted.size());
            dialog->move(fitted.topLeft());
        }
    }
    // Splitter state is keyed by object name, so unnamed splitters are skipped here and in Save
    // alike.
    for (QSplitter* splitter : dialog->findChildren<QSplitter*>())
        if (!splitter->objectName().isEmpty())
            splitter->restoreState(m_store->SplitterState(splitter->objectName()));
    // A missing or non-numeric value reads as 0 and leaves the font unchanged.
    if (const double points = m_store->Value(S(kFontKey)).toDouble(); points > 0)
        target->SetFontPointSize(points);
    if (m_ipEdit) {
        m_recentModel = new QStringListModel(m_store->RecentAddresses(), this);
        auto* completer = new QCompleter(m_recentModel, m_ipEdit);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        m_ipEdit->setCompleter(completer);
        // Locking the field after "Change OK" ends an edit: the address is one used.
        m_watchedIpEdit = m_ipEdit.data();
        m_ipEdit->installEventFilter(this);
    }
    // The window may outlive this object.
    target->OnAddressUsed([self = QPointer<CPreferences>(this)](const QString& address) {
        if (self) self->AddRecentAddress(address);
    });
    if (m_rememberBox) {
        m_rememberBox->setEnabled(true);
        // Checked only when the store says to remember and the keyring was reachable in Apply.
        m_rememberBox->setChecked(m_store->RememberPassword() && !m_keyringUnreachable);
        connect(m_rememberBox, &QCheckBox::toggled, this,
                [this](bool on) { OnRememberToggled(on); });
    }
    m_watchedDialog = dialog;
    dialog->installEventFilter(this);
    // The message held back by Apply now has a window to show on.
    if (m_keyringUnreachable) KeyringUnreachable();
    if (!m_refusedSettings.isEmpty() && m_seam)
        m_seam->ShowMessage(m_dialog, m_refusedSettings.join(QLatin1Char('\n')));
}

bool CPreferences::eventFilter(QObject* watched, QEvent* event) {
    // Compared as plain objects: events still come while the dialog is being destroyed, when it
    // is no longer a QDialog (a QPointer<QDialog> would downcast it).
    if (watched == m_watchedDialog && event->type() == QEvent::Hide && !event->spontaneous())
        Save();
    if (watched == m_watchedIpEdit && event->type() == QEvent::EnabledChange && m_ipEdit &&
        !m_ipEdit->isEnabled())
        AddRecentAddress(m_ipEdit->text());
    // The event is never consumed; it continues to its object.
    return QObject::eventFilter(watched, event);
}

// Called only from the filter, the address hook and Save, which Attach sets up, or which run, only
// when a store exists, so the store is not checked here.
void CPreferences::AddRecentAddress(const QString& address) {
    m_store->AddRecentAddress(address);
    if (m_recentModel) m_recentModel->setStringList(m_store->RecentAddresses());
}

// Turning it off removes the keyring entry only if this run knows one is kept; turning it on
// writes the current password, and a failed write disables the box.
void CPreferences::OnRememberToggled(bool on) {
    if (!on) {
        m_store->SetRememberPassword(false);
        if (m_passwordKept) m_keyring->Remove();
        m_passwordKept = false;
        return;
    }
    const QString password = m_dialog ? m_target->PasswordText() : QString();
    if (m_keyring->Write(password) != KeyringStatus::Ok) {
        KeyringUnreachable();
        return;
    }
    m_keptPassword = password;
    m_passwordKept = true;
    m_store->SetRememberPassword(true);
}

void CPreferences::KeyringUnreachable() {
    m_keyringUnreachable = true;
    if (m_rememberBox) {
        // Blocking signals stops setChecked(false) from emitting toggled, which would call
        // OnRememberToggled(false) and remove the keyring entry.
        const QSignalBlocker quiet(m_rememberBox);
        m_rememberBox->setChecked(false);
        m_rememberBox->setEnabled(false);
        m_rememberBox->setToolTip(tr(kKeyringUnreachable));
    }
    m_store->SetRememberPassword(false);
    // The box and store are updated every time; the message is shown only the first time.
    if (m_toldUnreachable) return;
    m_toldUnreachable = true;
    if (m_seam) m_seam->ShowMessage(m_dialog, tr(kKeyringUnreachable));
}

void CPreferences::Save() {
    // Nothing is saved without a store or once the window has gone.
    if (!m_store || !m_dialog) return;
    const RememberedFields now = m_target->FieldsToRemember();
    m_store->SaveFields(m_started, now);
    if (const auto transport = m_target->TransportToRemember()) m_store->SaveTransport(*transport);
    // The address in the field when the window hides becomes a recent one.
    AddRecentAddress(now.ip);
    m_store->SetGeometry(m_dialog->saveGeometry());
    for (QSplitter* splitter : m_dialog->findChildren<QSplitter*>())
        if (!splitter->objectName().isEmpty())
            m_store->SetSplitterState(splitter->objectName(), splitter->saveState());
    m_store->SetValue(S(kFontKey), m_target->FontPointSize());
    if (m_rememberBox && m_rememberBox->isChecked() && !m_keyringUnreachable) {
        // A password still as DIDUVOZ_PASSWORD gave it is for this run only.
        const QString password = m_target->PasswordText();
        const bool fromEnvironment =
            m_started.given.contains(S("password")) && password == m_started.password;
        // Writes only when the password is not the one the run started with from outside and
        // differs from what the keyring holds: kept "a" with field "a" writes nothing.
        if (!fromEnvironment && (!m_passwordKept || password != m_keptPassword)) {
            if (m_keyring->Write(password) == KeyringStatus::Ok) {
                m_keptPassword = password;
                m_passwordKept = true;
            } else {
                KeyringUnreachable();
            }
        }
    }
    // Everything is written to the store in one sync at the end.
    m_store->Sync();
}
