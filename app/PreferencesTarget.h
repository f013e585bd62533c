#pragma once
// What CPreferences reads and restores in the window it keeps settings for.
#include <QString>
#include <functional>
#include <optional>

#include "SettingsStore.h"

class QCheckBox;
class QLineEdit;
class QWidget;

class IPreferencesTarget {
public:
    virtual ~IPreferencesTarget() = default;
    // Its geometry, its named splitters and its hide (which saves) are kept; boxes open on it.
    virtual QWidget* PreferencesWindow() = 0;
    virtual RememberedFields FieldsToRemember() const = 0;
    virtual QString PasswordText() const = 0;
    // How the short connection reaches the device; nothing for a window without those controls.
    virtual std::optional<TransportSettings> TransportToRemember() const { return std::nullopt; }
    // Offered the recent addresses; locking it after an edit makes its text a recent one.
    virtual QLineEdit* AddressField() = 0;
    // Called with each address the window takes from elsewhere (a device found on the network),
    // which is then a recent one too.
    virtual void OnAddressUsed(const std::function<void(const QString&)>& /*used*/) {}
    virtual QCheckBox* RememberPasswordBox() = 0;
    virtual double FontPointSize() const = 0;
    virtual void SetFontPointSize(double points) = 0;
};
