<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutText</name>
    <message>
        <source>DidUvoz Console %1
A test console for the HTTP/XML command interface of network cameras.

Qt %2
libcurl %3
pugixml %4</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CDlgControls</name>
    <message>
        <source>Change IP/username/password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Long port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Short port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Long connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Short connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Modules</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interface Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select Protocol</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Long connect send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Short connect send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command response results:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paired request</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paired command response results:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a module</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pick a module and an interface, or Select Protocol, then press a send button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device&apos;s reply appears here; on the long connection, every message it pushes too.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>After a short-connection Get, the matching Set request appears here to edit and Send.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reply to that Set appears here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remember password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please enter the IP and Port:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save selected message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send: the send button of the connection kind in use; in the paired request pane, Send</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CHistoryModel</name>
    <message>
        <source>All kinds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Requests</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pushed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smart events</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>request %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>paired request %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>reply %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>paired reply %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pushed %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>smart event %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Direction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kind</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pictures</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Latency</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CHistoryPane</name>
    <message>
        <source>Filter by kind</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter by text</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export all as JSON lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export selected as JSON lines</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save as plan...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Raw</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pretty XML</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unfold Base64</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Headers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pictures</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open picture folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message inspector</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find (Ctrl+F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save to file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find in the history&apos;s message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the history of %1 rows? The files on disk are kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reply latency</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>At byte %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Picture</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CMainMenus</name>
    <message>
        <source>Menu bar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open data folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Theme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No file manager could show the data folder %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo in a request pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next, previous control</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the File, Connection, View, Help menu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Never sends: press a send button or Ctrl+Enter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancels an exchange or stops a plan run under way; never closes the window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close a picture&apos;s window</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CPlanPanel</name>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Step</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Attempts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failure</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test plans</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open plan...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Re-run failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save reports...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No plan open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan summary</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plan steps</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CPreferences</name>
    <message>
        <source>No system keyring can be reached, so the password is not remembered.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Started with --no-remember: nothing is stored.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CQtUiSeam</name>
    <message>
        <source>Open plan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test plans (*.plan);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CA file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certificates (*.pem *.crt *.cer);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save request as interface</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Module</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interface name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paired interface</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Addresses a channel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File name</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CRequestEditor</name>
    <message>
        <source>Larger text in every pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smaller text in every pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save request as interface…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The request has no body to save: an empty file gives no subscription request.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 exists already. Replace it?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CRequestPaneTools</name>
    <message>
        <source>Fix</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Request check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set Content-Length to the body&apos;s byte count</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find and replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace with</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find in a request pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find and replace in a request pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Redo in a request pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type a tab in a request pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close the find bar</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CSettingsStore</name>
    <message>
        <source>The remembered %1 port &quot;%2&quot; in %3 is not %4; the default %5 is used.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No such data directory: %1 (remembered in %2); the default data folder is used.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The remembered CA file %1 (in %2) is gone; the system&apos;s certificate store is used.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CShortTransportControls</name>
    <message>
        <source>Authentication</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Basic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Digest</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Basic: the composed Authorization header. Digest: answer the device&apos;s challenge. Auto: first without credentials; on a refusal, Digest when the device offers it, else Basic.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CA file…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Skip certificate verification (insecure)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certificate verification is off</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>system store</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CStatusBarView</name>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection state</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Received</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Busy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CZarn_DidUvozDlg</name>
    <message>
        <source>%1 - data folder: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test plans</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open plan...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CoreText</name>
    <message>
        <source>Please select the interface!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The host header fields error.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send fail, Please Check the IP/Username/Password/ShortPort !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please input username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please input password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please input device&apos;s IP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect fail, Please Check the IP/Username/Password/LongPort !</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send fail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device closed the connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The long port is not a port number from %1 to %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 port &quot;%2&quot; is not a port number from %3 to %4.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file %1 is %2 bytes; request files over %3 bytes (16 MiB) are not read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device sent its authentication challenge and then closed or refused the connection; the answer could not be sent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device closed the connection without a reply; the request was sent and may have been applied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device reset the connection without a reply; the request was sent and may have been applied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reply&apos;s headers are too large to read; the request was sent and may have been applied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reply could not be read (%1); the request was sent and may have been applied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No reply within %1 s; the request was sent and may have been applied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The request text has no request line (&quot;HTTP/1&quot;); nothing sent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device address and request path do not form a URL; nothing sent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device refused each Digest answer with a new nonce marked stale (stale=true); stopped after %1 answers instead of looping.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A plan is running: stop it first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A plan is running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a plan first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No step failed in the last run</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No run has finished: there are no reports to save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The report %1 could not be written: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1 since %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected to %1 since %2 — quiet for %3 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Closed by the device at %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Closed after a settings change</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Closed for a short exchange</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Received %1 message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Received %1 messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 byte</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 picture saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 pictures saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no byte yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>last byte %1 s ago</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not kept: %1 picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not kept: %1 pictures</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 received bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 other write</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 other writes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>, </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pending</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pass</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>fail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>skip</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 passed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 errors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 skipped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 skipped in %2 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No problems found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The request line does not parse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No blank line ends the headers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Content-Length &quot;%1&quot; is not a number</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Content-Length %1, body %2 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Host header</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host header appears %1 times</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Content-Length appears %1 times</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>XML error at line %1, column %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The client sends its own Content-Length: %1 (%2 body bytes and CR LF CR LF)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The user name or password changed after the interface was clicked: this request sends the old ones; click the interface to use the new ones</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The module is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The interface name is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The paired name is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The module &quot;%1&quot; is not a folder name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The module &quot;%1&quot; holds a slash or a control character.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The interface name &quot;%1&quot; holds a space, a slash or a control character.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The paired name &quot;%1&quot; holds a space, a slash or a control character.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An interface name cannot hold &apos;&amp;&apos; or &apos;_&apos;: the file name ends it there.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A paired name cannot hold &apos;_&apos;: the file name ends it there.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Interfaces of the long connection have no paired name or channel.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An interface name cannot hold &quot;_test&quot;: the file name ends it there.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Theme</name>
    <message>
        <source>Light</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dark</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
