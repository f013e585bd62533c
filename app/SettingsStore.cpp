/*
 * Keeps the console's remembered settings in QSettings: the platform's native per-user store, or
 * an INI file when a file name is given. ApplyTo lays remembered values over settings built from
 * the command line, never overriding an option the command line gave, and returns a message for
 * each remembered value it refuses. SaveFields and SaveTransport write values back. The other
 * methods are getters and setters over their own keys, and Sync flushes the store.
 */
#include "SettingsStore.h"

#include <QFileInfo>
#include <algorithm>
#include <iterator>
#include <QSettings>

#include "common/PortNumber.h"

namespace {
const char* const kRecent = "device/recentAddresses";
const char* const kRememberPassword = "device/rememberPassword";
const char* const kGeometry = "window/geometry";
const char* const kDataDir = "dataFolder";
const char* const kAuthScheme = "shortConnection/authentication";
const char* const kHttps = "shortConnection/https";
const char* const kCaFile = "shortConnection/caFile";
const char* const kSchemes[] = {"Basic", "Digest", "Auto"};  // TransportSettings::authScheme

// One row per remembered text field: its command-line option, its settings key, and its members in
// AppSettings and RememberedFields. ApplyTo and SaveFields walk the same list.
struct Field {
    const char* option;  // as AppSettings::given names it
    const char* key;
    QString AppSettings::*setting;
    QString RememberedFields::*field;
    const char* port;  // "long", "short": a port field; null otherwise
};
const Field kFields[] = {
    {"ip", "device/address", &AppSettings::ip, &RememberedFields::ip, nullptr},
    {"user", "device/user", &AppSettings::user, &RememberedFields::user, nullptr},
    {"long-port", "device/longPort", &AppSettings::longPort, &RememberedFields::longPort, "long"},
    {"short-port", "device/shortPort", &AppSettings::shortPort, &RememberedFields::shortPort,
     "short"},
};

QString S(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// An empty file name selects the platform's native per-user store under fixed organization and
// application names; any other name opens that path as an INI file.
CSettingsStore::CSettingsStore(const QString& file)
    : m_settings(file.isEmpty() ? std::make_unique<QSettings>(S("DidUvoz"), S("DidUvoz Console"))
                                : std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

CSettingsStore::~CSettingsStore() = default;

QString CSettingsStore::FileName() const { return m_settings->fileName(); }

QStringList CSettingsStore::ApplyTo(AppSettings& settings) const {
    QStringList refused;
    for (const Field& f : kFields) {
        const QVariant value = m_settings->value(S(f.key));
        // A missing key, or an option given on the command line, leaves the setting as it is.
        if (!value.isValid() || settings.given.contains(S(f.option))) continue;
        const QString text = value.toString();
        // A port that port_number::Parse refuses is reported together with the value kept. For
        // example, a remembered long port 'abc' leaves settings.longPort unchanged.
        if (f.port && !port_number::Parse(text.toStdString())) {
            refused << tr("The remembered %1 port \"%2\" in %3 is not %4; the default %5 is "
                          "used.")
                           .arg(S(f.port), text, FileName(),
                                QString::fromStdString(port_number::RangeText()),
                                settings.*f.setting);
            continue;
        }
        settings.*f.setting = text;
    }
    const QVariant dataDir = m_settings->value(S(kDataDir));
    if (dataDir.isValid() && !settings.given.contains(S("data-dir"))) {
        const QString folder = dataDir.toString();
        // An empty remembered folder is accepted and stored as empty; a non-empty one must be an
        // existing directory.
        if (folder.isEmpty() || QFileInfo(folder).isDir())
            settings.dataDir = folder;
        else
            // The command line's words, with where the value came from.
            refused << tr("No such data directory: %1 (remembered in %2); the default data "
                          "folder is used.")
                           .arg(folder, FileName());
    }
    // This is the stored name's index in kSchemes. find returns the end for an unknown or missing
    // name, giving 3, and the setting is then left alone; 'Digest' gives 1.
    const int scheme = int(std::find(std::begin(kSchemes), std::end(kSchemes),
                                     m_settings->value(S(kAuthScheme)).toString()) -
                           std::begin(kSchemes));
    if (scheme < int(std::size(kSchemes))) settings.transport.authScheme = scheme;
    // A missing key reads as false.
    settings.transport.https = m_settings->value(S(kHttps), false).toBool();
    const QString caFile = m_settings->value(S(kCaFile)).toString();
    // A missing or empty CA file name sets caFile to empty; only a named file that does not exist
    // is refused.
    if (caFile.isEmpty() || QFileInfo(caFile).isFile())
        settings.transport.caFile = caFile;
    else
        refused << tr("The remembered CA file %1 (in %2) is gone; the system's certificate "
                      "store is used.")
                       .arg(caFile, FileName());
    return refused;
}

void CSettingsStore::SaveTransport(const TransportSettings& transport) {
    // An authScheme outside the table leaves the stored name as it was.
    if (transport.authScheme >= 0 && transport.authScheme < int(std::size(kSchemes)))
        m_settings->setValue(S(kAuthScheme), S(kSchemes[transport.authScheme]));
    m_settings->setValue(S(kHttps), transport.https);
    m_settings->setValue(S(kCaFile), transport.caFile);
}

void CSettingsStore::SaveFields(const AppSettings& started, const RememberedFields& now) {
    for (const Field& f : kFields) {
        const QString& value = now.*f.field;
        // A field the command line gave is stored only if it has changed since start, so an
        // unchanged command-line value does not replace the remembered one.
        if (started.given.contains(S(f.option)) && value == started.*f.setting) continue;
        m_settings->setValue(S(f.key), value);
    }
    // A data folder given on the command line is remembered as given.
    if (started.given.contains(S("data-dir"))) m_settings->setValue(S(kDataDir), started.dataDir);
}

QStringList CSettingsStore::RecentAddresses() const {
    return m_settings->value(S(kRecent)).toStringList();
}

void CSettingsStore::AddRecentAddress(const QString& address) {
    m_settings->setValue(S(kRecent),
                         WithRecentAddress(RecentAddresses(), address, kMaxRecentAddresses));
}

bool CSettingsStore::RememberPassword() const {
    return m_settings->value(S(kRememberPassword), false).toBool();
}

void CSettingsStore::SetRememberPassword(bool remember) {
    m_settings->setValue(S(kRememberPassword), remember);
}

QByteArray CSettingsStore::Geometry() const {
    return m_settings->value(S(kGeometry)).toByteArray();
}

void CSettingsStore::SetGeometry(const QByteArray& geometry) {
    m_settings->setValue(S(kGeometry), geometry);
}

QByteArray CSettingsStore::SplitterState(const QString& objectName) const {
    // Each splitter's state lives under 'splitter/' plus its object name, so two splitters with
    // the same name share one entry.
    return m_settings->value(S("splitter/") + objectName).toByteArray();
}

void CSettingsStore::SetSplitterState(const QString& objectName, const QByteArray& state) {
    m_settings->setValue(S("splitter/") + objectName, state);
}

QVariant CSettingsStore::Value(const QString& key, const QVariant& otherwise) const {
    return m_settings->value(key, otherwise);
}

void CSettingsStore::SetValue(const QString& key, const QVariant& value) {
    m_settings->setValue(key, value);
}

void CSettingsStore::Sync() { m_settings->sync(); }

// Trims the address and ignores it if empty; otherwise it moves to the front without duplicates
// and the list is cut to max. For example, adding ' b ' to [a, b, c] with max 3 gives [b, a, c].
QStringList WithRecentAddress(QStringList addresses, const QString& address, int max) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty()) return addresses;
    addresses.removeAll(trimmed);
    addresses.prepend(trimmed);
    while (addresses.size() > max) addresses.removeLast();
    return addresses;
}
