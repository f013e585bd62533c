/*
 * Reads the arguments and the password from the environment into settings. Help goes to stdout
 * with exit 0, a usage error goes to stderr with exit 2, and otherwise the application runs.
 */
#include <QByteArray>
#include <cstdio>
#include <cstdlib>

#include "AppSettings.h"
#include "CZarn_DidUvozApp.h"

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const char* password =
        std::getenv("DIDUVOZ_PASSWORD");  // NOLINT(concurrency-mt-unsafe): no thread yet
    AppSettings settings;
    QString message;
    // An unset DIDUVOZ_PASSWORD passes an empty password.
    switch (ParseCommandLine(args, password ? QString::fromLocal8Bit(password) : QString(),
                             settings, message)) {
    case SettingsParse::Help:
        (void)std::fputs(message.toLocal8Bit().constData(), stdout);  // exits either way
        return 0;
    case SettingsParse::Error:
        std::fprintf(stderr, "diduvoz: %s\nTry 'diduvoz --help'.\n",
                     message.toLocal8Bit().constData());
        return 2;
    case SettingsParse::Run: break;
    }
    // Runs only after a successful parse; its result is the process's exit status.
    CZarn_DidUvozApp app(argc, argv, settings);
    return app.InitInstance();
}
