/*
 * Finds a local HTML page and hands it to the desktop shell as a URL. Nothing is cached, so each
 * showHelp call searches again. An empty string carries failure from step to step until showHelp
 * returns false.
 */
#include "devscout/ui/help_page.h"

#include <QDir>
#include <QFileInfo>

#include "corvane/install_dirs.h"
#include "pui/shell.h"

namespace devscout {

QString installedHelpPagePath() {
    return QDir(QString::fromUtf8(corvane::install::kDevscoutDataDir))
        .filePath(QString::fromLatin1(kHelpPageName));
}

QString helpPagePath(const QString &programDir) {
    const QString name = QString::fromLatin1(kHelpPageName);
    QStringList candidates;
    // QDir treats an empty path as the working directory, which must not be searched.
    if (!programDir.isEmpty()) {
        const QDir dir(programDir);
        // From /opt/x/bin the second candidate is /opt/x/share/devscout/devscout.html.
        candidates << dir.filePath(name)
                   << QDir::cleanPath(dir.filePath(QStringLiteral("../share/devscout/") + name));
    }
    candidates << installedHelpPagePath();
    for (const QString &candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile()) {
            return info.absoluteFilePath();
        }
    }
    return QString();
}

QString programDirectory() {
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    // Resolves the /proc link to the real executable, or to an empty string on failure.
    const QString target = exe.canonicalFilePath();
    return target.isEmpty() ? QString() : QFileInfo(target).absolutePath();
}

QString helpPagePath() {
    return helpPagePath(programDirectory());
}

QUrl helpUrl(const QString &page, const QString &section) {
    QUrl url = QUrl::fromLocalFile(page);
    url.setFragment(section);
    return url;
}

bool showHelp(const QString &section, QWidget *owner) {
    const QString page = helpPagePath();
    if (page.isEmpty()) {
        return false;
    }
    // Encoding keeps the URL valid: a space in the path becomes %20.
    return pui::shellOpen(helpUrl(page, section).toString(QUrl::FullyEncoded), owner);
}

}  // namespace devscout
