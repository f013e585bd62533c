#pragma once
// The one remembered password lives in the system keyring, never in the settings file. Behind an
// interface so tests use a keyring of their own.
#include <QString>

enum class KeyringStatus {
    Ok,
    NotFound,     // reachable, but holds no password of ours
    Unreachable,  // no keyring service, access refused, or no answer in time
};

class IKeyring {
public:
    virtual ~IKeyring() = default;
    virtual KeyringStatus Read(QString& password) = 0;
    virtual KeyringStatus Write(const QString& password) = 0;
    virtual KeyringStatus Remove() = 0;
};

// The desktop's secret service (or KWallet) through qtkeychain. Each call waits for its answer in
// a local event loop, bounded so a keyring that never answers cannot hold the window.
class CSystemKeyring : public IKeyring {
public:
    KeyringStatus Read(QString& password) override;
    KeyringStatus Write(const QString& password) override;
    KeyringStatus Remove() override;
};
