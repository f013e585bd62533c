#pragma once
// Start-up settings: built-in defaults, overridable from the command line and the environment.
#include <QString>
#include <QStringList>

#include "common/DeviceDefaults.h"

// How the short connection reaches the device, as remembered between runs; the insecure switch
// never is, so that verification is off only by a choice made in this run.
struct TransportSettings {
    int authScheme = 0;  // in AuthScheme's order: Basic, Digest, Auto
    bool https = false;
    QString caFile;  // empty: the system's store
};

struct AppSettings {
    QString ip = QString::fromUtf8(device_defaults::kAddress);
    QString user = QString::fromUtf8(device_defaults::kUser);
    QString password = QString::fromUtf8(device_defaults::kPassword);
    QString longPort = QString::fromUtf8(device_defaults::kLongPort);
    QString shortPort = QString::fromUtf8(device_defaults::kShortPort);
    QString dataDir;  // protocol trees, ApiLog.txt and pic/; empty = beside the executable
    double replyTimeoutSeconds = device_defaults::kReplyTimeoutSeconds;
    int quietSeconds =
        60;  // a long connection with no byte for this long is marked quiet; 0: never
    // Names of the options the command line gave ("ip", "data-dir", ...; "password" for
    // DIDUVOZ_PASSWORD): remembered values never replace these.
    QStringList given;
    TransportSettings transport;
    bool remember = true;     // false: --no-remember, nothing is read from or written to the store
    QString configFile;       // the remembered settings' file; empty = the user's default one
    bool styleGiven = false;  // -style on the command line: it wins over the theme's style
};

enum class SettingsParse { Run, Help, Error };  // Help: print message, exit 0 (also --version)

// args without Qt's own options (-style fusion, -platform offscreen, -reverse, ...), which the
// application object takes from the command line itself. styleGiven: whether -style was one.
QStringList WithoutQtOptions(const QStringList& args, bool* styleGiven = nullptr);

// args as argv (program name first); Qt's own options are left to Qt. passwordEnv: the value of
// DIDUVOZ_PASSWORD, or a null QString when unset. message receives the help text or the error.
SettingsParse ParseCommandLine(const QStringList& args, const QString& passwordEnv,
                               AppSettings& settings, QString& message);
