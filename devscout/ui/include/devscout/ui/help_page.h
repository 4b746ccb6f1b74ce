// devscout's help page (devscout.html): found beside the program in a build tree, in the data
// directory of the installed tree otherwise, and opened at a section through the desktop shell.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace devscout {

inline constexpr const char *kHelpPageName = "devscout.html";
// The section on firewalls that drop the devices' replies.
inline constexpr const char *kHelpFirewallSection = "firewall";
inline constexpr const char *kHelpSearchingSection = "searching";

// The page for a program in programDir: programDir/devscout.html (the build tree), then
// programDir/../share/devscout/devscout.html (an installed tree moved to another prefix), then
// the configured data directory (<prefix>/share/devscout). Empty when none of them is a file.
QString helpPagePath(const QString &programDir);
// The same for the running program (its executable's directory, read from /proc/self/exe, so
// that it works before a QApplication exists).
QString helpPagePath();
// The directory of the running program's executable (empty when it cannot be read).
QString programDirectory();
// Where the installed page lives (<prefix>/share/devscout/devscout.html).
QString installedHelpPagePath();

// file:// URL of the page with the section as its fragment.
QUrl helpUrl(const QString &page, const QString &section);

// Opens the running program's page at section through the desktop shell; false when there is
// no page or the shell refused.
bool showHelp(const QString &section, QWidget *owner);

}  // namespace devscout
