#pragma once
// Brings the remembered settings into a run and keeps them at its end: the fields and the data
// folder before the window is built, the window's layout, recent addresses and the "Remember
// password" box once it is, and all of it again when the window closes.
#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

#include "AppSettings.h"
#include "PreferencesTarget.h"

class CSettingsStore;
class IKeyring;
class IUiSeam;
class QStringListModel;

class CPreferences : public QObject {
    Q_OBJECT
public:
    static const char* const kKeyringUnreachable;

    // store: null remembers nothing (--no-remember). keyring: not owned.
    CPreferences(std::unique_ptr<CSettingsStore> store, IKeyring* keyring);
    ~CPreferences() override;

    // Before the window is built: remembered values for what the command line left open, the
    // password from the keyring when it was kept there.
    void Apply(AppSettings& settings);
    // Once the window is built and before it shows. The target and seam are not owned; the
    // settings are kept when the target's window hides. The target stays alive as long as its
    // window may show or hide.
    void Attach(IPreferencesTarget* target, IUiSeam* seam);
    void Save();
    // For values other parts keep; null when nothing is remembered (--no-remember).
    CSettingsStore* Store() const { return m_store.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnRememberToggled(bool on);
    // Says once per run that the keyring cannot be reached, and offers the box no more.
    void KeyringUnreachable();
    void AddRecentAddress(const QString& address);

    std::unique_ptr<CSettingsStore> m_store;
    IKeyring* m_keyring;
    AppSettings m_started;          // as the run started, command-line values included
    QStringList m_refusedSettings;  // remembered values left out, said once the window is built
    // The window may end before this object does.
    QPointer<QWidget> m_dialog;
    IPreferencesTarget* m_target = nullptr;
    IUiSeam* m_seam = nullptr;
    QPointer<QLineEdit> m_ipEdit;
    QPointer<QCheckBox> m_rememberBox;
    // What the event filter watches, for comparison only; never dereferenced.
    const QObject* m_watchedDialog = nullptr;
    const QObject* m_watchedIpEdit = nullptr;
    QStringListModel* m_recentModel = nullptr;
    bool m_keyringUnreachable = false;
    bool m_toldUnreachable = false;
    QString m_keptPassword;  // what the keyring holds, as far as this run knows
    bool m_passwordKept = false;
};
