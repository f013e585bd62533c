/*
 * Turns argv into AppSettings in two passes. WithoutQtOptions first drops the options Qt's
 * application object reads for itself. ParseCommandLine then hands the rest to a
 * QCommandLineParser and checks the ports, the reply timeout and the quiet seconds. The address,
 * user, ports and data folder are written into the settings only once every check has passed. Help
 * and version only fill the message for the caller to print. Every refusal fills the message and
 * returns Error. The names of the options given, plus "password" when DIDUVOZ_PASSWORD is set, are
 * recorded in settings.given.
 */
#include "AppSettings.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include "Version.h"
#include "catalogue/DataFolder.h"
#include "common/Limits.h"
#include "common/PortNumber.h"

// Example: "app -style fusion --ip x" becomes "app --ip x". "-style" matches a value option and
// has no '=', so it and "fusion" are skipped. "--ip" matches nothing and is kept. A value option
// that is the last argument is dropped on its own, with nothing after it to skip.
QStringList WithoutQtOptions(const QStringList& args, bool* styleGiven) {
    // Those Qt's application objects read, with a value after them or after '='.
    static const QStringList withValue{
        QStringLiteral("style"),           QStringLiteral("stylesheet"),
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("geometry"),
        QStringLiteral("qwindowtitle"),    QStringLiteral("title"),
        QStringLiteral("qwindowicon"),     QStringLiteral("icon"),
        QStringLiteral("session"),         QStringLiteral("display"),
        QStringLiteral("qmljsdebugger"),   QStringLiteral("name")};
    // Flags are matched on the whole name, so "-reverse=1" matches neither list and is kept for
    // QCommandLineParser.
    static const QStringList flags{QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                   QStringLiteral("nograb"), QStringLiteral("dograb")};
    QStringList kept;
    // Reset first, so a caller sees false whenever no -style is present.
    if (styleGiven) *styleGiven = false;
    // Index 0 is the program name, which always gets an empty name and so is always kept.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Qt reads "--style" as "-style" too.
        const QString name = i == 0 || !arg.startsWith(QLatin1Char('-')) ? QString()
                             : arg.startsWith(QStringLiteral("--"))      ? arg.mid(2)
                                                                         : arg.mid(1);
        // The part before the first '='. For a name without '=', this is the whole name.
        const QString key = name.section(QLatin1Char('='), 0, 0);
        if (name.isEmpty() || !(withValue.contains(key) || (flags.contains(name)))) {
            kept << arg;
            continue;
        }
        if (key == QStringLiteral("style") && styleGiven) *styleGiven = true;
        // The value follows unless given after '=' (a flag has none).
        if (withValue.contains(key) && !name.contains(QLatin1Char('=')) && i + 1 < args.size()) ++i;
    }
    return kept;
}

// The defaults shown in the help text come from the settings passed in, so these must already hold
// the values used when an option is absent.
SettingsParse ParseCommandLine(const QStringList& args, const QString& passwordEnv,
                               AppSettings& settings, QString& message) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("DidUvoz Console: a test console for the HTTP/XML command interface of "
                       "network cameras and video recorders.\n"
                       "The password is taken from the environment variable DIDUVOZ_PASSWORD "
                       "(default \"%1\"), so it never shows in process listings.")
            .arg(QString::fromUtf8(device_defaults::kPassword)));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption ip(
        QStringLiteral("ip"),
        QStringLiteral("Device address: IPv4, IPv6 or a host name (default %1).").arg(settings.ip),
        QStringLiteral("address"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("User name (default %1).").arg(settings.user),
                                  QStringLiteral("name"));
    const QCommandLineOption longPort(
        QStringLiteral("long-port"),
        QStringLiteral("TCP port of the long connection (default %1).").arg(settings.longPort),
        QStringLiteral("port"));
    const QCommandLineOption shortPort(
        QStringLiteral("short-port"),
        QStringLiteral("TCP port of the short connection (default %1).").arg(settings.shortPort),
        QStringLiteral("port"));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Folder holding protocol_short, protocol_long, ApiLog.txt and pic. "
                       "Default: the executable's folder when it is writable and not an "
                       "installation; otherwise the per-user folder $XDG_DATA_HOME/%1 "
                       "(~/.local/share/%1), which gets copies of the installed sample "
                       "trees on first start.")
            .arg(QString::fromUtf8(kDataFolderAppName)),
        QStringLiteral("dir"));
    const QCommandLineOption replyTimeout(
        QStringLiteral("reply-timeout"),
        QStringLiteral("Seconds a short-connection request waits for its reply (default %1).")
            .arg(settings.replyTimeoutSeconds),
        QStringLiteral("seconds"));
    const QCommandLineOption quietSeconds(
        QStringLiteral("quiet-seconds"),
        QStringLiteral("Seconds without a byte after which the long connection is marked quiet "
                       "in the status bar; 0 never marks it (default %1).")
            .arg(settings.quietSeconds),
        QStringLiteral("seconds"));
    const QCommandLineOption noRemember(
        QStringLiteral("no-remember"),
        QStringLiteral("Start from the defaults and remember nothing of this run (no address, "
                       "ports, window layout or password is read or stored)."));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("File of the remembered settings (default: the per-user file "
                       "$XDG_CONFIG_HOME/DidUvoz/DidUvoz Console.conf)."),
        QStringLiteral("file"));
    parser.addOptions({help, version, ip, user, longPort, shortPort, dataDir, replyTimeout,
                       quietSeconds, noRemember, config});

    // An unknown option fails here with the parser's own error text. Qt's options cannot trip it,
    // because they were removed first.
    if (!parser.parse(WithoutQtOptions(args, &settings.styleGiven))) {
        message = parser.errorText();
        return SettingsParse::Error;
    }
    if (parser.isSet(help)) {
        // Before the application object exists Qt knows no program name; the usage line and
        // the manual page made from it need the real one.
        message = parser.helpText().replace(
            QStringLiteral("<executable_name>"),
            args.isEmpty() ? QStringLiteral("diduvoz") : QFileInfo(args.first()).fileName());
        return SettingsParse::Help;
    }
    // Version also returns Help, so the caller prints the message and exits with success.
    if (parser.isSet(version)) {
        message = QStringLiteral("diduvoz " DIDUVOZ_VERSION "\n");
        return SettingsParse::Help;
    }
    // The parser keeps stray words as positional arguments. Only the first is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        message =
            QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return SettingsParse::Error;
    }
    // Refused here rather than wrapped into another port at connect time.
    for (const QCommandLineOption* port : {&longPort, &shortPort}) {
        // Only a port actually given is checked. The message names the option, e.g. "--long-port
        // takes <range>, not "abc".".
        if (parser.isSet(*port) && !port_number::Parse(parser.value(*port).toStdString())) {
            message =
                QStringLiteral("--%1 takes %2, not \"%3\".")
                    .arg(port->names().first(), QString::fromStdString(port_number::RangeText()),
                         parser.value(*port));
            return SettingsParse::Error;
        }
    }
    // Starts from the current value, so the write-back below leaves the timeout unchanged when the
    // option is absent.
    double timeout = settings.replyTimeoutSeconds;
    if (parser.isSet(replyTimeout)) {
        bool number = false;
        timeout = parser.value(replyTimeout).toDouble(&number);
        if (!number || !reply_timeout::InRange(timeout)) {
            message = QStringLiteral("--reply-timeout takes %1, not \"%2\".")
                          .arg(QString::fromStdString(reply_timeout::RangeText()),
                               parser.value(replyTimeout));
            return SettingsParse::Error;
        }
    }
    settings.replyTimeoutSeconds = timeout;
    if (parser.isSet(quietSeconds)) {
        bool number = false;
        // toInt refuses fractions: "1.5" clears number and gives the range error.
        const int quiet = parser.value(quietSeconds).toInt(&number);
        if (!number || !quiet_seconds::InRange(quiet)) {
            message = QStringLiteral("--quiet-seconds takes %1, not \"%2\".")
                          .arg(QString::fromStdString(quiet_seconds::RangeText()),
                               parser.value(quietSeconds));
            return SettingsParse::Error;
        }
        settings.quietSeconds = quiet;
    }
    // Reached only when every check above has passed, so a refused command line leaves these
    // fields as they were.
    if (parser.isSet(ip)) settings.ip = parser.value(ip);
    if (parser.isSet(user)) settings.user = parser.value(user);
    if (parser.isSet(longPort)) settings.longPort = parser.value(longPort);
    if (parser.isSet(shortPort)) settings.shortPort = parser.value(shortPort);
    if (parser.isSet(dataDir)) settings.dataDir = parser.value(dataDir);
    // isNull rather than isEmpty: a set but empty variable, passed as an empty non-null string,
    // still replaces the password and counts as given.
    if (!passwordEnv.isNull()) settings.password = passwordEnv;
    // names().first() yields "ip", "user", "long-port", "short-port" or "data-dir", so these are
    // the strings settings.given holds.
    for (const QCommandLineOption* given : {&ip, &user, &longPort, &shortPort, &dataDir})
        if (parser.isSet(*given)) settings.given << given->names().first();
    if (!passwordEnv.isNull()) settings.given << QStringLiteral("password");
    // Set on every successful parse, so --no-remember affects only this run.
    settings.remember = !parser.isSet(noRemember);
    if (parser.isSet(config)) settings.configFile = parser.value(config);
    return SettingsParse::Run;
}
