#include "LongSession.h"

#include <QTime>

#include "catalogue/InterfaceFiles.h"
#include "control/HistoryRecorder.h"
#include "longconn/DisplayText.h"

namespace {
std::string CurrentTimeText() {
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}
}  // namespace

CLongSession::CLongSession(const std::string& dataDir, CHistoryRecorder& recorder, QObject* parent)
    : QObject(parent),
      m_recorder(recorder),
      m_saver(dataDir),
      m_long(JoinPath(dataDir, "ApiLog.txt"), this) {}

CLongSession::~CLongSession() { Close(); }

void CLongSession::Close() {
    if (m_closed) return;
    m_closed = true;
    AbandonConnect();
    m_long.Disconnect();  // ends a write in progress too
    if (m_sendThread.joinable()) m_sendThread.join();
    m_long.CloseLog();
}

void CLongSession::StartConnect(const std::string& ip, const std::string& user,
                                const std::string& password, const std::string& port,
                                bool thenSend) {
    // Numbered here: the worker must not read the counter this thread changes.
    const unsigned serial = ++m_connectSerial;
    m_connecting = true;
    m_address = ip + ":" + port;
    m_runner.Start([this, ip, user, password, port, thenSend, serial] {
        const auto result = m_long.Connect(ip, user, password, port, m_runner.StopFd());
        // Hands the end over and never waits for the owner's thread.
        QMetaObject::invokeMethod(
            this, [this, serial, result, thenSend] { OnConnectDone(serial, result, thenSend); },
            Qt::QueuedConnection);
    });
    emit connectingChanged(true);
    SetState(LinkState::Connecting);
}

void CLongSession::OnConnectDone(unsigned serial, CLongConnection::ConnectResult result,
                                 bool thenSend) {
    if (serial != m_connectSerial || !m_connecting) return;  // abandoned meanwhile
    m_runner.Join();
    m_connecting = false;
    emit connectingChanged(false);
    using R = CLongConnection::ConnectResult;
    // A connect refused before trying (no user, a bad port) is said in its box alone.
    if (result == R::Cancelled)
        m_recorder.Happened(history::Connection::Long, "Connect to " + m_address + " cancelled");
    else if (result == R::ConnectFailed || result == R::SocketFailed)
        m_recorder.Happened(history::Connection::Long, "Connect to " + m_address + " failed");
    SetState(result == R::Ok ? LinkState::Connected : LinkState::Disconnected);
    // A device that closed at once was seen closing before this report came.
    if (result == R::Ok && m_long.IsDisconnected()) SetState(LinkState::ClosedByDevice);
    emit connectFinished(result, thenSend);
}

void CLongSession::CancelConnect() {
    if (m_connecting) m_runner.Cancel();
}

void CLongSession::AbandonConnect() {
    if (!m_connecting) return;
    if (!m_closed)
        m_recorder.Happened(history::Connection::Long, "Connect to " + m_address + " abandoned");
    ++m_connectSerial;
    m_runner.Cancel();
    m_runner.Join();
    m_connecting = false;
    if (!m_closed) emit connectingChanged(false);
}

void CLongSession::Disconnect() { CloseAs(LinkState::Disconnected); }

void CLongSession::CloseForSettingsChange() { CloseAs(LinkState::ClosedBySettings); }

void CLongSession::CloseForShortExchange() { CloseAs(LinkState::ClosedForShort); }

void CLongSession::CloseAs(LinkState closed) {
    // A connect under way must end before the connection may be touched from here.
    AbandonConnect();
    m_long.Disconnect();
    if (m_link.state == LinkState::Connected || m_link.state == LinkState::Connecting)
        SetState(closed);
}

void CLongSession::Write(std::string bytes, const std::string& password) {
    m_recorder.MaskPassword(password);
    // Written off this thread: a device that stops reading never freezes the window, and a
    // Disconnect (a setting change, the window's close) ends the write. Each write first waits
    // for the one before it, so requests leave in the order pressed.
    auto send = [this, before = std::move(m_sendThread), bytes = std::move(bytes)]() mutable {
        if (before.joinable()) before.join();
        // Recorded before it goes out, so that its reply never comes first in the history.
        m_recorder.Sent(history::Connection::Long, history::Kind::Request, bytes);
        if (m_long.Send(bytes) == CLongConnection::SendResult::Sent) return;
        // The connection is ended already; it stays disconnected until the next send.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_closed) return;
                SetState(LinkState::SendFailed);
                emit writeFailed();
            },
            Qt::QueuedConnection);
    };
    m_sendThread = std::thread(std::move(send));
}

void CLongSession::SetState(LinkState state) {
    RecordChange(m_link.state, state);
    m_link.state = state;
    if (state == LinkState::Connecting || state == LinkState::Connected) m_link.address = m_address;
    if (state == LinkState::Connected) m_connectedAt = std::chrono::steady_clock::now();
    if (state == LinkState::Connected || state == LinkState::ClosedByDevice)
        m_link.at = CurrentTimeText();
    emit stateChanged(state);
}

void CLongSession::RecordChange(LinkState from, LinkState to) {
    if (from == to || m_closed) return;
    switch (to) {
    case LinkState::Connected:
        m_recorder.Happened(history::Connection::Long, "Connected to " + m_address);
        break;
    case LinkState::Disconnected:
        // A failed connect has its row already (from Connecting, through OnConnectDone).
        if (from == LinkState::Connected)
            m_recorder.Happened(history::Connection::Long, "Disconnected");
        break;
    case LinkState::ClosedBySettings:
    case LinkState::ClosedForShort:
    case LinkState::SendFailed:
        m_recorder.Happened(history::Connection::Long, LinkStateText({to, {}, {}}));
        break;
    case LinkState::Connecting:
    case LinkState::ClosedByDevice: break;  // the device's close has its own row
    }
}

std::string CLongSession::StateText() const {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto lastByte = m_long.LastByteAt();
    const bool anyByte = lastByte.time_since_epoch().count() != 0;
    // Silent since the newer of the connect and the last byte.
    const auto quietFrom = anyByte ? std::max(lastByte, m_connectedAt) : m_connectedAt;
    const long long quiet =
        QuietFor(m_link.state, duration_cast<seconds>(now - quietFrom).count(), m_quietSeconds);
    return LinkStateText(m_link, quiet);
}

std::string CLongSession::ReceivedText() const {
    using namespace std::chrono;
    const auto lastByte = m_long.LastByteAt();
    const bool anyByte = lastByte.time_since_epoch().count() != 0;
    const long long sinceByte =
        anyByte ? duration_cast<seconds>(steady_clock::now() - lastByte).count() : -1;
    const CNotKeptTally& notKept = m_recorder.NotKeptSoFar();
    return ReceivedCountsText(m_messagesReceived.load(), m_long.BytesReceived(),
                              m_picturesSaved.load(), sinceByte) +
           NotKeptCountsText(notKept.LogBytes(), notKept.Pictures(), notKept.Others());
}

// ---- receiver thread side ----

void CLongSession::OnMessage(const FramedMessage& message) {
    m_recorder.Received(message, message.kind == FramedMessage::Pushed &&
                                     message.bytes.size() > kSmartEventThreshold);
    PostToPane(ShortenForDisplay(message.bytes), true);
    // Counted once handed over: whoever reads the count finds the message's text pending.
    m_messagesReceived.fetch_add(1);
}

void CLongSession::OnSmartEvent(const char* body, std::size_t length) {
    const SavedPictures saved = m_saver.SaveSmartEventPictures(body, length);
    m_picturesSaved.fetch_add(saved.files.size());
    m_recorder.SmartEventSaved(saved);
}

void CLongSession::OnNotKept(const NotKept& failure) { m_recorder.ReportNotKept(failure); }

void CLongSession::OnNote(const std::string& note) {
    m_recorder.Note(note);
    PostToPane(note, false);
}

void CLongSession::OnClosedByDevice() {
    m_recorder.Note(kMsgDeviceClosed, history::Kind::Closed);
    PostToPane(kMsgDeviceClosed, false);
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Unless a new connection was made meanwhile.
            if (!m_closed && m_long.IsDisconnected() && m_link.state == LinkState::Connected)
                SetState(LinkState::ClosedByDevice);
        },
        Qt::QueuedConnection);
}

void CLongSession::PostToPane(std::string text, bool replace) {
    {
        std::lock_guard<std::mutex> lock(m_paneMutex);
        if (replace) {
            // A note that came just before stays visible under the message that follows it.
            m_paneReplace = true;
            m_paneText = std::move(text);
        } else {
            m_paneAppend.push_back(std::move(text));
        }
    }
    if (!m_paneQueued.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { DrainPane(); }, Qt::QueuedConnection);
}

void CLongSession::DrainPane() {
    PaneReport report;
    std::vector<std::string> append;
    {
        std::lock_guard<std::mutex> lock(m_paneMutex);
        m_paneQueued = false;
        report.replace = m_paneReplace;
        m_paneReplace = false;
        report.text.swap(m_paneText);
        append.swap(m_paneAppend);
    }
    if (report.replace) {
        // Notes shown since the last message stay visible under the one that replaces it.
        report.append.swap(m_notesSinceMessage);
    }
    for (std::string& line : append) {
        report.append.push_back(line);
        m_notesSinceMessage.push_back(std::move(line));
    }
    if (m_closed) return;
    emit paneReport(report);
}
