// Help of the wizard: an HTML page installed beside the library (netprep.html), opened by the
// desktop's handler at the topic of a context number (fragment "ctx-0x<number>"). Without the
// page a request does nothing.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace netprep {

// Where the help page is looked for: beside the library (or program) holding this code.
QString helpFilePath();
// Test hook: look for the page here instead (empty: the default place).
void setHelpFilePathForTesting(const QString &path);

// The address of a topic in the page, e.g. file:///usr/lib/netprep.html#ctx-0x2038A.
QUrl helpUrl(const QString &file, unsigned context);

// Opens the topic when the page exists; false (and nothing shown) otherwise.
bool showHelp(unsigned context, QWidget *owner);

}  // namespace netprep
