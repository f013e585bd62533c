<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutText</name>
    <message>
        <source>DidUvoz Console %1
A test console for the HTTP/XML command interface of network cameras.
Licensed under the Apache License 2.0.

Qt %2
libcurl %3
pugixml %4</source>
        <translation>DidUvoz Console %1
网络摄像机 HTTP/XML 命令接口的测试控制台。
依据 Apache License 2.0 许可发布。

Qt %2
libcurl %3
pugixml %4</translation>
    </message>
</context>
<context>
    <name>CDevicesPanel</name>
    <message>
        <source>Address</source>
        <translation>地址</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Hardware</source>
        <translation>硬件</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>位置</translation>
    </message>
    <message>
        <source>Types</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Transport addresses</source>
        <translation>服务地址</translation>
    </message>
    <message>
        <source>Interface</source>
        <translation>网卡</translation>
    </message>
    <message>
        <source>Subnet</source>
        <translation>子网</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Endpoint %1</source>
        <translation>终端 %1</translation>
    </message>
    <message>
        <source>other subnet</source>
        <translation>其他子网</translation>
    </message>
    <message>
        <source>gone</source>
        <translation>已离线</translation>
    </message>
    <message>
        <source>found</source>
        <translation>已发现</translation>
    </message>
    <message>
        <source>Devices found</source>
        <translation>已发现的设备</translation>
    </message>
    <message>
        <source>Probe again</source>
        <translation>重新探测</translation>
    </message>
    <message>
        <source>Address to probe</source>
        <translation>要探测的地址</translation>
    </message>
    <message>
        <source>IPv4 or IPv6 address</source>
        <translation>IPv4 或 IPv6 地址</translation>
    </message>
    <message>
        <source>Probe an address</source>
        <translation>探测指定地址</translation>
    </message>
    <message>
        <source>Use this device</source>
        <translation>使用此设备</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Discovery status</source>
        <translation>发现状态</translation>
    </message>
    <message>
        <source>Device use</source>
        <translation>设备使用</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>This device gave no address to use.</source>
        <translation>此设备没有提供可用的地址。</translation>
    </message>
    <message>
        <source>Not probing: press Probe again to look for devices.</source>
        <translation>未在探测：按“重新探测”查找设备。</translation>
    </message>
    <message>
        <source>Not probing. Listed from the last probe: %1.</source>
        <translation>未在探测。上次探测列出的设备：%1 个。</translation>
    </message>
    <message>
        <source>Probed every interface and %1</source>
        <translation>已在所有网卡及 %1 上探测</translation>
    </message>
    <message>
        <source>Probed every interface</source>
        <translation>已在所有网卡上探测</translation>
    </message>
    <message>
        <source>%1; listening for Hello and Bye. Devices found: %2.</source>
        <translation>%1；正在监听 Hello 和 Bye 消息。已发现设备：%2 个。</translation>
    </message>
    <message>
        <source>Stopped listening after %1 minutes. Devices found: %2. Probe again to listen again.</source>
        <translation>已在 %1 分钟后停止监听。已发现设备：%2 个。重新探测即可再次监听。</translation>
    </message>
    <message>
        <source>Hello and Bye could not be heard (port %1 not bound).</source>
        <translation>无法接收 Hello 和 Bye 消息（端口 %1 未能绑定）。</translation>
    </message>
</context>
<context>
    <name>CDlgControls</name>
    <message>
        <source>Change IP/username/password</source>
        <translation>修改 IP/用户名/密码</translation>
    </message>
    <message>
        <source>Change Port</source>
        <translation>修改端口</translation>
    </message>
    <message>
        <source>Change OK</source>
        <translation>确认修改</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>username</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Long port</source>
        <translation>长连接端口</translation>
    </message>
    <message>
        <source>Short port</source>
        <translation>短连接端口</translation>
    </message>
    <message>
        <source>Long connect</source>
        <translation>长连接</translation>
    </message>
    <message>
        <source>Short connect</source>
        <translation>短连接</translation>
    </message>
    <message>
        <source>Modules</source>
        <translation>模块</translation>
    </message>
    <message>
        <source>Interface Name</source>
        <translation>接口名称</translation>
    </message>
    <message>
        <source>Request</source>
        <translation>请求</translation>
    </message>
    <message>
        <source>Select Protocol</source>
        <translation>选择协议</translation>
    </message>
    <message>
        <source>Long connect send</source>
        <translation>长连接发送</translation>
    </message>
    <message>
        <source>Short connect send</source>
        <translation>短连接发送</translation>
    </message>
    <message>
        <source>Command response results:</source>
        <translation>命令响应结果：</translation>
    </message>
    <message>
        <source>Paired request</source>
        <translation>配对请求</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>发送</translation>
    </message>
    <message>
        <source>Paired command response results:</source>
        <translation>配对命令响应结果：</translation>
    </message>
    <message>
        <source>Choose a module</source>
        <translation>请选择模块</translation>
    </message>
    <message>
        <source>Pick a module and an interface, or Select Protocol, then press a send button.</source>
        <translation>请选择模块和接口，或点击“选择协议”，然后按发送按钮。</translation>
    </message>
    <message>
        <source>The device&apos;s reply appears here; on the long connection, every message it pushes too.</source>
        <translation>设备的应答显示在这里；长连接下，设备推送的每条消息也显示在这里。</translation>
    </message>
    <message>
        <source>After a short-connection Get, the matching Set request appears here to edit and Send.</source>
        <translation>短连接 Get 之后，对应的 Set 请求显示在这里，可编辑后发送。</translation>
    </message>
    <message>
        <source>The reply to that Set appears here.</source>
        <translation>该 Set 请求的应答显示在这里。</translation>
    </message>
    <message>
        <source>Remember password</source>
        <translation>记住密码</translation>
    </message>
    <message>
        <source>Please enter the IP and Port:</source>
        <translation>请输入 IP 和端口：</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>认证方式</translation>
    </message>
    <message>
        <source>Save selected message</source>
        <translation>保存选中的消息</translation>
    </message>
    <message>
        <source>Clear history</source>
        <translation>清空历史记录</translation>
    </message>
    <message>
        <source>Send: the send button of the connection kind in use; in the paired request pane, Send</source>
        <translation>发送：当前连接方式的发送按钮；在配对请求窗格中为“发送”</translation>
    </message>
</context>
<context>
    <name>CHistoryModel</name>
    <message>
        <source>All kinds</source>
        <translation>全部类型</translation>
    </message>
    <message>
        <source>Requests</source>
        <translation>请求</translation>
    </message>
    <message>
        <source>Replies</source>
        <translation>应答</translation>
    </message>
    <message>
        <source>Pushed</source>
        <translation>推送</translation>
    </message>
    <message>
        <source>Smart events</source>
        <translation>智能事件</translation>
    </message>
    <message>
        <source>Notes</source>
        <translation>备注</translation>
    </message>
    <message>
        <source>request %1</source>
        <translation>请求 %1</translation>
    </message>
    <message>
        <source>paired request %1</source>
        <translation>配对请求 %1</translation>
    </message>
    <message>
        <source>reply %1</source>
        <translation>应答 %1</translation>
    </message>
    <message>
        <source>paired reply %1</source>
        <translation>配对应答 %1</translation>
    </message>
    <message>
        <source>pushed %1</source>
        <translation>推送 %1</translation>
    </message>
    <message>
        <source>smart event %1</source>
        <translation>智能事件 %1</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 毫秒</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>时间</translation>
    </message>
    <message>
        <source>Direction</source>
        <translation>方向</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>Pictures</source>
        <translation>图片</translation>
    </message>
    <message>
        <source>Latency</source>
        <translation>延迟</translation>
    </message>
</context>
<context>
    <name>CHistoryPane</name>
    <message>
        <source>Filter by kind</source>
        <translation>按类型筛选</translation>
    </message>
    <message>
        <source>Filter by text</source>
        <translation>按文本筛选</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>筛选</translation>
    </message>
    <message>
        <source>Clear history</source>
        <translation>清空历史记录</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>Export all as JSON lines</source>
        <translation>全部导出为 JSON Lines</translation>
    </message>
    <message>
        <source>Export selected as JSON lines</source>
        <translation>导出选中项为 JSON Lines</translation>
    </message>
    <message>
        <source>Save as plan...</source>
        <translation>另存为测试计划...</translation>
    </message>
    <message>
        <source>Message history</source>
        <translation>消息历史</translation>
    </message>
    <message>
        <source>Raw</source>
        <translation>原始数据</translation>
    </message>
    <message>
        <source>Pretty XML</source>
        <translation>格式化 XML</translation>
    </message>
    <message>
        <source>Unfold Base64</source>
        <translation>展开 Base64</translation>
    </message>
    <message>
        <source>Headers</source>
        <translation>报文头</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>值</translation>
    </message>
    <message>
        <source>Pictures</source>
        <translation>图片</translation>
    </message>
    <message>
        <source>Open picture folder</source>
        <translation>打开图片文件夹</translation>
    </message>
    <message>
        <source>Message inspector</source>
        <translation>消息查看器</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>查找</translation>
    </message>
    <message>
        <source>Find (Ctrl+F)</source>
        <translation>查找 (Ctrl+F)</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>Save to file</source>
        <translation>保存到文件</translation>
    </message>
    <message>
        <source>Find in the history&apos;s message</source>
        <translation>在历史记录的消息中查找</translation>
    </message>
    <message>
        <source>Clear the history of %1 rows? The files on disk are kept.</source>
        <translation>清空 %1 行历史记录？磁盘上的文件会保留。</translation>
    </message>
    <message>
        <source>Start line</source>
        <translation>起始行</translation>
    </message>
    <message>
        <source>Reply latency</source>
        <translation>应答延迟</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 毫秒</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>未找到</translation>
    </message>
    <message>
        <source>At byte %1</source>
        <translation>位于第 %1 字节</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>图片</translation>
    </message>
</context>
<context>
    <name>CMainMenus</name>
    <message>
        <source>Menu bar</source>
        <translation>菜单栏</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>Open data folder</source>
        <translation>打开数据文件夹</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>&amp;Connection</source>
        <translation>连接(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>视图(&amp;V)</translation>
    </message>
    <message>
        <source>Theme</source>
        <translation>主题</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Keyboard shortcuts</source>
        <translation>键盘快捷键</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>No file manager could show the data folder %1.</source>
        <translation>没有可用的文件管理器来显示数据文件夹 %1。</translation>
    </message>
    <message>
        <source>Undo in a request pane</source>
        <translation>在请求窗格中撤销</translation>
    </message>
    <message>
        <source>Next, previous control</source>
        <translation>下一个、上一个控件</translation>
    </message>
    <message>
        <source>Open the File, Connection, View, Help menu</source>
        <translation>打开“文件”、“连接”、“视图”、“帮助”菜单</translation>
    </message>
    <message>
        <source>Never sends: press a send button or Ctrl+Enter</source>
        <translation>不会发送：请按发送按钮或 Ctrl+Enter</translation>
    </message>
    <message>
        <source>Cancels an exchange or stops a plan run under way; never closes the window</source>
        <translation>取消进行中的交互或停止正在运行的测试计划；不会关闭窗口</translation>
    </message>
    <message>
        <source>Close a picture&apos;s window</source>
        <translation>关闭图片窗口</translation>
    </message>
</context>
<context>
    <name>CPlanPanel</name>
    <message>
        <source>%1 ms</source>
        <translation>%1 毫秒</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>Step</source>
        <translation>步骤</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>结论</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>时间</translation>
    </message>
    <message>
        <source>Attempts</source>
        <translation>尝试次数</translation>
    </message>
    <message>
        <source>Failure</source>
        <translation>失败原因</translation>
    </message>
    <message>
        <source>Test plans</source>
        <translation>测试计划</translation>
    </message>
    <message>
        <source>Open plan...</source>
        <translation>打开测试计划...</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>运行</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Re-run failed</source>
        <translation>重新运行失败项</translation>
    </message>
    <message>
        <source>Save reports...</source>
        <translation>保存报告...</translation>
    </message>
    <message>
        <source>No plan open</source>
        <translation>未打开测试计划</translation>
    </message>
    <message>
        <source>Plan file</source>
        <translation>测试计划文件</translation>
    </message>
    <message>
        <source>Plan summary</source>
        <translation>测试计划摘要</translation>
    </message>
    <message>
        <source>Plan steps</source>
        <translation>测试计划步骤</translation>
    </message>
</context>
<context>
    <name>CPreferences</name>
    <message>
        <source>No system keyring can be reached, so the password is not remembered.</source>
        <translation>无法访问系统密钥环，因此不会记住密码。</translation>
    </message>
    <message>
        <source>Started with --no-remember: nothing is stored.</source>
        <translation>以 --no-remember 启动：不保存任何设置。</translation>
    </message>
</context>
<context>
    <name>CQtUiSeam</name>
    <message>
        <source>Open plan</source>
        <translation>打开测试计划</translation>
    </message>
    <message>
        <source>Test plans (*.plan);;All files (*)</source>
        <translation>测试计划 (*.plan);;所有文件 (*)</translation>
    </message>
    <message>
        <source>CA file</source>
        <translation>CA 文件</translation>
    </message>
    <message>
        <source>Certificates (*.pem *.crt *.cer);;All files (*)</source>
        <translation>证书 (*.pem *.crt *.cer);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Save request as interface</source>
        <translation>将请求保存为接口</translation>
    </message>
    <message>
        <source>Module</source>
        <translation>模块</translation>
    </message>
    <message>
        <source>Interface name</source>
        <translation>接口名称</translation>
    </message>
    <message>
        <source>Paired interface</source>
        <translation>配对接口</translation>
    </message>
    <message>
        <source>Addresses a channel</source>
        <translation>针对通道</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>文件名</translation>
    </message>
</context>
<context>
    <name>CRequestEditor</name>
    <message>
        <source>Larger text in every pane</source>
        <translation>增大所有窗格的字体</translation>
    </message>
    <message>
        <source>Smaller text in every pane</source>
        <translation>减小所有窗格的字体</translation>
    </message>
    <message>
        <source>Save request as interface…</source>
        <translation>将请求保存为接口…</translation>
    </message>
    <message>
        <source>The request has no body to save: an empty file gives no subscription request.</source>
        <translation>该请求没有可保存的报文体：空文件无法生成订阅请求。</translation>
    </message>
    <message>
        <source>%1 exists already. Replace it?</source>
        <translation>%1 已存在。是否替换？</translation>
    </message>
</context>
<context>
    <name>CRequestPaneTools</name>
    <message>
        <source>Fix</source>
        <translation>修正</translation>
    </message>
    <message>
        <source>Request check</source>
        <translation>请求检查</translation>
    </message>
    <message>
        <source>Set Content-Length to the body&apos;s byte count</source>
        <translation>将 Content-Length 设为报文体的字节数</translation>
    </message>
    <message>
        <source>Find and replace</source>
        <translation>查找和替换</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>查找</translation>
    </message>
    <message>
        <source>Replace with</source>
        <translation>替换为</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>下一个</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>替换</translation>
    </message>
    <message>
        <source>Replace all</source>
        <translation>全部替换</translation>
    </message>
    <message>
        <source>Find in a request pane</source>
        <translation>在请求窗格中查找</translation>
    </message>
    <message>
        <source>Find and replace in a request pane</source>
        <translation>在请求窗格中查找和替换</translation>
    </message>
    <message>
        <source>Redo in a request pane</source>
        <translation>在请求窗格中重做</translation>
    </message>
    <message>
        <source>Type a tab in a request pane</source>
        <translation>在请求窗格中输入制表符</translation>
    </message>
    <message>
        <source>Close the find bar</source>
        <translation>关闭查找栏</translation>
    </message>
</context>
<context>
    <name>CSettingsStore</name>
    <message>
        <source>The remembered %1 port &quot;%2&quot; in %3 is not %4; the default %5 is used.</source>
        <translation>%3 中记住的 %1 端口“%2”不是 %4；改用默认值 %5。</translation>
    </message>
    <message>
        <source>No such data directory: %1 (remembered in %2); the default data folder is used.</source>
        <translation>数据目录不存在：%1（记录于 %2）；改用默认数据文件夹。</translation>
    </message>
    <message>
        <source>The remembered CA file %1 (in %2) is gone; the system&apos;s certificate store is used.</source>
        <translation>记住的 CA 文件 %1（记录于 %2）已不存在；改用系统证书库。</translation>
    </message>
</context>
<context>
    <name>CShortTransportControls</name>
    <message>
        <source>Authentication</source>
        <translation>认证方式</translation>
    </message>
    <message>
        <source>Basic</source>
        <translation>Basic</translation>
    </message>
    <message>
        <source>Digest</source>
        <translation>Digest</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Basic: the composed Authorization header. Digest: answer the device&apos;s challenge. Auto: first without credentials; on a refusal, Digest when the device offers it, else Basic.</source>
        <translation>Basic：使用组装好的 Authorization 报文头。Digest：应答设备的认证质询。自动：先不带凭据发送；被拒绝时，若设备支持 Digest 则用 Digest，否则用 Basic。</translation>
    </message>
    <message>
        <source>HTTPS</source>
        <translation>HTTPS</translation>
    </message>
    <message>
        <source>CA file…</source>
        <translation>CA 文件…</translation>
    </message>
    <message>
        <source>Skip certificate verification (insecure)</source>
        <translation>跳过证书验证（不安全）</translation>
    </message>
    <message>
        <source>Certificate verification is off</source>
        <translation>证书验证已关闭</translation>
    </message>
    <message>
        <source>system store</source>
        <translation>系统证书库</translation>
    </message>
</context>
<context>
    <name>CStatusBarView</name>
    <message>
        <source>Connect</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>断开</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Connection state</source>
        <translation>连接状态</translation>
    </message>
    <message>
        <source>Received</source>
        <translation>已接收</translation>
    </message>
    <message>
        <source>Busy</source>
        <translation>忙碌</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Cancelling…</source>
        <translation>正在取消…</translation>
    </message>
</context>
<context>
    <name>CZarn_DidUvozDlg</name>
    <message>
        <source>%1 - data folder: %2</source>
        <translation>%1 - 数据文件夹：%2</translation>
    </message>
    <message>
        <source>Message history</source>
        <translation>消息历史</translation>
    </message>
    <message>
        <source>Test plans</source>
        <translation>测试计划</translation>
    </message>
    <message>
        <source>Open plan...</source>
        <translation>打开测试计划...</translation>
    </message>
    <message>
        <source>Find devices…</source>
        <translation>查找设备…</translation>
    </message>
    <message>
        <source>An exchange, a connect or a plan run is under way: cancel it or wait, then use the device.</source>
        <translation>有交互、连接或测试计划正在进行：请先取消或等待其结束，再使用该设备。</translation>
    </message>
    <message>
        <source>Address %1, short port %2, %3.</source>
        <translation>地址 %1，短连接端口 %2，%3。</translation>
    </message>
    <message>
        <source>HTTPS</source>
        <translation>HTTPS</translation>
    </message>
    <message>
        <source>HTTP</source>
        <translation>HTTP</translation>
    </message>
    <message>
        <source>Address %1; the device named no http or https transport address, so the short port and HTTPS are as they were.</source>
        <translation>地址 %1；设备未提供 http 或 https 服务地址，因此短连接端口和 HTTPS 设置保持不变。</translation>
    </message>
</context>
<context>
    <name>CoreText</name>
    <message>
        <source>Please select the interface!</source>
        <translation>请选择接口！</translation>
    </message>
    <message>
        <source>Cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>The host header fields error.</source>
        <translation>Host 报文头字段错误。</translation>
    </message>
    <message>
        <source>Send fail, Please Check the IP/Username/Password/ShortPort !</source>
        <translation>发送失败，请检查 IP/用户名/密码/短连接端口！</translation>
    </message>
    <message>
        <source>Please input username</source>
        <translation>请输入用户名</translation>
    </message>
    <message>
        <source>Please input password</source>
        <translation>请输入密码</translation>
    </message>
    <message>
        <source>Please input device&apos;s IP</source>
        <translation>请输入设备 IP</translation>
    </message>
    <message>
        <source>Connect fail, Please Check the IP/Username/Password/LongPort !</source>
        <translation>连接失败，请检查 IP/用户名/密码/长连接端口！</translation>
    </message>
    <message>
        <source>Send fail</source>
        <translation>发送失败</translation>
    </message>
    <message>
        <source>The device closed the connection.</source>
        <translation>设备关闭了连接。</translation>
    </message>
    <message>
        <source>The long port is not a port number from %1 to %2.</source>
        <translation>长连接端口不是 %1 到 %2 之间的端口号。</translation>
    </message>
    <message>
        <source>The file %1 is %2 bytes; request files over %3 bytes (16 MiB) are not read.</source>
        <translation>文件 %1 大小为 %2 字节；超过 %3 字节（16 MiB）的请求文件不会读取。</translation>
    </message>
    <message>
        <source>The device sent its authentication challenge and then closed or refused the connection; the answer could not be sent.</source>
        <translation>设备发出认证质询后关闭或拒绝了连接；无法发送认证应答。</translation>
    </message>
    <message>
        <source>The device closed the connection without a reply; the request was sent and may have been applied</source>
        <translation>设备未应答就关闭了连接；请求已发出，可能已生效</translation>
    </message>
    <message>
        <source>The device reset the connection without a reply; the request was sent and may have been applied</source>
        <translation>设备未应答就重置了连接；请求已发出，可能已生效</translation>
    </message>
    <message>
        <source>The reply&apos;s headers are too large to read; the request was sent and may have been applied</source>
        <translation>应答的报文头过大，无法读取；请求已发出，可能已生效</translation>
    </message>
    <message>
        <source>The reply could not be read (%1); the request was sent and may have been applied</source>
        <translation>无法读取应答（%1）；请求已发出，可能已生效</translation>
    </message>
    <message>
        <source>No reply within %1 s; the request was sent and may have been applied</source>
        <translation>%1 秒内没有应答；请求已发出，可能已生效</translation>
    </message>
    <message>
        <source>The request text has no request line (&quot;HTTP/1&quot;); nothing sent.</source>
        <translation>请求文本没有请求行（&quot;HTTP/1&quot;）；未发送任何内容。</translation>
    </message>
    <message>
        <source>The device address and request path do not form a URL; nothing sent.</source>
        <translation>设备地址和请求路径无法组成 URL；未发送任何内容。</translation>
    </message>
    <message>
        <source>The device refused each Digest answer with a new nonce marked stale (stale=true); stopped after %1 answers instead of looping.</source>
        <translation>设备对每次 Digest 应答都返回标记为过期（stale=true）的新 nonce；应答 %1 次后停止，避免无限循环。</translation>
    </message>
    <message>
        <source>A plan is running: stop it first</source>
        <translation>测试计划正在运行：请先停止</translation>
    </message>
    <message>
        <source>A plan is running</source>
        <translation>测试计划正在运行</translation>
    </message>
    <message>
        <source>Open a plan first</source>
        <translation>请先打开测试计划</translation>
    </message>
    <message>
        <source>No step failed in the last run</source>
        <translation>上次运行中没有失败的步骤</translation>
    </message>
    <message>
        <source>No run has finished: there are no reports to save</source>
        <translation>尚无完成的运行：没有可保存的报告</translation>
    </message>
    <message>
        <source>The report %1 could not be written: %2</source>
        <translation>无法写入报告 %1：%2</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Connecting to %1</source>
        <translation>正在连接 %1</translation>
    </message>
    <message>
        <source>Connected to %1 since %2</source>
        <translation>已连接 %1，自 %2 起</translation>
    </message>
    <message>
        <source>Connected to %1 since %2 — quiet for %3 s</source>
        <translation>已连接 %1，自 %2 起 — 已静默 %3 秒</translation>
    </message>
    <message>
        <source>Closed by the device at %1</source>
        <translation>设备于 %1 关闭了连接</translation>
    </message>
    <message>
        <source>Closed after a settings change</source>
        <translation>设置更改后已关闭</translation>
    </message>
    <message>
        <source>Closed for a short exchange</source>
        <translation>为短连接交互而关闭</translation>
    </message>
    <message>
        <source>Send failed</source>
        <translation>发送失败</translation>
    </message>
    <message>
        <source>Received %1 message</source>
        <translation>已接收 %1 条消息</translation>
    </message>
    <message>
        <source>Received %1 messages</source>
        <translation>已接收 %1 条消息</translation>
    </message>
    <message>
        <source>%1 byte</source>
        <translation>%1 字节</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 字节</translation>
    </message>
    <message>
        <source>%1 picture saved</source>
        <translation>已保存 %1 张图片</translation>
    </message>
    <message>
        <source>%1 pictures saved</source>
        <translation>已保存 %1 张图片</translation>
    </message>
    <message>
        <source>no byte yet</source>
        <translation>尚未收到字节</translation>
    </message>
    <message>
        <source>last byte %1 s ago</source>
        <translation>最后一个字节在 %1 秒前</translation>
    </message>
    <message>
        <source>not kept: %1 picture</source>
        <translation>未保存：%1 张图片</translation>
    </message>
    <message>
        <source>not kept: %1 pictures</source>
        <translation>未保存：%1 张图片</translation>
    </message>
    <message>
        <source>%1 received bytes</source>
        <translation>%1 字节接收数据</translation>
    </message>
    <message>
        <source>%1 other write</source>
        <translation>%1 次其他写入</translation>
    </message>
    <message>
        <source>%1 other writes</source>
        <translation>%1 次其他写入</translation>
    </message>
    <message>
        <source>; </source>
        <translation>；</translation>
    </message>
    <message>
        <source>, </source>
        <translation>，</translation>
    </message>
    <message>
        <source>pending</source>
        <translation>等待中</translation>
    </message>
    <message>
        <source>running</source>
        <translation>运行中</translation>
    </message>
    <message>
        <source>pass</source>
        <translation>通过</translation>
    </message>
    <message>
        <source>fail</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>error</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>skip</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>%1 passed</source>
        <translation>%1 个通过</translation>
    </message>
    <message>
        <source>%1 failed</source>
        <translation>%1 个失败</translation>
    </message>
    <message>
        <source>%1 error</source>
        <translation>%1 个错误</translation>
    </message>
    <message>
        <source>%1 errors</source>
        <translation>%1 个错误</translation>
    </message>
    <message>
        <source>%1 skipped</source>
        <translation>%1 个跳过</translation>
    </message>
    <message>
        <source>%1 skipped in %2 s</source>
        <translation>%1 个跳过，用时 %2 秒</translation>
    </message>
    <message>
        <source>No problems found</source>
        <translation>未发现问题</translation>
    </message>
    <message>
        <source>The request line does not parse</source>
        <translation>请求行无法解析</translation>
    </message>
    <message>
        <source>No blank line ends the headers</source>
        <translation>报文头之后缺少空行</translation>
    </message>
    <message>
        <source>Content-Length &quot;%1&quot; is not a number</source>
        <translation>Content-Length“%1”不是数字</translation>
    </message>
    <message>
        <source>Content-Length %1, body %2 bytes</source>
        <translation>Content-Length 为 %1，报文体为 %2 字节</translation>
    </message>
    <message>
        <source>No Host header</source>
        <translation>缺少 Host 报文头</translation>
    </message>
    <message>
        <source>Host header appears %1 times</source>
        <translation>Host 报文头出现了 %1 次</translation>
    </message>
    <message>
        <source>Content-Length appears %1 times</source>
        <translation>Content-Length 出现了 %1 次</translation>
    </message>
    <message>
        <source>XML error at line %1, column %2: %3</source>
        <translation>XML 错误，第 %1 行第 %2 列：%3</translation>
    </message>
    <message>
        <source>The client sends its own Content-Length: %1 (%2 body bytes and CR LF CR LF)</source>
        <translation>客户端会自行发送 Content-Length：%1（%2 字节报文体加 CR LF CR LF）</translation>
    </message>
    <message>
        <source>The user name or password changed after the interface was clicked: this request sends the old ones; click the interface to use the new ones</source>
        <translation>点击接口后用户名或密码已更改：此请求仍使用旧的凭据；请重新点击接口以使用新的凭据</translation>
    </message>
    <message>
        <source>The module is empty.</source>
        <translation>模块名为空。</translation>
    </message>
    <message>
        <source>The interface name is empty.</source>
        <translation>接口名称为空。</translation>
    </message>
    <message>
        <source>The paired name is empty.</source>
        <translation>配对名称为空。</translation>
    </message>
    <message>
        <source>The module &quot;%1&quot; is not a folder name.</source>
        <translation>模块“%1”不是有效的文件夹名。</translation>
    </message>
    <message>
        <source>The module &quot;%1&quot; holds a slash or a control character.</source>
        <translation>模块“%1”包含斜杠或控制字符。</translation>
    </message>
    <message>
        <source>The interface name &quot;%1&quot; holds a space, a slash or a control character.</source>
        <translation>接口名称“%1”包含空格、斜杠或控制字符。</translation>
    </message>
    <message>
        <source>The paired name &quot;%1&quot; holds a space, a slash or a control character.</source>
        <translation>配对名称“%1”包含空格、斜杠或控制字符。</translation>
    </message>
    <message>
        <source>An interface name cannot hold &apos;&amp;&apos; or &apos;_&apos;: the file name ends it there.</source>
        <translation>接口名称不能包含“&amp;”或“_”：文件名会在此处截断。</translation>
    </message>
    <message>
        <source>A paired name cannot hold &apos;_&apos;: the file name ends it there.</source>
        <translation>配对名称不能包含“_”：文件名会在此处截断。</translation>
    </message>
    <message>
        <source>Interfaces of the long connection have no paired name or channel.</source>
        <translation>长连接的接口没有配对名称或通道。</translation>
    </message>
    <message>
        <source>An interface name cannot hold &quot;_test&quot;: the file name ends it there.</source>
        <translation>接口名称不能包含“_test”：文件名会在此处截断。</translation>
    </message>
    <message>
        <source>The long port &quot;%1&quot; is not a port number from %2 to %3.</source>
        <translation>长连接端口“%1”不是 %2 到 %3 之间的端口号。</translation>
    </message>
    <message>
        <source>The short port &quot;%1&quot; is not a port number from %2 to %3.</source>
        <translation>短连接端口“%1”不是 %2 到 %3 之间的端口号。</translation>
    </message>
    <message>
        <source>No network interface is up and able to multicast; give an address to probe directly.</source>
        <translation>没有已启用且支持组播的网络接口；请输入一个地址直接探测。</translation>
    </message>
    <message>
        <source>The interface %1 is not up, cannot multicast or has no address of that family.</source>
        <translation>接口 %1 未启用、不支持组播或没有该协议族的地址。</translation>
    </message>
    <message>
        <source>The address %1 to probe is not a numeric IPv4 or IPv6 address; nothing was sent.</source>
        <translation>要探测的地址 %1 不是数字形式的 IPv4 或 IPv6 地址；未发送任何内容。</translation>
    </message>
    <message>
        <source>Discovery could not open its sockets: %1</source>
        <translation>设备发现无法打开套接字：%1</translation>
    </message>
</context>
<context>
    <name>Theme</name>
    <message>
        <source>Light</source>
        <translation>浅色</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>深色</translation>
    </message>
    <message>
        <source>System</source>
        <translation>跟随系统</translation>
    </message>
</context>
</TS>
