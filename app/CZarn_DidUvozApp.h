#pragma once
#include <QApplication>
#include <memory>

#include "AppSettings.h"

// The application object: runs the main window modally; the program ends with it.
class CZarn_DidUvozApp : public QApplication {
public:
    CZarn_DidUvozApp(int& argc, char** argv, AppSettings settings);
    int InitInstance();

private:
    AppSettings m_settings;
};
