/*
 * Adds editing helpers around the window's text panes: a find bar and check line under each of the
 * two request panes, font zoom shortcuts that apply to all panes, and a "Save request as
 * interface" action. The pane list is read by position: entry 0 is the request and entry 2 the
 * pair request, so it needs at least three entries. SaveAsInterface fills a form with the
 * catalogue's folders and suggestions taken from the request, asks the user through the seam,
 * composes the target file, confirms replacing an existing file and writes the request body. It
 * returns the module and the name to show, or nothing when any step stops.
 */
#include "RequestEditor.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "PaneText.h"
#include "RequestPaneTools.h"
#include "Translations.h"
#include "UiSeam.h"
#include "catalogue/Catalogue.h"
#include "catalogue/InterfaceFiles.h"
#include "catalogue/InterfaceSave.h"
#include "shortconn/RequestCheck.h"

namespace {
// Limits for SetFontPointSize's clamp.
constexpr double kMinPointSize = 6;
constexpr double kMaxPointSize = 48;

// Each text is trimmed before conversion to local bytes; the channel passes through as given.
InterfaceSaveChoice ChoiceOf(const InterfaceSaveAnswer& answer) {
    return {DisplayToLocal(answer.module.trimmed()), DisplayToLocal(answer.name.trimmed()),
            DisplayToLocal(answer.pairName.trimmed()), answer.channel};
}
}  // namespace

// The editor is a child of the window and is deleted with it.
CRequestEditor::CRequestEditor(QWidget* window, IUiSeam* seam, const QList<QPlainTextEdit*>& panes,
                               QVBoxLayout* middle, QVBoxLayout* right)
    : QObject(window), m_window(window), m_seam(seam), m_panes(panes) {
    QPlainTextEdit* requestEdit = panes.at(0);
    QPlainTextEdit* pairRequestEdit = panes.at(2);
    // Under each request pane, above its buttons: the find bar (hidden), then the check line.
    m_requestTools = new CRequestPaneTools(requestEdit, QStringLiteral("request"), window);
    m_pairRequestTools =
        new CRequestPaneTools(pairRequestEdit, QStringLiteral("pairRequest"), window);
    // Positions 1 and 2 put the find bar directly above the check row in each column.
    middle->insertWidget(1, m_requestTools->FindBar());
    middle->insertWidget(2, m_requestTools->CheckRow());
    right->insertWidget(1, m_pairRequestTools->FindBar());
    right->insertWidget(2, m_pairRequestTools->CheckRow());

    m_fontPointSize = requestEdit->font().pointSizeF();
    auto* bigger = new QShortcut(window);
    // Ctrl+= is bound as well so that enlarging works without Shift.
    bigger->setKeys(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    bigger->setWhatsThis(tr("Larger text in every pane"));
    connect(bigger, &QShortcut::activated, this, [this] { SetFontPointSize(m_fontPointSize + 1); });
    auto* smaller = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), window);
    smaller->setWhatsThis(tr("Smaller text in every pane"));
    connect(smaller, &QShortcut::activated, this,
            [this] { SetFontPointSize(m_fontPointSize - 1); });

    m_saveAsInterfaceAction = new QAction(tr("Save request as interface…"), window);
    m_saveAsInterfaceAction->setObjectName(QStringLiteral("saveAsInterfaceAction"));
    m_saveAsInterfaceAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    window->addAction(m_saveAsInterfaceAction);
}

void CRequestEditor::SetCheckContexts(std::function<RequestCheckContext()> request,
                                      std::function<RequestCheckContext()> pairRequest) {
    m_requestTools->SetCheckContext(std::move(request));
    m_pairRequestTools->SetCheckContext(std::move(pairRequest));
}

void CRequestEditor::CheckPanes() {
    m_requestTools->CheckNow();
    m_pairRequestTools->CheckNow();
}

const QList<QWidget*>& CRequestEditor::RequestTabWidgets() const {
    return m_requestTools->TabWidgets();
}

const QList<QWidget*>& CRequestEditor::PairTabWidgets() const {
    return m_pairRequestTools->TabWidgets();
}

void CRequestEditor::SetFontPointSize(double points) {
    // Out-of-range sizes stick at the limits: 50 becomes 48 and 5 becomes 6, so zooming past them
    // changes nothing.
    m_fontPointSize = std::clamp(points, kMinPointSize, kMaxPointSize);
    for (QPlainTextEdit* pane : m_panes) {
        QFont font = pane->font();
        font.setPointSizeF(m_fontPointSize);
        pane->setFont(font);
        // The tab stop is recomputed as four space widths because the font has changed.
        pane->setTabStopDistance(4 * pane->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    }
}

std::optional<CRequestEditor::Saved> CRequestEditor::SaveAsInterface(int kind,
                                                                     const QString& module,
                                                                     const CCatalogue& catalogue,
                                                                     const std::string& dataDir) {
    // Any other kind returns nothing without asking the user.
    if (kind != kLinkShort && kind != kLinkLong) return std::nullopt;
    InterfaceSaveForm form;
    form.shortKind = kind == kLinkShort;
    // Only folders are offered: the short kind's built-in modules have none.
    const std::vector<std::string> folders = ScanModules(catalogue.TreeDir(kind));
    for (const std::string& folder : folders) form.modules << LocalToDisplay(folder);
    // A built-in module has no folder yet: named here, saving makes one.
    form.module = module;
    const std::string request = PaneBytes(m_panes.at(0));
    if (form.shortKind) {
        // Name, channel and pair name are suggested only when the request has a path; otherwise
        // the user fills them in.
        if (const std::optional<std::string> path = RequestPath(request)) {
            const InterfaceSaveChoice suggested = ShortChoiceForPath(*path);
            form.name = LocalToDisplay(suggested.name);
            form.channel = suggested.channel;
            if (const API_INTERFACE* known = catalogue.FindByName(suggested.name))
                form.pairName = LocalToDisplay(known->strPairName);
        }
    }
    // The preview composes the file exactly as the real save does, so its verdict matches; dataDir
    // and kind are captured by value.
    form.describe = [dataDir, kind](const InterfaceSaveAnswer& answer) {
        const auto target = ComposeInterfaceFile(dataDir, kind, ChoiceOf(answer));
        if (!target)
            return InterfaceSaveForm::Preview{
                CoreText(LocalToDisplay(InterfaceSaveMessage(target.error()))), false};
        return InterfaceSaveForm::Preview{LocalToDisplay(target.value().fileName), true};
    };
    const std::optional<InterfaceSaveAnswer> answer = m_seam->AskInterfaceSave(m_window, form);
    if (!answer) return std::nullopt;
    const InterfaceSaveChoice choice = ChoiceOf(*answer);
    const auto composed = ComposeInterfaceFile(dataDir, kind, choice);
    if (!composed) {
        m_seam->ShowMessage(m_window,
                            CoreText(LocalToDisplay(InterfaceSaveMessage(composed.error()))));
        return std::nullopt;
    }
    const InterfaceFileTarget& target = composed.value();
    // The body only: the console composes a short request's headers itself, and a long one's
    // from the file when it is chosen.
    const std::string body = RequestBody(request);
    // A long interface needs a body; a short one may be saved with an empty one.
    if (kind == kLinkLong && body.empty()) {
        m_seam->ShowMessage(
            m_window,
            tr("The request has no body to save: an empty file gives no subscription request."));
        return std::nullopt;
    }
    std::error_code ec;
    // An error while checking counts as not existing, so no replace question is asked.
    if (std::filesystem::exists(target.path, ec) &&
        !m_seam->AskYesNo(m_window,
                          tr("%1 exists already. Replace it?").arg(LocalToDisplay(target.path))))
        return std::nullopt;
    if (const auto written = WriteInterfaceFile(target, body); !written) {
        m_seam->ShowMessage(m_window,
                            CoreText(LocalToDisplay(InterfaceSaveMessage(written.error()))));
        return std::nullopt;
    }
    // The stem is the file name without its last four characters.
    const std::string stem = target.fileName.substr(0, target.fileName.size() - 4);
    // A short interface is named by the chosen name, a long one by its file stem.
    return Saved{LocalToDisplay(choice.module),
                 LocalToDisplay(kind == kLinkShort ? choice.name : stem)};
}
