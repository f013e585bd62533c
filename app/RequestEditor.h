#pragma once
// The request panes' editing: check lines and find bars under the request panes, the font size
// keys of every pane, and saving a request's body as a new interface file.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class CCatalogue;
struct RequestCheckContext;
class CRequestPaneTools;
class IUiSeam;
class QAction;
class QPlainTextEdit;
class QVBoxLayout;
class QWidget;

class CRequestEditor : public QObject {
    Q_OBJECT
public:
    // Puts each request pane's find bar and check line under it (the pane at index 0 of its
    // column). panes: request, response, pair request, pair response. window: the actions'.
    CRequestEditor(QWidget* window, IUiSeam* seam, const QList<QPlainTextEdit*>& panes,
                   QVBoxLayout* middle, QVBoxLayout* right);

    // The point size of every pane; Ctrl+plus / Ctrl+minus step it.
    double FontPointSize() const { return m_fontPointSize; }
    void SetFontPointSize(double points);
    // The find bar's and check line's controls under each request pane, in Tab order.
    const QList<QWidget*>& RequestTabWidgets() const;
    const QList<QWidget*>& PairTabWidgets() const;
    QAction* SaveAsInterfaceAction() const { return m_saveAsInterfaceAction; }
    // How each request pane will be sent, for its check; CheckPanes when that changes.
    void SetCheckContexts(std::function<RequestCheckContext()> request,
                          std::function<RequestCheckContext()> pairRequest);
    void CheckPanes();

    // Where a saved interface is listed: its module and its row.
    struct Saved {
        QString module;
        QString row;
    };
    // Asks for the module and name and writes the request pane's body as a new interface file
    // of kind (kLinkShort, kLinkLong); module: the one chosen now, offered first.
    std::optional<Saved> SaveAsInterface(int kind, const QString& module,
                                         const CCatalogue& catalogue, const std::string& dataDir);

private:
    QWidget* m_window;
    IUiSeam* m_seam;
    QList<QPlainTextEdit*> m_panes;
    CRequestPaneTools* m_requestTools = nullptr;
    CRequestPaneTools* m_pairRequestTools = nullptr;
    QAction* m_saveAsInterfaceAction = nullptr;
    double m_fontPointSize = 0;
};
