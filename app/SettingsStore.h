#pragma once
// What the console remembers between runs: the device's address, user name and ports, the data
// folder, recent addresses, the window's layout and whether the password is kept (the password
// itself lives in the keyring). Widget-free.
#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "AppSettings.h"

class QSettings;

// The fields of the window as they are at close.
struct RememberedFields {
    QString ip;
    QString user;
    QString longPort;
    QString shortPort;
};

class CSettingsStore {
    Q_DECLARE_TR_FUNCTIONS(CSettingsStore)

public:
    static constexpr int kMaxRecentAddresses = 10;

    // file: an explicit settings file; empty = the user's own (organisation "DidUvoz",
    // application "DidUvoz Console").
    explicit CSettingsStore(const QString& file = QString());
    ~CSettingsStore();
    CSettingsStore(const CSettingsStore&) = delete;
    CSettingsStore& operator=(const CSettingsStore&) = delete;

    QString FileName() const;

    // Fills in the remembered values the command line left open. A port out of range or a data
    // folder that is not a folder is left out: the sentences say which, for the window to show.
    QStringList ApplyTo(AppSettings& settings) const;
    // A field still holding what the command line gave keeps the value remembered before: an
    // option is for one run. The data folder has no field, so a given --data-dir is kept.
    void SaveFields(const AppSettings& started, const RememberedFields& now);
    void SaveTransport(const TransportSettings& transport);

    QStringList RecentAddresses() const;  // most recent first
    void AddRecentAddress(const QString& address);

    bool RememberPassword() const;
    void SetRememberPassword(bool remember);

    QByteArray Geometry() const;
    void SetGeometry(const QByteArray& geometry);
    QByteArray SplitterState(const QString& objectName) const;
    void SetSplitterState(const QString& objectName, const QByteArray& state);

    // Any other remembered value (e.g. a pane's font size), under a key of its own.
    QVariant Value(const QString& key, const QVariant& otherwise = QVariant()) const;
    void SetValue(const QString& key, const QVariant& value);

    void Sync();

private:
    std::unique_ptr<QSettings> m_settings;
};

// addresses with address put first, once, at most max long; blanks are not added.
QStringList WithRecentAddress(QStringList addresses, const QString& address, int max);
