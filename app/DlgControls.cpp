/*
 * Builds the main dialog's controls and keeps their state: the connection settings fields with
 * their Change buttons, the connection-kind radios, the module box and interface list, and the
 * request, response and paired Set panes. BuildControls creates every widget and then calls
 * BuildSettingsRows, which adds rows to m_top, and BuildColumns, which only assembles the three
 * columns in m_columns. AddHistory must follow, since it moves m_columns into the upper half of a
 * vertical splitter, and AddPanel needs that splitter. Whether a group of settings is locked is
 * read back from its Change button's text. DisableWhileBusy remembers the enabled states it
 * overrides so that the next call can put them back.
 */
#include "DlgControls.h"

#include <QCheckBox>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "HistoryPane.h"
#include "PaneText.h"
#include "ShortTransportControls.h"

namespace {
// Turns a UTF-8 C string into a QString; used here for object names, which are not translated.
QString Q(const char* text) { return QString::fromUtf8(text); }

// The field is never narrower than sample or its own text (up to 40 characters' worth), so
// what it holds is seen whole, a password's dots too.
void FitWidthToText(QLineEdit* edit, const QString& sample) {
    // The lambda copies edit and sample so it outlives this call; it is connected with edit as
    // context, so the connection ends when the field is destroyed.
    auto fit = [edit, sample] {
        const QFontMetrics fm = edit->fontMetrics();
        // What the field draws around its text: its size hint is 17 "x" wide plus that.
        const int chrome = edit->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
        // The text's own width counts only up to 40 average characters, so a very long entry does
        // not keep widening the field.
        const int text =
            std::min(fm.horizontalAdvance(edit->displayText()), 40 * fm.averageCharWidth());
        // Continuing the example, a 100 px sample and 60 px of text give a minimum of 16 + 100 + 2
        // = 118 px; text wider than the sample raises it.
        edit->setMinimumWidth(chrome + std::max(fm.horizontalAdvance(sample), text) + 2);
    };
    // Run once now so the minimum holds before anything is typed, then again on every change.
    fit();
    QObject::connect(edit, &QLineEdit::textChanged, edit, fit);
}

// The buddy lets the label's mnemonic move focus to the field it names.
QLabel* BuddyLabel(QWidget* parent, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}
}  // namespace

// QT_TRANSLATE_NOOP only marks the text for translation and keeps the source string; tr()
// translates it where it is used. The same translated texts serve as the lock markers that the
// toggle methods compare against.
const char* const CDlgControls::kLockedIdentity =
    QT_TRANSLATE_NOOP("CDlgControls", "Change IP/username/password");
const char* const CDlgControls::kLockedPort = QT_TRANSLATE_NOOP("CDlgControls", "Change Port");
const char* const CDlgControls::kUnlocked = QT_TRANSLATE_NOOP("CDlgControls", "Change OK");

// Defined here, where CShortTransportControls is a complete type, which destroying the unique_ptr
// m_transport requires.
CDlgControls::CDlgControls() = default;
CDlgControls::~CDlgControls() = default;

// Every widget is parented to the dialog, so Qt deletes them with it. The widgets must all exist
// before the two Build calls at the end place them.
void CDlgControls::BuildControls(QDialog* dialog, IUiSeam* seam) {
    auto lineEdit = [dialog](const char* objectName, const QString& accessible) {
        auto* edit = new QLineEdit(dialog);
        edit->setObjectName(Q(objectName));
        edit->setAccessibleName(accessible);
        return edit;
    };
    auto pane = [dialog](const char* objectName, const QString& accessible, bool readOnly) {
        auto* edit = new QPlainTextEdit(dialog);
        edit->setObjectName(Q(objectName));
        edit->setAccessibleName(accessible);
        edit->setReadOnly(readOnly);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Tab walks on to the next control; Ctrl+Tab types a tab in a request pane.
        edit->setTabChangesFocus(true);
        // Two lines at the least: a small screen's window still shows every pane.
        edit->setMinimumHeight(2 * edit->fontMetrics().lineSpacing() + 2 * edit->frameWidth() + 8);
        // Qt's default tab stop is 80 px, several times a device's indent.
        edit->setTabStopDistance(4 * edit->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
        return edit;
    };
    // With autoDefault off, Enter in a field does not press a button that has focus or that a
    // QDialog would make its default.
    auto button = [dialog](const char* objectName, const QString& text) {
        auto* b = new QPushButton(text, dialog);
        b->setObjectName(Q(objectName));
        b->setAutoDefault(false);
        return b;
    };
    m_ipEdit = lineEdit("ipEdit", tr("IP"));
    m_userEdit = lineEdit("userEdit", tr("username"));
    m_passwordEdit = lineEdit("passwordEdit", tr("password"));
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_longPortEdit = lineEdit("longPortEdit", tr("Long port"));
    m_shortPortEdit = lineEdit("shortPortEdit", tr("Short port"));
    // One validator, owned by the dialog, serves both port fields. It accepts any run of digits,
    // none included, so a field can be emptied; the port's range is not checked here.
    auto* digitsOnly =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), dialog);
    m_longPortEdit->setValidator(digitsOnly);
    m_shortPortEdit->setValidator(digitsOnly);
    // Both Change buttons start with their locked text, which makes the first toggle an unlock.
    m_changeIdentityButton = button("changeIdentityButton", tr(kLockedIdentity));
    m_changePortButton = button("changePortButton", tr(kLockedPort));
    m_longRadio = new QRadioButton(tr("Long connect"), dialog);
    m_longRadio->setObjectName(QStringLiteral("longRadio"));
    m_longRadio->setAccessibleName(m_longRadio->text());
    m_shortRadio = new QRadioButton(tr("Short connect"), dialog);
    m_shortRadio->setObjectName(QStringLiteral("shortRadio"));
    m_shortRadio->setAccessibleName(m_shortRadio->text());
    m_moduleCombo = new QComboBox(dialog);
    m_moduleCombo->setObjectName(QStringLiteral("moduleCombo"));
    m_moduleCombo->setAccessibleName(tr("Modules"));
    m_moduleCombo->setEditable(false);
    m_moduleCombo->setMaxVisibleItems(20);
    m_interfaceList = new QTreeWidget(dialog);
    m_interfaceList->setObjectName(QStringLiteral("interfaceList"));
    m_interfaceList->setAccessibleName(tr("Interface Name"));
    m_interfaceList->setRootIsDecorated(false);
    m_interfaceList->setUniformRowHeights(true);
    m_interfaceList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_interfaceList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Styling the items takes them off the native look, selection included: the selected row
    // needs its colours named too, or its text is drawn in the selection colour.
    m_interfaceList->setStyleSheet(
        QStringLiteral("QTreeWidget::item { border-bottom: 1px solid palette(midlight); }"
                       "QTreeWidget::item:selected { color: palette(highlighted-text); background: "
                       "palette(highlight); }"));
    // The request panes are editable and the response panes read-only.
    m_requestEdit = pane("requestEdit", tr("Request"), false);
    m_selectProtocolButton = button("selectProtocolButton", tr("Select Protocol"));
    m_longSendButton = button("longSendButton", tr("Long connect send"));
    m_shortSendButton = button("shortSendButton", tr("Short connect send"));
    m_responseEdit = pane("responseEdit", tr("Command response results:"), true);
    m_pairRequestEdit = pane("pairRequestEdit", tr("Paired request"), false);
    // Not the default button: Enter in a settings field must never write to the device.
    m_pairSendButton = button("pairSendButton", tr("Send"));
    m_pairResponseEdit = pane("pairResponseEdit", tr("Paired command response results:"), true);
    // A first start says what to do: the panes are empty and no module is chosen.
    m_moduleCombo->setPlaceholderText(tr("Choose a module"));
    m_requestEdit->setPlaceholderText(
        tr("Pick a module and an interface, or Select Protocol, then press a send button."));
    m_responseEdit->setPlaceholderText(
        tr("The device's reply appears here; on the long connection, every message it pushes "
           "too."));
    m_pairRequestEdit->setPlaceholderText(
        tr("After a short-connection Get, the matching Set request appears here to edit and "
           "Send."));
    m_pairResponseEdit->setPlaceholderText(tr("The reply to that Set appears here."));
    // Where the password is kept is up to CPreferences; without it there is nowhere to keep it.
    m_rememberPasswordCheck = new QCheckBox(tr("Remember password"), dialog);
    m_rememberPasswordCheck->setObjectName(QStringLiteral("rememberPasswordCheck"));
    m_rememberPasswordCheck->setAccessibleName(m_rememberPasswordCheck->text());
    // Starts disabled; nothing in this file enables it.
    m_rememberPasswordCheck->setEnabled(false);
    m_interfaceList->setColumnCount(1);
    m_interfaceList->setHeaderLabels({tr("Interface Name")});
    m_interfaceList->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The column is fixed at 290 px. The minimum width adds both frame edges and a scroll bar's
    // width, so the column fits even when the scroll bar is shown.
    m_interfaceList->setColumnWidth(0, 290);
    m_interfaceList->setMinimumWidth(290 + m_interfaceList->frameWidth() * 2 +
                                     m_interfaceList->verticalScrollBar()->sizeHint().width());

    // Constructing the layout with the dialog installs it as the dialog's top layout.
    m_top = new QVBoxLayout(dialog);
    BuildSettingsRows(dialog, seam);
    BuildColumns(dialog);
}

void CDlgControls::BuildSettingsRows(QDialog* dialog, IUiSeam* seam) {
    auto label = [dialog](const QString& text, QWidget* buddy) {
        return BuddyLabel(dialog, text, buddy);
    };
    // Three short rows rather than two long ones: the window's minimum width must fit a small
    // screen, or one at scale 2. Each Change button ends the row of the fields it unlocks.
    auto* identityRow = new QHBoxLayout;
    identityRow->addWidget(label(tr("Please enter the IP and Port:"), m_ipEdit));
    // Stretch factors 2, 1 and 1 share any extra width between the fields, and the closing stretch
    // of 3 takes the rest.
    identityRow->addWidget(m_ipEdit, 2);
    identityRow->addSpacing(8);
    identityRow->addWidget(label(tr("username"), m_userEdit));
    identityRow->addWidget(m_userEdit, 1);
    identityRow->addSpacing(8);
    identityRow->addWidget(label(tr("password"), m_passwordEdit));
    identityRow->addWidget(m_passwordEdit, 1);
    identityRow->addSpacing(16);
    identityRow->addWidget(m_changeIdentityButton);
    identityRow->addStretch(3);
    // Each sample sets a floor for its field: the widest dotted IPv4 address, a long user name,
    // and twelve dot characters standing for a password's echo.
    FitWidthToText(m_ipEdit, QStringLiteral("255.255.255.255"));
    FitWidthToText(m_userEdit, QStringLiteral("administrator"));
    FitWidthToText(m_passwordEdit, QString(12, QChar(0x25CF)));

    auto* separator = new QFrame(dialog);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);

    // Kept as a member so a tool bar can be appended after the closing stretch.
    m_portRow = new QHBoxLayout;
    m_portRow->addWidget(label(tr("Long port"), m_longPortEdit));
    m_portRow->addWidget(m_longPortEdit);
    m_portRow->addSpacing(8);
    m_portRow->addWidget(label(tr("Short port"), m_shortPortEdit));
    m_portRow->addWidget(m_shortPortEdit);
    m_portRow->addSpacing(8);
    m_portRow->addWidget(m_changePortButton);
    m_portRow->addStretch(1);  // the Connection tool bar goes last
    // Seven zeros' width holds any five-digit port with room to spare; the width is fixed, so the
    // row layout never stretches these fields.
    const int portWidth = dialog->fontMetrics().horizontalAdvance(QStringLiteral("0000000"));
    m_longPortEdit->setFixedWidth(portWidth);
    m_shortPortEdit->setFixedWidth(portWidth);

    // How the console reaches and logs in to the device.
    m_transport = std::make_unique<CShortTransportControls>(dialog, seam);
    auto* transportRow = new QHBoxLayout;
    transportRow->addWidget(m_rememberPasswordCheck);
    transportRow->addSpacing(16);
    transportRow->addWidget(label(tr("Authentication"), m_transport->authCombo));
    transportRow->addWidget(m_transport->authCombo);
    transportRow->addSpacing(16);
    for (QWidget* w : m_transport->HttpsRow()) transportRow->addWidget(w);
    transportRow->addStretch(1);

    // The rows stack top to bottom in this order; the columns and history are added later by
    // AddHistory.
    m_top->addLayout(identityRow);
    m_top->addWidget(separator);
    m_top->addLayout(m_portRow);
    m_top->addLayout(transportRow);
}

void CDlgControls::BuildColumns(QDialog* dialog) {
    auto label = [dialog](const QString& text, QWidget* buddy) {
        return BuddyLabel(dialog, text, buddy);
    };
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(m_longRadio);
    kindRow->addWidget(m_shortRadio);
    kindRow->addStretch(1);

    // Left: modules and interfaces.
    auto* left = new QVBoxLayout;
    auto* moduleRow = new QHBoxLayout;
    moduleRow->addWidget(label(tr("Modules"), m_moduleCombo));
    moduleRow->addWidget(m_moduleCombo, 1);
    left->addLayout(kindRow);
    left->addLayout(moduleRow);
    left->addWidget(m_interfaceList, 1);

    // Middle and right: a request pane, its buttons, and the response pane under its label.
    auto paneColumn = [&](QPlainTextEdit* request, int requestStretch,
                          std::initializer_list<QPushButton*> buttons, QPlainTextEdit* response,
                          int responseStretch) {
        // Each column is the request pane, a right-aligned row of its buttons, a label and the
        // response pane; the label is the response pane's buddy.
        auto* column = new QVBoxLayout;
        column->addWidget(request, requestStretch);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        for (QPushButton* b : buttons) row->addWidget(b);
        column->addLayout(row);
        column->addWidget(label(tr("Command response results:"), response));
        column->addWidget(response, responseStretch);
        return column;
    };
    // The middle column favours the response (3 to 5), the right column favours the paired request
    // (5 to 2).
    m_middle =
        paneColumn(m_requestEdit, 3, {m_selectProtocolButton, m_longSendButton, m_shortSendButton},
                   m_responseEdit, 5);
    m_right = paneColumn(m_pairRequestEdit, 5, {m_pairSendButton}, m_pairResponseEdit, 2);

    // The columns share width 2 : 4 : 3. m_columns is not added to m_top here; AddHistory gives it
    // a home.
    m_columns = new QHBoxLayout;
    m_columns->addLayout(left, 2);
    m_columns->addLayout(m_middle, 4);
    m_columns->addLayout(m_right, 3);
}

// Requires BuildColumns first. The layout m_columns moves onto the upper widget, which the
// splitter then holds.
void CDlgControls::AddHistory(QDialog* dialog, CHistoryPane* history) {
    auto* upper = new QWidget(dialog);
    // Zero margins keep the dialog's own margins from being doubled around the columns.
    m_columns->setContentsMargins(0, 0, 0, 0);
    upper->setLayout(m_columns);
    auto* split = new QSplitter(Qt::Vertical, dialog);
    split->setObjectName(QStringLiteral("mainSplitter"));
    // Neither half can be dragged to nothing, so the panes and the history always stay visible.
    split->setChildrenCollapsible(false);
    split->addWidget(upper);
    split->addWidget(history);
    // Even shares: the inspector shows a message's lines and headers, not a glimpse of them.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    // Stretch 1 gives the splitter all the height the settings rows do not need.
    m_top->addWidget(split, 1);
    m_mainSplit = split;

    // Actions added to the dialog fire their shortcuts wherever focus is inside it; the history
    // pane as context ends the connection if the pane is destroyed first.
    m_saveMessageAction = new QAction(tr("Save selected message"), dialog);
    m_saveMessageAction->setObjectName(QStringLiteral("saveMessageAction"));
    m_saveMessageAction->setShortcut(QKeySequence::Save);
    dialog->addAction(m_saveMessageAction);
    QObject::connect(m_saveMessageAction, &QAction::triggered, history,
                     [history] { history->SaveSelectedMessage(); });
    m_clearHistoryAction = new QAction(tr("Clear history"), dialog);
    m_clearHistoryAction->setObjectName(QStringLiteral("clearHistoryAction"));
    m_clearHistoryAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    dialog->addAction(m_clearHistoryAction);
    QObject::connect(m_clearHistoryAction, &QAction::triggered, history,
                     [history] { history->ClearHistory(); });
}

// Needs AddHistory first, since m_mainSplit is created there. The panel starts hidden; the stretch
// goes to the index it just took, e.g. 2 when the splitter then holds three widgets.
void CDlgControls::AddPanel(QWidget* panel) {
    panel->hide();
    m_mainSplit->addWidget(panel);
    m_mainSplit->setStretchFactor(m_mainSplit->count() - 1, 1);
}

void CDlgControls::EnableSettingsButtons(bool enable) {
    m_changeIdentityButton->setEnabled(enable);
    m_changePortButton->setEnabled(enable);
}

// The lists requestTools and pairTools are inserted right after their panes, so the extra tools
// sit between a pane and its buttons in Tab order.
void CDlgControls::SetKeyboardPath(QDialog* dialog, const QList<QWidget*>& requestTools,
                                   const QList<QWidget*>& pairTools) {
    // Rows top to bottom, each left to right; the columns one after another, each top to
    // bottom, so that a pane's buttons come right after it.
    QList<QWidget*> chain{m_ipEdit,
                          m_userEdit,
                          m_passwordEdit,
                          m_changeIdentityButton,
                          m_longPortEdit,
                          m_shortPortEdit,
                          m_changePortButton,
                          m_rememberPasswordCheck,
                          m_transport->authCombo};
    // Only HTTPS-row widgets that take Tab focus join the chain, so a label there is never a stop.
    for (QWidget* w : m_transport->HttpsRow())
        if (w->focusPolicy() & Qt::TabFocus) chain << w;
    chain << m_longRadio << m_shortRadio << m_moduleCombo << m_interfaceList << m_requestEdit;
    chain << requestTools;
    chain << m_selectProtocolButton << m_longSendButton << m_shortSendButton << m_responseEdit
          << m_pairRequestEdit;
    chain << pairTools;
    chain << m_pairSendButton << m_pairResponseEdit;
    // Each widget is linked to the one before it, N - 1 links for N widgets, which sets the whole
    // order in one pass.
    for (qsizetype i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
    // Both the main Return key and the keypad Enter trigger the shortcut.
    auto* send = new QShortcut(dialog);
    send->setKeys(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    send->setWhatsThis(
        tr("Send: the send button of the connection kind in use; in the paired request pane, "
           "Send"));
    QObject::connect(send, &QShortcut::activated, dialog, [this] { SendFromKeyboard(); });
}

// Example: with Short checked and focus in the request pane, the short send button is chosen; with
// focus in the paired request pane, Send is chosen whatever the radios say.
void CDlgControls::SendFromKeyboard() {
    QPushButton* button = m_shortRadio->isChecked() ? m_shortSendButton : m_longSendButton;
    if (m_pairRequestEdit->hasFocus()) button = m_pairSendButton;
    // A disabled button says why nothing goes: the wrong kind, or an exchange under way.
    if (button->isEnabled()) button->click();
}

void CDlgControls::FocusFirstField() {
    // Locked settings leave the module box as the first thing to work with.
    if (m_ipEdit->isEnabled())
        m_ipEdit->setFocus();
    else
        m_moduleCombo->setFocus();
}

// The order of the panes returned here is the order ClearChoices clears them in.
QList<QPlainTextEdit*> CDlgControls::Panes() const {
    return {m_requestEdit, m_responseEdit, m_pairRequestEdit, m_pairResponseEdit};
}

// Only fills the fields; lock state and the Remember password box are left as they are.
void CDlgControls::ShowSettings(const AppSettings& settings) {
    m_userEdit->setText(settings.user);
    m_passwordEdit->setText(settings.password);
    m_ipEdit->setText(settings.ip);
    m_longPortEdit->setText(settings.longPort);
    m_shortPortEdit->setText(settings.shortPort);
    m_transport->Restore(settings.transport);
}

// The password is left out; Password returns it separately.
RememberedFields CDlgControls::Fields() const {
    return {m_ipEdit->text(), m_userEdit->text(), m_longPortEdit->text(), m_shortPortEdit->text()};
}

QString CDlgControls::Password() const { return m_passwordEdit->text(); }

// Disables all five fields and resets both buttons to their locked text, so the next toggle of
// either one unlocks.
void CDlgControls::LockSettingsFields() {
    EnableSettingsFields(false);
    m_changeIdentityButton->setText(tr(kLockedIdentity));
    m_changePortButton->setText(tr(kLockedPort));
}

// Example: a button reading "Change IP/username/password" unlocks the three fields and reads
// "Change OK"; pressed again, it finds another text, locks them and goes back.
void CDlgControls::ToggleIdentityLock() {
    const bool unlock = m_changeIdentityButton->text() == tr(kLockedIdentity);
    for (QLineEdit* field : {m_ipEdit, m_userEdit, m_passwordEdit}) field->setEnabled(unlock);
    m_changeIdentityButton->setText(tr(unlock ? kUnlocked : kLockedIdentity));
}

void CDlgControls::TogglePortLock() {
    const bool unlock = m_changePortButton->text() == tr(kLockedPort);
    for (QLineEdit* field : {m_longPortEdit, m_shortPortEdit}) field->setEnabled(unlock);
    m_changePortButton->setText(tr(unlock ? kUnlocked : kLockedPort));
}

// Changes no button text; LockSettingsFields keeps the buttons in step when locking.
void CDlgControls::EnableSettingsFields(bool enable) {
    for (QLineEdit* field : {m_ipEdit, m_userEdit, m_passwordEdit, m_longPortEdit, m_shortPortEdit})
        field->setEnabled(enable);
}

void CDlgControls::EnablePairPanes(bool enable) {
    m_pairRequestEdit->setEnabled(enable);
    m_pairResponseEdit->setEnabled(enable);
    m_pairSendButton->setEnabled(enable);
}

// With number set, each entry carries module.number as item data; otherwise the entries carry
// none. The interface list is cleared first, since its rows belonged to the old module. Adding
// items makes the first one current, so the index is set back to -1 to leave no module chosen.
void CDlgControls::ShowModules(const std::vector<ModuleEntry>& modules, bool number) {
    m_interfaceList->clear();
    m_moduleCombo->clear();
    for (const ModuleEntry& module : modules) {
        if (number)
            m_moduleCombo->addItem(LocalToDisplay(module.name), module.number);
        else
            m_moduleCombo->addItem(LocalToDisplay(module.name));
    }
    m_moduleCombo->setCurrentIndex(-1);
}

// All rows are built first and added in one call; each row is converted by LocalToDisplay.
void CDlgControls::ShowInterfaces(const std::vector<std::string>& rows) {
    m_interfaceList->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const std::string& row : rows)
        items.append(new QTreeWidgetItem(QStringList{LocalToDisplay(row)}));
    m_interfaceList->addTopLevelItems(items);
}

// The match is on the exact displayed text; with no match the selection stays as it was, and among
// duplicates the first is chosen.
void CDlgControls::SelectInterface(const QString& row) {
    const QList<QTreeWidgetItem*> found = m_interfaceList->findItems(row, Qt::MatchExactly);
    if (found.isEmpty()) return;
    m_interfaceList->setCurrentItem(found.first());
    m_interfaceList->scrollToItem(found.first());
}

// The request pane keeps its text; only the replies and the paired Set panes are cleared, and the
// paired panes are disabled.
void CDlgControls::ClearReplies() {
    ClearPane(m_responseEdit);
    ClearPane(m_pairRequestEdit);
    ClearPane(m_pairResponseEdit);
    EnablePairPanes(false);
}

// With replace set, the response pane is overwritten with report.text first; each line in append
// is then added below, so with replace false the pane only grows.
void CDlgControls::ShowPaneReport(const PaneReport& report) {
    if (report.replace) SetPaneBytes(m_responseEdit, report.text);
    for (const std::string& line : report.append)
        m_responseEdit->appendPlainText(LocalToDisplay(line));
}

// Unlike ClearReplies, this clears the request pane too, and leaves no module or interface chosen.
void CDlgControls::ClearChoices() {
    for (QPlainTextEdit* pane : Panes()) ClearPane(pane);
    EnablePairPanes(false);
    m_moduleCombo->setCurrentIndex(-1);
    m_interfaceList->clear();
}

// On busy, each widget's current enabled state is recorded before it is disabled; on not busy,
// exactly those states come back. Example: a pair Send already disabled before the exchange stays
// disabled after it.
void CDlgControls::DisableWhileBusy(bool busy) {
    if (busy) {
        m_busyDisabled.clear();
        for (QWidget* w : std::initializer_list<QWidget*>{
                 m_shortSendButton, m_longSendButton, m_pairSendButton, m_longRadio, m_shortRadio,
                 m_moduleCombo, m_interfaceList, m_selectProtocolButton}) {
            m_busyDisabled.emplace_back(w, w->isEnabled());
            w->setEnabled(false);
        }
    } else {
        for (const auto& [w, enabled] : m_busyDisabled) w->setEnabled(enabled);
        m_busyDisabled.clear();
    }
}
