// The window's request editing: check lines and find bars under the request panes, the font
// size keys, and saving a request's body as a new interface file.
#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "CZarn_DidUvozDlg.h"
#include "PaneText.h"
#include "RequestPaneTools.h"
#include "UiSeam.h"
#include "catalogue/InterfaceSave.h"

namespace {
constexpr double kMinPointSize = 6;
constexpr double kMaxPointSize = 48;

InterfaceSaveChoice ChoiceOf(const InterfaceSaveAnswer& answer) {
    return {DisplayToLocal(answer.module.trimmed()), DisplayToLocal(answer.name.trimmed()),
            DisplayToLocal(answer.pairName.trimmed()), answer.channel};
}
}  // namespace

void CZarn_DidUvozDlg::BuildEditor(QVBoxLayout* middle, QVBoxLayout* right) {
    // Under each request pane, above its buttons: the find bar (hidden), then the check line.
    m_requestTools = new CRequestPaneTools(m_requestEdit, QStringLiteral("request"), this);
    m_pairRequestTools =
        new CRequestPaneTools(m_pairRequestEdit, QStringLiteral("pairRequest"), this);
    middle->insertWidget(1, m_requestTools->FindBar());
    middle->insertWidget(2, m_requestTools->CheckRow());
    right->insertWidget(1, m_pairRequestTools->FindBar());
    right->insertWidget(2, m_pairRequestTools->CheckRow());

    m_fontPointSize = m_requestEdit->font().pointSizeF();
    auto* bigger = new QShortcut(this);
    bigger->setKeys(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    connect(bigger, &QShortcut::activated, this, [this] { SetFontPointSize(m_fontPointSize + 1); });
    auto* smaller = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), this);
    connect(smaller, &QShortcut::activated, this,
            [this] { SetFontPointSize(m_fontPointSize - 1); });

    m_saveAsInterfaceAction = new QAction(QStringLiteral("Save request as interface\u2026"), this);
    m_saveAsInterfaceAction->setObjectName(QStringLiteral("saveAsInterfaceAction"));
    m_saveAsInterfaceAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    addAction(m_saveAsInterfaceAction);
    connect(m_saveAsInterfaceAction, &QAction::triggered, this,
            [this] { SaveRequestAsInterface(); });
}

void CZarn_DidUvozDlg::SetFontPointSize(double points) {
    m_fontPointSize = std::clamp(points, kMinPointSize, kMaxPointSize);
    for (QPlainTextEdit* pane :
         {m_requestEdit, m_responseEdit, m_pairRequestEdit, m_pairResponseEdit}) {
        QFont font = pane->font();
        font.setPointSizeF(m_fontPointSize);
        pane->setFont(font);
        pane->setTabStopDistance(4 * pane->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    }
}

void CZarn_DidUvozDlg::SaveRequestAsInterface() {
    UpdateData(true);
    const int kind = m_nLinkMode;
    if (kind != kLinkShort && kind != kLinkLong) return;
    InterfaceSaveForm form;
    form.shortKind = kind == kLinkShort;
    // Only folders are offered: the short kind's built-in modules have none.
    const std::vector<std::string> folders = ScanModules(m_catalogue.TreeDir(kind));
    for (const std::string& folder : folders) form.modules << LocalToDisplay(folder);
    if (form.modules.contains(m_strModule)) form.module = m_strModule;
    const std::string dataDir = m_dataDir;
    form.describe = [dataDir, kind](const InterfaceSaveAnswer& answer) {
        const auto target = ComposeInterfaceFile(dataDir, kind, ChoiceOf(answer));
        if (!target)
            return InterfaceSaveForm::Preview{LocalToDisplay(InterfaceSaveMessage(target.error())),
                                              false};
        return InterfaceSaveForm::Preview{LocalToDisplay(target.value().fileName), true};
    };
    const std::optional<InterfaceSaveAnswer> answer = m_seam->AskInterfaceSave(this, form);
    if (!answer) return;
    const InterfaceSaveChoice choice = ChoiceOf(*answer);
    const auto composed = ComposeInterfaceFile(m_dataDir, kind, choice);
    if (!composed) {
        m_seam->ShowMessage(this, LocalToDisplay(InterfaceSaveMessage(composed.error())));
        return;
    }
    const InterfaceFileTarget& target = composed.value();
    // The body only: the console composes a short request's headers itself, and a long one's
    // from the file when it is chosen.
    const std::string body = RequestBody(PaneBytes(m_requestEdit));
    if (kind == kLinkLong && body.empty()) {
        m_seam->ShowMessage(this, QStringLiteral("The request has no body to save: an empty "
                                                 "file gives no subscription request."));
        return;
    }
    std::error_code ec;
    if (std::filesystem::exists(target.path, ec) &&
        !m_seam->AskYesNo(
            this, LocalToDisplay(target.path) + QStringLiteral(" exists already. Replace it?")))
        return;
    if (const auto written = WriteInterfaceFile(target, body); !written) {
        m_seam->ShowMessage(this, LocalToDisplay(InterfaceSaveMessage(written.error())));
        return;
    }

    // The lists show the new interface at once, selected; the pane keeps what it holds.
    const QString module = LocalToDisplay(choice.module);
    RebuildCatalogue();
    const int index = m_moduleCombo->findText(module, Qt::MatchExactly);
    if (index < 0) return;
    m_moduleCombo->setCurrentIndex(index);
    OnModuleSelected();
    const std::string stem = target.fileName.substr(0, target.fileName.size() - 4);
    const QString row = LocalToDisplay(kind == kLinkShort ? choice.name : stem);
    const QList<QTreeWidgetItem*> found = m_interfaceList->findItems(row, Qt::MatchExactly);
    if (found.isEmpty()) return;
    m_interfaceList->setCurrentItem(found.first());
    m_interfaceList->scrollToItem(found.first());
}
