/*
 * Builds the About box's text from the console's version and the versions that Qt, libcurl and
 * pugixml report at run time. The pugixml version is turned from its packed integer into
 * major.minor first.
 */
#include "AboutText.h"

#include <QCoreApplication>
#include <curl/curl.h>
#include <pugixml.hpp>

#include "Version.h"

// Worked examples: 1130 takes the first branch and gives 1130/1000 = 1 and 130/10 = 13, so "1.13".
// 190 takes the second branch and gives 190/100 = 1 and 90/10 = 9, so "1.9".
QString PugixmlVersionText(int version) {
    if (version >= 1000)
        return QStringLiteral("%1.%2").arg(version / 1000).arg(version % 1000 / 10);
    return QStringLiteral("%1.%2").arg(version / 100).arg(version % 100 / 10);
}

QString AboutText() {
    return QCoreApplication::translate(
               "AboutText",
               "DidUvoz Console %1\n"
               "A test console for the HTTP/XML command interface of network cameras.\n"
               "Licensed under the Apache License 2.0.\n\n"
               "Qt %2\nlibcurl %3\npugixml %4")
        .arg(QStringLiteral(DIDUVOZ_VERSION), QString::fromUtf8(qVersion()),
             QString::fromUtf8(curl_version_info(CURLVERSION_NOW)->version),
             PugixmlVersionText(PUGIXML_VERSION));
}
