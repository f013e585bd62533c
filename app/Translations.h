#pragma once
// The window's languages: our texts and Qt's own for the user's locale, and the English texts
// that widget-free libraries compose, said in that language where the window shows them.
#include <QString>
#include <string>

class QCoreApplication;
class QLocale;

// Installs the translators for locale (ours from the resources, Qt's from its translations
// folder); English needs none. True when ours was found.
bool InstallTranslators(QCoreApplication* app, const QLocale& locale);

// A text the cores or the controllers composed in English, in the window's language: a known
// text or pattern ("Connecting to %1") is translated with its numbers and names kept; anything
// else is shown as it came.
QString CoreText(const QString& english);
QString CoreText(const std::string& english);
QString CoreText(const char* english);
