#pragma once
// The window's seam for benchmarks: boxes are recorded, every file choice is cancelled.
#include <QString>
#include <string>
#include <vector>

#include "app/UiSeam.h"

namespace bench {

class QuietSeam : public IUiSeam {
public:
    void ShowMessage(QWidget*, const QString& text) override {
        messages.push_back(text.toStdString());
    }
    QString ChooseXmlFile(QWidget*) override { return {}; }
    QString ChooseSaveFile(QWidget*, const QString&) override { return {}; }
    bool OpenFolder(const QString&) override { return true; }
    QString ChooseCaFile(QWidget*) override { return {}; }
    std::vector<std::string> messages;
};

}  // namespace bench
