#pragma once
// The long connection's session, free of widgets: connect off the caller's thread, the chain of
// write threads, the receiver's sink, the counters and the state the status bar shows. Lives on
// the thread that owns it (the UI thread in the window) and reports there through queued
// signals; the receiver thread never waits for that thread.
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/ConnectionStatus.h"
#include "control/ExchangeRunner.h"
#include "events/SmartEvent.h"
#include "longconn/LongConnection.h"

class CHistoryRecorder;

// What the response pane is to show: replace its text (then append the notes shown since the
// message it replaces), and lines to append.
struct PaneReport {
    bool replace = false;
    std::string text;
    std::vector<std::string> append;
};

class CLongSession : public QObject, private ILongConnectionSink {
    Q_OBJECT
public:
    // dataDir: where ApiLog.txt and the pictures go. recorder: not owned, outlives the session.
    CLongSession(const std::string& dataDir, CHistoryRecorder& recorder, QObject* parent = nullptr);
    ~CLongSession() override;  // Close

    CLongConnection& Connection() { return m_long; }
    const CLongConnection& Connection() const { return m_long; }

    // Connects off this thread; connectFinished reports the end unless Disconnect came first.
    // thenSend comes back with it.
    void StartConnect(const std::string& ip, const std::string& user, const std::string& password,
                      const std::string& port, bool thenSend);
    bool IsConnecting() const { return m_connecting; }
    bool IsOpen() const { return !m_long.IsDisconnected(); }
    void CancelConnect();  // the connect ends soon and reports Cancelled
    // Writes bytes after every earlier write; writeFailed when it does not go out whole.
    // password: masked in the recorded request.
    void Write(std::string bytes, const std::string& password);
    // Abandons a connect under way without a report, and closes the connection.
    void Disconnect();
    // Disconnect, remembering that a settings change closed an open connection.
    void CloseForSettingsChange();
    // Disconnect, remembering that a short exchange closed an open connection.
    void CloseForShortExchange();
    // Ends everything: no report follows. Safe to call twice.
    void Close();

    // Receiver side of a note from elsewhere (the recorder's first failures): shown in the pane.
    void PostNote(std::string note) { PostToPane(std::move(note), false); }

    const LinkStatus& Link() const { return m_link; }
    // A connection with no byte for this long reads as quiet; 0: never.
    void SetQuietSeconds(int seconds) { m_quietSeconds = seconds; }
    int QuietSeconds() const { return m_quietSeconds; }
    std::string StateText() const;     // the state, with the quiet mark when it applies
    std::string ReceivedText() const;  // the counts, then what was not kept
    std::uint64_t MessagesReceived() const { return m_messagesReceived.load(); }
    std::uint64_t PicturesSaved() const { return m_picturesSaved.load(); }

signals:
    void connectFinished(CLongConnection::ConnectResult result, bool thenSend);
    void connectingChanged(bool connecting);
    void stateChanged(LinkState state);
    void writeFailed();  // the connection is ended already
    void paneReport(const PaneReport& report);

private:
    void OnMessage(const FramedMessage& message) override;
    void OnSmartEvent(const char* body, std::size_t length) override;
    void OnNote(const std::string& note) override;
    void OnClosedByDevice() override;
    void OnNotKept(const NotKept& failure) override;
    void PostToPane(std::string text, bool replace);
    void DrainPane();
    void SetState(LinkState state);
    void CloseAs(LinkState closed);  // Disconnect, then closed when something was open
    void RecordChange(LinkState from, LinkState to);  // a history row for what the user must know
    void OnConnectDone(unsigned serial, CLongConnection::ConnectResult result, bool thenSend);
    void AbandonConnect();

    CHistoryRecorder& m_recorder;
    CSmartEventSaver m_saver;
    CLongConnection m_long;
    CExchangeRunner m_runner;  // the connect
    std::thread m_sendThread;  // the newest long-connection write; it joins the one before it
    bool m_closed = false;
    bool m_connecting = false;
    unsigned m_connectSerial = 0;  // an end posted by an earlier serial is stale
    std::string m_address;         // ip:port of the connect under way or made

    // Newest pending pane text from the receiver; stale ones are replaced, never queued.
    std::mutex m_paneMutex;
    bool m_paneReplace = false;
    std::string m_paneText;
    std::vector<std::string> m_paneAppend;
    std::atomic<bool> m_paneQueued{false};
    std::vector<std::string> m_notesSinceMessage;  // owner's thread only

    LinkStatus m_link;
    std::chrono::steady_clock::time_point m_connectedAt;
    int m_quietSeconds = 60;
    std::atomic<std::uint64_t> m_messagesReceived{0};
    std::atomic<std::uint64_t> m_picturesSaved{0};
};
