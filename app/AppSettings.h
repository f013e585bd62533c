#pragma once
// Start-up settings: built-in defaults, overridable from the command line and the environment.
#include <QString>
#include <QStringList>

struct AppSettings {
    QString ip = QStringLiteral("192.168.226.64");  // private address; never contacted by tests
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("580297");
    QString longPort = QStringLiteral("8080");
    QString shortPort = QStringLiteral("80");
    QString dataDir;  // protocol trees, ApiLog.txt and pic/; empty = beside the executable
    double replyTimeoutSeconds = 10;  // a short-connection exchange ends after this long
};

enum class SettingsParse { Run, Help, Error };  // Help: print message, exit 0 (also --version)

// args as argv (program name first). passwordEnv: the value of DIDUVOZ_PASSWORD, or a null
// QString when unset. message receives the help text or the error.
SettingsParse ParseCommandLine(const QStringList& args, const QString& passwordEnv,
                               AppSettings& settings, QString& message);
