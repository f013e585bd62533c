#pragma once
// The About box's text: the console's version and those of the libraries it runs on.
#include <QString>

QString AboutText();
// pugixml counts 1.13 as 1130 and, before 1.10, 1.9 as 190.
QString PugixmlVersionText(int version);
